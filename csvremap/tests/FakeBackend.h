#pragma once

// Test support: a scripted spreadsheet application and a file system that
// records its calls, both writing into one call log in call order.

#include "csvremap/Automation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace csvremap::testing {

using CallLog = std::vector<std::string>;

// The state of a scripted office; applications made by its factory work on
// it, so a test can inspect it after the run. Calls are logged as
// "create", "Visible=false", "DisplayAlerts=false", "open(<path>)",
// "Cells(r,c).Value", "Cells(r,c).Text", "Cells(r,c).Value=<value>" (text
// in double quotes, a number as such, Empty) and "quit".
class FakeOffice {
public:
    using Formula = std::function<CellValue(const FakeOffice&)>;

    explicit FakeOffice(CallLog& log) : log_(log) {}

    // Forgets cells, formulas, failures and counts; the log stays.
    void clear();

    void setCell(std::int32_t row, std::int32_t column, CellValue value);
    // A computed cell: its value comes from the callback at every read.
    void setFormula(std::int32_t row, std::int32_t column, Formula formula);
    // Every call whose log entry begins with the prefix fails with the error.
    void failOn(std::string prefix, AutomationError error);

    // Reads without logging.
    CellValue value(std::int32_t row, std::int32_t column) const;
    bool visible() const { return visible_; }
    int quitCount() const { return quitCount_; }

    ApplicationFactory factory();

private:
    friend class FakeApplication;

    void call(const std::string& entry);
    std::string text(std::int32_t row, std::int32_t column) const;

    CallLog& log_;
    std::map<std::pair<std::int32_t, std::int32_t>, CellValue> cells_;
    std::map<std::pair<std::int32_t, std::int32_t>, Formula> formulas_;
    std::vector<std::pair<std::string, AutomationError>> failures_;
    bool visible_ = true;
    int quitCount_ = 0;
};

// Passes every call to the inner file system and logs it: "fileExists(<p>)",
// "OpenTextFile(<p>,<mode>)", "ReadAll", "Close", "CreateTextFile(<p>,true)",
// "write(<text>)". The hook runs as each call is logged (after the answer
// of fileExists, before the work of the others).
class RecordingFileSystem : public IFileSystem {
public:
    RecordingFileSystem(IFileSystem& inner, CallLog& log) : inner_(inner), log_(log) {}

    std::function<void(const std::string& entry)> afterCall;

    bool fileExists(const std::string& path) override;
    std::unique_ptr<ITextReader> openTextFile(const std::string& path, int mode) override;
    std::unique_ptr<ITextWriter> createTextFile(const std::string& path, bool overwrite) override;
    // Passed on without a log entry.
    void removeLeftTemporaries(const std::string& path) override { inner_.removeLeftTemporaries(path); }

    void record(const std::string& entry);

private:
    IFileSystem& inner_;
    CallLog& log_;
};

}  // namespace csvremap::testing
