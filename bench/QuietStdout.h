#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Sends standard output to /dev/null while it lives: the progress lines of
// an open or save would swamp the figures. A benchmark may name a variable
// that keeps them, to see why a step failed.
class QuietStdout {
public:
    explicit QuietStdout(const char* keepVariable = nullptr) : m_saved(::dup(1)) {
        std::fflush(stdout);
        if (keepVariable != nullptr && std::getenv(keepVariable) != nullptr) {
            return;
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int m_saved;
};
