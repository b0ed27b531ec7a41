#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Target.h"
#include "TlvTestUtil.h"

using namespace tlv;
using tlvtest::hex;

namespace tlvtest {
std::size_t openContainerSizeOtherBuild();
std::size_t openContainerAlignmentOtherBuild();
}  // namespace tlvtest

namespace {

const Tag Outer(type::Record, 1);
const Tag Inner(type::Array, 2);

}  // namespace

// A unit built with NDEBUG set the other way round sees the same class: a
// container one of them makes, the other may close and destroy.
TEST(TlvOpenContainer, OneClassWhateverNdebug) {
    EXPECT_EQ(tlvtest::openContainerSizeOtherBuild(), sizeof(OpenContainer));
    EXPECT_EQ(tlvtest::openContainerAlignmentOtherBuild(), alignof(OpenContainer));
}

// Written piece by piece: the container's bytes, LENGTH set at the close.
TEST(TlvOpenContainer, ClosedContainersHoldTheirLength) {
    std::vector<std::uint8_t> buf;
    {
        Target target(buf);
        std::uint32_t position = 0;
        OpenContainer outer(target, position, Outer);
        {
            OpenContainer inner(target, position, Inner);
            inner.close(position, 100, "f");
        }
        Unsigned32(Tag(type::Unsigned32, 3), 7).serialize(target, position);
        outer.close(position, 100, "f");
    }
    EXPECT_EQ(hex(buf), "01 00 00 02 14 00 00 00 02 00 00 03 00 00 00 00 03 00 00 05 04 00 00 00 07 00 00 00");
}

// Left open by an exception, a container is the writer's failure to report,
// not a forgotten close().
TEST(TlvOpenContainer, AnExceptionMayLeaveItOpen) {
    std::vector<std::uint8_t> buf;
    Target target(buf);
    std::uint32_t position = 0;
    EXPECT_THROW(
        {
            OpenContainer outer(target, position, Outer);
            throw std::runtime_error("writing failed");
        },
        std::runtime_error);
}

TEST(TlvOpenContainerDeathTest, AForgottenCloseAbortsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds";
#else
    EXPECT_DEATH(
        {
            std::vector<std::uint8_t> buf;
            Target target(buf);
            std::uint32_t position = 0;
            OpenContainer forgotten(target, position, Inner);
        },
        "tlv::OpenContainer of tag 03000002 left without close\\(\\)");
#endif
}
