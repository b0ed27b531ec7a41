#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TLV/TLV_Factory.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"
#include "TLV/TLV_Triplet.h"

namespace paramtest {

// The bytes write writes into an empty target, as "34 00 00 02 ...".
inline std::string hexOf(const std::function<void(tlv::Target&, std::uint32_t&)>& write) {
    std::vector<std::uint8_t> buffer;
    {
        tlv::Target target(buffer);
        std::uint32_t position = 0;
        write(target, position);
    }
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (i != 0) out += ' ';
        out += digits[buffer[i] >> 4];
        out += digits[buffer[i] & 15];
    }
    return out;
}

// The bytes an element writes.
inline std::string hexOf(const tlv::Triplet& element) {
    return hexOf([&element](tlv::Target& target, std::uint32_t& position) { element.serialize(target, position); });
}

// Writes the element and reads it back through the wire format.
template <class T>
std::shared_ptr<T> throughWire(const tlv::Triplet& element) {
    std::vector<std::uint8_t> buffer;
    {
        tlv::Target target(buffer);
        std::uint32_t position = 0;
        element.serialize(target, position);
    }
    tlv::Source source(buffer);
    std::uint32_t position = 0;
    auto read = std::dynamic_pointer_cast<T>(tlv::factory(source, position));
    EXPECT_TRUE(read != nullptr);
    return read;
}

// Runs f and checks that it throws E with exactly that text.
template <class E>
::testing::AssertionResult throwsWith(const std::function<void()>& f, const std::string& what) {
    try {
        f();
    } catch (const E& e) {
        if (what != e.what()) {
            return ::testing::AssertionFailure() << "text \"" << e.what() << "\"";
        }
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "other exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "no exception";
}

}  // namespace paramtest
