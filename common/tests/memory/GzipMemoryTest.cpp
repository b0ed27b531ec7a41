// Built without the sanitizers: they cannot run under an address-space
// limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/Gzip.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Decompresses in a process of its own whose address space may grow by
// `room` bytes beyond what it holds when it starts; says what came of it.
std::string decompressWithRoom(const std::vector<std::uint8_t>& packed, std::size_t maxSize, rlim_t room) {
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        std::string said = "no limit";
        if (testing_support::limitAddressSpaceGrowth(room)) {
            try {
                std::vector<std::uint8_t> out;
                said = gzip::decompress(packed, out, maxSize) ? "expanded " + std::to_string(out.size()) : "refused";
            } catch (const std::exception& e) {
                said = std::string("threw: ") + e.what();
            }
        }
        report(said);
    });
    return child.finish(std::chrono::minutes(2));
}

}  // namespace

// The output is sized once from what the data expands to: data of 36 MiB
// expands in 48 MiB of room, and data past the limit is refused with one
// chunk of room, never a doubled buffer.
TEST(GzipMemory, ExpandsInRoomOfItsSizeAndRefusesPastTheLimitWithoutGrowing) {
    const std::vector<std::uint8_t> packed = gzip::compress(std::vector<std::uint8_t>(36 * MiB, 'z'), 1);
    EXPECT_EQ(decompressWithRoom(packed, 256 * MiB, 48 * MiB), "expanded " + std::to_string(36 * MiB));
    EXPECT_EQ(decompressWithRoom(packed, 32 * MiB, 16 * MiB), "refused");
}
