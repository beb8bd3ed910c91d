// Included ahead of every test source of the Windows build: the few POSIX calls that the
// platform-neutral tests use to set up their files, in terms of the C runtime of Windows.
#pragma once

#ifdef _WIN32

#include <direct.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && std::getenv(name) != nullptr) {
        return 0;
    }
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable on Windows.
inline int unsetenv(const char* name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Replaces the trailing "XXXXXX" of tmpl with a name not taken yet and creates that directory.
// tmpl on success, null (errno set) otherwise.
inline char* mkdtemp(char* tmpl)
{
    static std::atomic<unsigned> counter{0};
    const size_t length = std::strlen(tmpl);
    if (length < 6 || std::strcmp(tmpl + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned value = static_cast<unsigned>(_getpid()) * 7919u + counter.fetch_add(1) * 104729u;
        for (size_t i = length - 6; i < length; ++i) {
            tmpl[i] = digits[value % 36u];
            value /= 36u;
        }
        if (_mkdir(tmpl) == 0) {
            return tmpl;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

#endif
