#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Heap.h"
#include "testsupport/TestSupport.h"

namespace {

constexpr const char* ReportVariable = "KV_HEAP_TEST_REPORT";

void writeReport(const std::string& text) {
    std::ofstream(std::getenv(ReportVariable), std::ios::binary) << text;
}

// What a program whose main calls startWithHugePageHeap sees, started with
// the given GLIBC_TUNABLES (none when empty optional): "kept" when it was
// not started again, else the tunables it was started with, then "|" and
// the GLIBC_TUNABLES it goes on with ("<none>" when unset).
std::string startedWith(const std::optional<std::string>& users, const std::string& report) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(ReportVariable, report.c_str(), 1);
        if (users) {
            ::setenv("GLIBC_TUNABLES", users->c_str(), 1);
        } else {
            ::unsetenv("GLIBC_TUNABLES");
        }
        std::string filter = "--gtest_filter=HugePageHeap.StartedAgain";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        platform::startWithHugePageHeap(argv);
        writeReport("kept");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return testing_support::readText(report);
}

bool hugePagesOnRequestOnly() {
    return testing_support::readText("/sys/kernel/mm/transparent_hugepage/enabled").find("[madvise]") != std::string::npos;
}

}  // namespace

// The program as started again: only run by the test below.
TEST(HugePageHeap, StartedAgain) {
    if (std::getenv(ReportVariable) == nullptr) {
        GTEST_SKIP() << "run by HugePageHeap.TheHeapIsAskedForOnceAndTheEnvironmentGivenBack";
    }
    platform::startWithHugePageHeap(nullptr);
    // The environment the new start was made with, as the kernel keeps it.
    const std::string initial = testing_support::readText("/proc/self/environ");
    std::string startedWith;
    for (std::size_t at = 0; at < initial.size(); at = initial.find('\0', at) + 1) {
        const std::string entry = initial.c_str() + at;
        if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) {
            startedWith = entry.substr(15);
        }
    }
    const char* now = std::getenv("GLIBC_TUNABLES");
    writeReport(startedWith + "|" + (now != nullptr ? now : "<none>") +
                (std::getenv("KV_USERS_GLIBC_TUNABLES") != nullptr ? "|marker left" : ""));
}

TEST(HugePageHeap, TheHeapIsAskedForOnceAndTheEnvironmentGivenBack) {
    const testing_support::TempFolder dir;
    const std::string report = dir / "report";
    const bool restarts = hugePagesOnRequestOnly();
    // Each case: the user's GLIBC_TUNABLES, then what the program goes on
    // with; with no tunables of the user's the new start is made with the
    // setting alone. (glibc rewrites the variable of a started program in
    // place, so a longer list cannot be checked there.)
    const struct {
        std::optional<std::string> users;
        std::string expected;
    } cases[] = {
        {std::nullopt, "glibc.malloc.hugetlb=1|<none>"},
        {"", "glibc.malloc.hugetlb=1|"},
        {"glibc.malloc.check=0", "|glibc.malloc.check=0"},
        // The user's own choice stands.
        {"glibc.malloc.hugetlb=0", "kept"},
        {"glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1", "kept"},
    };
    for (const auto& c : cases) {
        const bool userChose = c.expected == "kept";
        std::string seen = startedWith(c.users, report);
        if (c.expected[0] == '|' && seen != "kept") {
            seen.erase(0, seen.find('|'));
        }
        EXPECT_EQ(seen, restarts || userChose ? c.expected : "kept") << (c.users ? *c.users : "no GLIBC_TUNABLES");
    }
}
