// Built without the sanitizers: their allocator replaces glibc's, whose heap
// this is about.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Heap.h"
#include "testsupport/TestSupport.h"

namespace {

// The huge-page mode of the kernel, "[madvise]" where the heap takes a
// reserve; empty when unknown.
std::string hugePageMode() {
    const std::string mode = testing_support::readText("/sys/kernel/mm/transparent_hugepage/enabled");
    return mode.substr(0, mode.find('\n'));
}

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
    const std::string mode = hugePageMode();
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

namespace {

// Under an address-space limit that leaves no room for the reserve: glibc's
// dynamic threshold still works, so a large block freed from its own mapping
// makes the next one of its size come from the heap. Run in a process of
// its own, whose heap nothing else set up before.
[[noreturn]] void checkHeapWithoutRoomForTheReserve() {
    if (!testing_support::limitAddressSpaceGrowth(256UL << 20)) {
        std::fputs("no address-space limit\n", stderr);
        std::_Exit(2);
    }
    platform::reserveHugePageHeap();
    const std::size_t mapped = mallinfo2().hblks;
    constexpr std::size_t Large = 4 << 20;
    // Kept through a volatile pointer, so an optimizing build cannot take
    // the pairs of malloc and free out.
    static void* volatile block;
    block = std::malloc(Large);
    const bool firstMapped = mallinfo2().hblks == mapped + 1;
    std::free(block);
    block = std::malloc(Large);
    const bool secondMapped = mallinfo2().hblks != mapped;
    std::free(block);
    std::fprintf(stderr, "first block mapped apart: %d, second: %d\n", firstMapped, secondMapped);
    std::_Exit(firstMapped && !secondMapped ? 0 : 1);
}

}  // namespace

TEST(HugePageHeap, WithoutRoomForTheReserveTheHeapStaysAsGlibcKeepsIt) {
    const std::string mode = hugePageMode();
    if (mode.find("[madvise]") == std::string::npos) {
        GTEST_SKIP() << "no reserve is taken where huge pages are not given on request only (" << mode << ")";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkHeapWithoutRoomForTheReserve(), testing::ExitedWithCode(0), "second: 0");
}
