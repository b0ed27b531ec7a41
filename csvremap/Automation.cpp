/*
 * Defines the error the automation layers throw and the conversions between cell values and text.
 * Input passes a strict syntax check before it is parsed, so that only plain decimal numbers
 * become numeric cells and everything else stays text.
 */
#include "csvremap/Automation.h"

#include <array>
#include <charconv>
#include <string_view>

namespace csvremap {

// The base class is initialised first and must copy the description; moving it there would leave
// description_ empty.
AutomationError::AutomationError(std::int32_t number, std::string description, std::string source)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)),
      source_(std::move(source)) {}

bool isEmptyValue(const CellValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return true;
    }
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr && text->empty();
}

std::string valueToText(const CellValue& value) {
    if (const auto* number = std::get_if<double>(&value)) {
        // The shortest form of a double takes at most 24 characters, so the conversion cannot run
        // out of room.
        std::array<char, 64> buffer{};
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *number);
        return std::string(buffer.data(), result.ptr);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return {};
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits, an optional "." with digits, an optional exponent: one pass
// over the text, whatever its length.
bool isDecimalNumber(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        // At least one digit is required, so "5.", ".5" and "1e" are not numbers.
        return at > start;
    };
    auto sign = [&] {
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
    };
    sign();
    if (!digits()) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits()) {
            return false;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        sign();
        if (!digits()) {
            return false;
        }
    }
    return at == text.size();
}

}  // namespace

CellValue inputToCellValue(const std::string& text) {
    if (isDecimalNumber(text)) {
        double number = 0;
        // std::from_chars rejects a leading plus. Reading text[0] is valid because an empty text
        // has already failed the check.
        const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
        auto result = std::from_chars(begin, text.data() + text.size(), number);
        // A number out of range, such as "1e999", fails here and is stored as text.
        if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
            return number;
        }
    }
    return text;
}

}  // namespace csvremap
