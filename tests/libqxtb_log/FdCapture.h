// Redirects a real file descriptor (1 or 2) into a temporary file while alive, so tests see
// exactly what the process wrote to standard output or standard error.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

class FdCapture {
public:
    explicit FdCapture(int fd)
        : mFd(fd)
    {
        fflush(nullptr);
        mFile = tmpfile();
        mSaved = dup(fd);
        if (mFile != nullptr && mSaved >= 0) {
            dup2(fileno(mFile), fd);
        }
    }
    ~FdCapture()
    {
        Restore();
        if (mFile != nullptr) {
            fclose(mFile);
        }
    }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    // Stops the redirection and returns everything written meanwhile.
    std::string Take()
    {
        Restore();
        std::string out;
        if (mFile == nullptr) {
            return out;
        }
        rewind(mFile);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), mFile)) > 0) {
            out.append(buf, n);
        }
        return out;
    }

private:
    void Restore()
    {
        if (mSaved >= 0) {
            fflush(nullptr);
            dup2(mSaved, mFd);
            close(mSaved);
            mSaved = -1;
        }
    }

    int mFd;
    int mSaved = -1;
    FILE* mFile = nullptr;
};
