/*
 * Helpers shared by the TLV tests: they turn spaced hex text into bytes and back, serialize one
 * element alone, and check a thrown error in full. Expected wire bytes can so be written as
 * literals and compared as text.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Target.h"
#include "TLV/TLV_Triplet.h"
#include "testsupport/TestSupport.h"

namespace tlvtest {

// "01 00 00 01" -> bytes.
inline std::vector<std::uint8_t> bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::istringstream in(hex);
    std::string b;
    while (in >> b) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    }
    return out;
}

// Gives upper-case pairs with single spaces and none at the end; literals compared with it must
// have exactly this form.
inline std::string hex(const std::vector<std::uint8_t>& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Low byte first: 9999, or 0x270F, becomes 0F 27 00 00.
inline void appendU32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The bytes one element writes into an empty target.
inline std::vector<std::uint8_t> write(const tlv::Triplet& t) {
    std::vector<std::uint8_t> buf;
    std::uint32_t pos = 0;
    {
        tlv::Target target(buf);
        t.serialize(target, pos);
    }
    // Compared only after the block has destroyed the target, because the buffer can be longer
    // than the written bytes until then.
    EXPECT_EQ(pos, buf.size());
    return buf;
}

// Runs f and checks that it throws tlv::Error with the code and the full text.
inline ::testing::AssertionResult throwsTlv(const std::function<void()>& f, int code, const std::string& what) {
    try {
        f();
    } catch (const tlv::Error& e) {
        if (e.code() != code || what != e.what()) {
            return ::testing::AssertionFailure() << "got code " << e.code() << " \"" << e.what() << "\"";
        }
        // The location must contain an opening bracket and end with a closing one. An empty
        // location fails the first test, so back() is not reached.
        if (e.location().find('(') == std::string::npos || e.location().back() != ')') {
            return ::testing::AssertionFailure() << "bad location " << e.location();
        }
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "other exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "no exception";
}

}  // namespace tlvtest
