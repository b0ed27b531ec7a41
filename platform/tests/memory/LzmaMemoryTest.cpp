// Built without the sanitizers, which cannot run under an address-space
// limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Lzma.h"
#include "testsupport/TestSupport.h"

namespace {

// Compresses a package of the sample's size with `spareMiB` of address
// space left to the process, as `ulimit -v` leaves it; exits 0 when the
// package is made, 1 when it is refused, 2 when the test cannot run.
[[noreturn]] void compressWithSpareRoom(rlim_t spareMiB) {
    const seven_zip::Bytes plain(200'000, 'p');
    seven_zip::Bytes packed;
    packed.reserve(1 << 20);
    if (!testing_support::limitAddressSpaceGrowth(spareMiB << 20)) {
        std::_Exit(2);
    }
    const bool made = seven_zip::compress(plain, packed);
    std::fprintf(stderr, "made: %d, empty: %d\n", made, packed.empty());
    std::_Exit(made ? 0 : 1);
}

}  // namespace

// 80 MiB to spare, where the preset alone took 95: the package is made.
// With 32 it is refused, without a crash and without a partial result.
TEST(LzmaMemory, APackageIsMadeWithLessRoomThanThePresetTakes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(compressWithSpareRoom(80), testing::ExitedWithCode(0), "made: 1, empty: 0");
    EXPECT_EXIT(compressWithSpareRoom(32), testing::ExitedWithCode(1), "made: 0, empty: 1");
}

namespace {

// Expands a package with `spareMiB` of address space left to the process;
// exits 0 when it expands whole, 1 when it is refused, 2 when the test
// cannot run.
[[noreturn]] void uncompressWithSpareRoom(const seven_zip::Bytes& packed, std::uint64_t maxSize, rlim_t spareMiB) {
    if (!testing_support::limitAddressSpaceGrowth(spareMiB << 20)) {
        std::_Exit(2);
    }
    seven_zip::Bytes plain;
    const bool expanded = seven_zip::uncompress(packed, plain, maxSize);
    std::fprintf(stderr, "expanded: %d, size: %zu\n", expanded, plain.size());
    std::_Exit(expanded ? 0 : 1);
}

}  // namespace

// A package whose header announces no size expands into room of its own
// size, taken once: 36 MiB expand with 64 MiB to spare (the dictionary
// takes 8), where a growing buffer needed half as much again while moving.
TEST(LzmaMemory, APackageOfUnannouncedSizeExpandsInRoomOfItsSize) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    seven_zip::Bytes packed;
    ASSERT_TRUE(seven_zip::compress(seven_zip::Bytes(36u << 20, 'u'), packed));
    EXPECT_EXIT(uncompressWithSpareRoom(packed, seven_zip::MaxExpandedSize, 64), testing::ExitedWithCode(0),
                "expanded: 1, size: 37748736");
    EXPECT_EXIT(uncompressWithSpareRoom(packed, 32u << 20, 24), testing::ExitedWithCode(1), "expanded: 0, size: 0");
}
