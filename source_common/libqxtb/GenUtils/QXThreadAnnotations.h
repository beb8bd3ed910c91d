// Lock annotations that clang's -Wthread-safety checks; with other compilers they expand to
// nothing. They document which mutex guards which field and which functions expect a lock held.
#pragma once

#if defined(__clang__)
#define QX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QX_THREAD_ANNOTATION(x)
#endif

// A class that is a lock.
#define QX_CAPABILITY(name) QX_THREAD_ANNOTATION(capability(name))
// An object that holds a lock for its lifetime.
#define QX_SCOPED_CAPABILITY QX_THREAD_ANNOTATION(scoped_lockable)
// A field that is read and written only while the given lock is held.
#define QX_GUARDED_BY(lock) QX_THREAD_ANNOTATION(guarded_by(lock))
// A function that the caller must call with the given lock held.
#define QX_REQUIRES(...) QX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that returns a reference to the given lock, so that locking its result counts.
#define QX_RETURN_CAPABILITY(lock) QX_THREAD_ANNOTATION(lock_returned(lock))
// A function that takes or releases the given lock (the object itself when none is given).
#define QX_ACQUIRE(...) QX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QX_RELEASE(...) QX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that the analysis cannot follow (a lock handed to a condition wait, for instance).
#define QX_NO_THREAD_SAFETY_ANALYSIS QX_THREAD_ANNOTATION(no_thread_safety_analysis)
