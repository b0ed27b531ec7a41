#include "platform/Heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {

namespace {

constexpr const char* Tunables = "GLIBC_TUNABLES";
constexpr const char* HugePages = "glibc.malloc.hugetlb=1";
// Set for the new start only: "=" and the user's tunables, or empty when
// the user had none.
constexpr const char* UsersTunables = "KV_USERS_GLIBC_TUNABLES";

bool hugePagesOnRequestOnly() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[madvise]") != std::string::npos;
}

void restoreUsersTunables(const char* saved) {
    if (saved[0] == '=') {
        ::setenv(Tunables, saved + 1, 1);
    } else {
        ::unsetenv(Tunables);
    }
    ::unsetenv(UsersTunables);
}

}  // namespace

void tuneHeapForManySmallObjects() noexcept {
    // Without fast bins a freed small block is merged at once; with them the
    // blocks of a dropped tree wait for a sweep that the next large request
    // starts, and each sweep walks them all again.
    (void)::mallopt(M_MXFAST, 0);
}

void startWithHugePageHeap(char** argv) noexcept {
    try {
        if (const char* saved = std::getenv(UsersTunables)) {
            restoreUsersTunables(saved);
            return;
        }
        const char* users = std::getenv(Tunables);
        if ((users != nullptr && std::strstr(users, "glibc.malloc.hugetlb") != nullptr) || argv == nullptr ||
            argv[0] == nullptr || !hugePagesOnRequestOnly()) {
            return;
        }
        const std::string saved = users != nullptr ? std::string("=") + users : std::string();
        const std::string tunables =
            users != nullptr && users[0] != '\0' ? std::string(users) + ":" + HugePages : std::string(HugePages);
        if (::setenv(UsersTunables, saved.c_str(), 1) != 0 || ::setenv(Tunables, tunables.c_str(), 1) != 0) {
            restoreUsersTunables(saved.c_str());
            return;
        }
        ::execv("/proc/self/exe", argv);
        restoreUsersTunables(saved.c_str());
    } catch (...) {
        // Out of memory this early: go on with the heap as it is.
    }
}

}  // namespace platform
