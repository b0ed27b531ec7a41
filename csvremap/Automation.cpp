#include "csvremap/Automation.h"

#include <array>
#include <charconv>
#include <regex>

namespace csvremap {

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
        std::array<char, 64> buffer{};
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *number);
        return std::string(buffer.data(), result.ptr);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return {};
}

CellValue inputToCellValue(const std::string& text) {
    static const std::regex decimal(R"([+-]?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    if (std::regex_match(text, decimal)) {
        double number = 0;
        const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
        auto result = std::from_chars(begin, text.data() + text.size(), number);
        if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
            return number;
        }
    }
    return text;
}

}  // namespace csvremap
