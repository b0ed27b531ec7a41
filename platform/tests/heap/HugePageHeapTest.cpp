// Built without the sanitizers: their allocator replaces glibc's, whose heap
// this is about.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Heap.h"
#include "testsupport/TestSupport.h"

namespace {

long anonHugePagesKb() {
    const std::string rollup = testing_support::readText("/proc/self/smaps_rollup");
    const std::string field = "AnonHugePages:";
    const std::size_t at = rollup.find(field);
    return at == std::string::npos ? -1 : std::stol(rollup.substr(at + field.size()));
}

}  // namespace

// A project's open in small: 64 MB of small objects, made, dropped and made
// again as a second open after a close does.
TEST(HugePageHeap, SmallObjectsLieInHugePagesAfterAClose) {
    std::string mode = testing_support::readText("/sys/kernel/mm/transparent_hugepage/enabled");
    mode = mode.substr(0, mode.find('\n'));
    if (mode.empty() || mode.find("[never]") != std::string::npos) {
        GTEST_SKIP() << "the kernel gives no transparent huge pages here (" << mode << ")";
    }
    ASSERT_GE(anonHugePagesKb(), 0) << "no AnonHugePages in /proc/self/smaps_rollup";
    using Object = std::array<std::uint64_t, 6>;
    constexpr long ObjectsKb = 64 << 10;
    // Made before, so mapped apart from the heap and never in its huge pages.
    std::vector<std::unique_ptr<Object>> objects;
    objects.reserve(ObjectsKb * 1024 / 64);
    platform::reserveHugePageHeap();
    platform::tuneHeapForManySmallObjects();
    for (int open = 1; open <= 2; ++open) {
        while (objects.size() < objects.capacity()) {
            objects.push_back(std::make_unique<Object>());
        }
        EXPECT_GT(anonHugePagesKb(), 0) << "open " << open << ", huge pages " << mode;
        objects.clear();
    }
}
