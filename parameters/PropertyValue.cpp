/*
 * Supplies the base-class fallbacks that pass values between kinds as text, and the helpers for
 * number conversion, record checks and bit texts. The fallbacks call the virtual text overloads,
 * so the receiving kind does the parsing. The conversions report an unusable number as an empty
 * optional and leave the refusal to the caller.
 */
#include "parameters/PropertyValue.h"

#include <cmath>
#include <stdexcept>

#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "parameters/TextNumbers.h"

bool IPropertyValue::operator=(const IPropertyValue& other) { return operator=(other.toString()); }

bool IPropertyValue::extendRange(const IPropertyValue& other) { return extendRange(other.toString()); }

bool IPropertyValue::extendRange(const std::string&) { return false; }

namespace parameters {

std::ostringstream numberStream() {
    std::ostringstream out;
    out.imbue(programLocale());
    return out;
}

bool holdsPointOrComma(const std::string& text) { return text.find_first_of(".,") != std::string::npos; }

std::optional<std::int32_t> truncateToInt32(double number) {
    const double t = std::trunc(number);
    // The negated test also catches NaN, for which both comparisons are false. Truncating first
    // lets 2147483647.9 pass as 2147483647.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(t);
}

std::optional<std::uint32_t> truncateToLow32(double number) {
    const double t = std::trunc(number);
    // 2^63 itself is out of range; everything below it converts.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
        return std::nullopt;
    }
    // Converting a negative double directly to an unsigned type is undefined, so the number goes
    // through a signed 64-bit integer first. -1 becomes 4294967295, and 4294967301 becomes 5.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(t)));
}

tlv::RecordPtr newValueRecord() { return std::make_shared<tlv::Record>(projectfile::PARAMETER_VALUE_RECORD); }

bool isValueRecord(const tlv::RecordConstPtr& record) {
    // A null record gives false, so callers need no null check of their own.
    return record && record->tag() == projectfile::PARAMETER_VALUE_RECORD;
}

void checkValueRecord(const tlv::RecordConstPtr& record, const char* className) {
    if (!isValueRecord(record)) {
        throw std::runtime_error(std::string("Invalid record at ") + className +
                                 "::deserialize( tlv::RecordConstPtr parameterValueRecord )");
    }
}

bool assignCatchingRangeError(IPropertyValue& value, const std::string& text) {
    try {
        return value = text;
    } catch (const std::range_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        return false;
    }
}

void logUnknownException() { KV_LOG(KV::Log::INF) << "Unknown exception"; }

// The width is the number of bits up to the highest set bit of the maximum, and value bits above
// it are dropped: value 9 with maximum 7 gives "001bin". A maximum of 0 gives just "bin".
std::string binaryText(std::uint32_t value, std::uint32_t maximum) {
    int width = 0;
    for (std::uint32_t m = maximum; m != 0; m >>= 1) {
        ++width;
    }
    std::string text;
    for (int bit = width - 1; bit >= 0; --bit) {
        text += ((value >> bit) & 1u) != 0 ? '1' : '0';
    }
    return text + "bin";
}

std::string bitListText(std::uint32_t value) {
    std::string text = "{";
    bool first = true;
    // Only bits 0 to 15 are listed; higher set bits do not appear in the text. The value 9 gives
    // "{0,3}", and 0 gives "{}".
    for (int bit = 0; bit < 16; ++bit) {
        if ((value >> bit) & 1u) {
            if (!first) {
                text += ',';
            }
            text += std::to_string(bit);
            first = false;
        }
    }
    return text + "}";
}

std::uint32_t readBitList(std::string text) {
    std::erase_if(text, [](char c) { return c == '{' || c == '}'; });
    std::uint32_t bits = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::int32_t bit = plainDecimal(rest.substr(0, comma));
        // The remainder of a negative number is negative in C++, so 32 is added before the second
        // modulo to keep the shift within 0 to 31: -1 sets bit 31, 35 sets bit 3.
        bits |= 1u << static_cast<unsigned>(((bit % 32) + 32) % 32);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return bits;
}

}  // namespace parameters
