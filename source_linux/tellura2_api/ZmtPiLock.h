// A mutex that lends its waiters' priority to its holder, and a condition on the monotonic clock
// to wait with it. A real-time thread that shares data with an ordinary one must not wait behind
// it: on a busy machine the ordinary thread, preempted while it holds a plain mutex, can keep the
// real-time one waiting for a whole time slice of somebody else (milliseconds). With priority
// inheritance the holder runs at the waiter's priority until it lets go.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <mutex>

namespace zmt {

// BasicLockable, for std::unique_lock and std::lock_guard. Not recursive.
class PiMutex {
public:
    PiMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        // Without support for it the mutex is an ordinary one: slower to hand over, still correct.
        if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) != 0 ||
            pthread_mutex_init(&mMutex, &attr) != 0) {
            mProtocol = PTHREAD_PRIO_NONE;
            (void)pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
            (void)pthread_mutex_init(&mMutex, &attr);
        }
        pthread_mutexattr_destroy(&attr);
    }
    ~PiMutex() { pthread_mutex_destroy(&mMutex); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() { (void)pthread_mutex_lock(&mMutex); }
    void unlock() { (void)pthread_mutex_unlock(&mMutex); }
    bool try_lock() { return pthread_mutex_trylock(&mMutex) == 0; }

    // The protocol the mutex got: PTHREAD_PRIO_INHERIT unless the system refused it.
    int Protocol() const { return mProtocol; }

private:
    friend class PiCondition;
    pthread_mutex_t mMutex;
    int mProtocol = PTHREAD_PRIO_INHERIT;
};

// Waits on the monotonic clock, so that a wait ends at a launch time whatever the calendar does.
class PiCondition {
public:
    using Lock = std::unique_lock<PiMutex>;

    PiCondition()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&mCond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~PiCondition() { pthread_cond_destroy(&mCond); }
    PiCondition(const PiCondition&) = delete;
    PiCondition& operator=(const PiCondition&) = delete;

    void notify_one() { (void)pthread_cond_signal(&mCond); }
    void notify_all() { (void)pthread_cond_broadcast(&mCond); }

    // The caller holds lock. Wakes may be spurious: callers look at their state again.
    void Wait(Lock& lock) { (void)pthread_cond_wait(&mCond, &lock.mutex()->mMutex); }
    // Until atNs on the monotonic clock at the latest.
    void WaitUntil(Lock& lock, int64_t atNs)
    {
        if (atNs < 0) {
            atNs = 0;
        }
        const timespec at{static_cast<time_t>(atNs / 1000000000), static_cast<long>(atNs % 1000000000)};
        (void)pthread_cond_timedwait(&mCond, &lock.mutex()->mMutex, &at);
    }
    // Until pred holds or atNs has passed; the value of pred at the end.
    template <typename Pred>
    bool WaitUntil(Lock& lock, int64_t atNs, Pred pred)
    {
        while (!pred()) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec >= atNs) {
                return pred();
            }
            WaitUntil(lock, atNs);
        }
        return true;
    }

private:
    pthread_cond_t mCond;
};

} // namespace zmt
