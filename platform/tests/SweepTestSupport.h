#pragma once

#include <fcntl.h>
#include <sys/file.h>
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
    explicit HeldElsewhere(const std::filesystem::path& path)
        : m_holder([&path](const testing_support::ForkedChild::Report& report) {
              const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
              report(fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? "held" : "not held");
              for (;;) {
                  ::pause();
              }
          }) {
        EXPECT_TRUE(m_holder.awaitReport("held")) << m_holder.reported();
        EXPECT_EQ(m_holder.reported(), "held");
    }

private:
    // Killed with the object, which lets the lock go.
    testing_support::ForkedChild m_holder;
};
