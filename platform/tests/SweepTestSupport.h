#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/ChildProcess.h"

// The names of a folder's entries.
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// The id of a process that has ended (and that no process may have yet).
inline pid_t endedProcess() { return testing_support::run(testing_support::Command({"/bin/true"})).pid; }

// Another process that holds the owner mark (an exclusive flock) of a file
// or folder until destroyed: an owner whose process id means nothing to the
// test, as one in another pid namespace.
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::filesystem::path& path) {
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(m_release, O_CLOEXEC), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
            ssize_t n = ::write(ready[1], &held, 1);
            char byte = 0;
            n = ::read(m_release[0], &byte, 1);
            (void)n;
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, '1');
        ::close(ready[0]);
    }
    ~HeldElsewhere() {
        ::close(m_release[1]);
        ::waitpid(m_pid, nullptr, 0);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
};
