#pragma once

// The automation interface the converter drives: a spreadsheet application
// and a file-system object, modelled on exactly the calls the converter
// makes. Every failure is an AutomationError carrying an error number, a
// description and the name of the layer that raised it.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace csvremap {

// Error numbers the layers raise.
namespace errors {
inline constexpr std::int32_t InvalidCall = 5;       // a call the layer does not offer
inline constexpr std::int32_t FileNotFound = 53;
inline constexpr std::int32_t FileExists = 58;       // CreateTextFile without overwrite
inline constexpr std::int32_t PastEndOfFile = 62;    // ReadAll at the end of the file
inline constexpr std::int32_t FileAccess = 75;
inline constexpr std::int32_t PathNotFound = 76;
inline constexpr std::int32_t CannotCreate = 429;    // the application cannot be started
inline constexpr std::int32_t Refused = 1004;        // a workbook or cell operation refused
}  // namespace errors

class AutomationError : public std::runtime_error {
public:
    AutomationError(std::int32_t number, std::string description, std::string source);

    std::int32_t number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& source() const noexcept { return source_; }
    // A line naming the file, why and what to do, where one is known.
    const std::string& reason() const noexcept { return reason_; }
    AutomationError& withReason(std::string reason) {
        reason_ = std::move(reason);
        return *this;
    }

private:
    std::int32_t number_;
    std::string description_;
    std::string source_;
    std::string reason_;
};

// A cell's value: empty, a number or a text (UTF-8).
using CellValue = std::variant<std::monostate, double, std::string>;

// Empty, or a text that is empty.
bool isEmptyValue(const CellValue& value);

// The value as text: a number in its shortest round-trip form.
std::string valueToText(const CellValue& value);

// How an input value is stored: a decimal number (sign, digits, optional
// "." fraction, optional exponent) as a number, anything else as text, so
// that no input ever becomes a formula.
CellValue inputToCellValue(const std::string& text);

// The spreadsheet application with one open workbook; cells address the
// workbook's active worksheet, rows and columns counted from 1.
class ISpreadsheetApplication {
public:
    virtual ~ISpreadsheetApplication() = default;

    virtual void setVisible(bool visible) = 0;
    virtual void setDisplayAlerts(bool display) = 0;
    virtual void openWorkbook(const std::string& path) = 0;
    virtual CellValue cellValue(std::int32_t row, std::int32_t column) = 0;
    virtual void setCellValue(std::int32_t row, std::int32_t column, const CellValue& value) = 0;
    // The cell's text as displayed.
    virtual std::string cellText(std::int32_t row, std::int32_t column) = 0;
    // Closes the workbook without saving and ends the application.
    virtual void quit() = 0;
};

// Starts the application. `visibleAtEnd` tells it that it will be shown at
// the end and must then stay running.
using ApplicationFactory = std::function<std::unique_ptr<ISpreadsheetApplication>(bool visibleAtEnd)>;

class ITextReader {
public:
    virtual ~ITextReader() = default;
    // The rest of the file as UTF-8; at the end of the file it fails with 62.
    virtual std::string readAll() = 0;
    virtual void close() = 0;
};

class ITextWriter {
public:
    virtual ~ITextWriter() = default;
    virtual void write(const std::string& text) = 0;
    virtual void close() = 0;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // True for an existing file (not a folder).
    virtual bool fileExists(const std::string& path) = 0;
    // Only mode 1 (reading) is offered.
    virtual std::unique_ptr<ITextReader> openTextFile(const std::string& path, int mode) = 0;
    virtual std::unique_ptr<ITextWriter> createTextFile(const std::string& path, bool overwrite) = 0;
    // Removes what a run killed while writing the file at path left beside
    // it: the user's temporaries of that file which nobody holds. Nothing
    // where no file is written.
    virtual void removeLeftTemporaries(const std::string& /*path*/) {}
};

}  // namespace csvremap
