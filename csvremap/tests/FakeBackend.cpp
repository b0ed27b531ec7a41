/*
 * Stands in for the spreadsheet and wraps a file system so that tests can compare one ordered log
 * of calls. An application call first passes through the office's logging step, which may throw a
 * scripted error, and only then checks its cell position or touches the shared cell maps. A file
 * call is logged, with the hook run, and handed to the wrapped object. Applications, readers and
 * writers keep plain references to the office or the recording file system, which must outlive
 * them.
 */
#include "csvremap/tests/FakeBackend.h"

namespace csvremap::testing {

namespace {

std::string cellName(std::int32_t row, std::int32_t column) {
    return "Cells(" + std::to_string(row) + "," + std::to_string(column) + ")";
}

std::string describe(const CellValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        return "Empty";
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return "\"" + *text + "\"";
    }
    return valueToText(value);
}

}  // namespace

class FakeApplication : public ISpreadsheetApplication {
public:
    explicit FakeApplication(FakeOffice& office) : office_(office) {}

    void setVisible(bool visible) override {
        office_.call(std::string("Visible=") + (visible ? "true" : "false"));
        // Not reached when a scripted failure matches the entry, so the flag then keeps its old
        // value although the call is in the log.
        office_.visible_ = visible;
    }

    void setDisplayAlerts(bool display) override {
        office_.call(std::string("DisplayAlerts=") + (display ? "true" : "false"));
    }

    void openWorkbook(const std::string& path) override { office_.call("open(" + path + ")"); }

    CellValue cellValue(std::int32_t row, std::int32_t column) override {
        office_.call(cellName(row, column) + ".Value");
        // The range check follows the logging, so a refused access still leaves its entry.
        check(row, column);
        return office_.value(row, column);
    }

    void setCellValue(std::int32_t row, std::int32_t column, const CellValue& value) override {
        office_.call(cellName(row, column) + ".Value=" + describe(value));
        check(row, column);
        // A formula at the same position still wins on the next read, because lookups try formulas
        // first.
        office_.cells_[{row, column}] = value;
    }

    std::string cellText(std::int32_t row, std::int32_t column) override {
        office_.call(cellName(row, column) + ".Text");
        check(row, column);
        return office_.text(row, column);
    }

    void quit() override {
        office_.call("quit");
        ++office_.quitCount_;
    }

private:
    // Rows and columns count from 1, so row 0 is refused; there is no upper limit.
    static void check(std::int32_t row, std::int32_t column) {
        if (row < 1 || column < 1) {
            throw AutomationError(errors::Refused, "Application-defined or object-defined error", "FakeOffice");
        }
    }

    FakeOffice& office_;
};

// Scripted failures go too, so failOn has to be called after this, not before.
void FakeOffice::clear() {
    cells_.clear();
    formulas_.clear();
    failures_.clear();
    visible_ = true;
    quitCount_ = 0;
}

void FakeOffice::setCell(std::int32_t row, std::int32_t column, CellValue value) {
    cells_[{row, column}] = std::move(value);
}

void FakeOffice::setFormula(std::int32_t row, std::int32_t column, Formula formula) {
    formulas_[{row, column}] = std::move(formula);
}

void FakeOffice::failOn(std::string prefix, AutomationError error) {
    failures_.emplace_back(std::move(prefix), std::move(error));
}

CellValue FakeOffice::value(std::int32_t row, std::int32_t column) const {
    // The callback receives the office and can read other cells: with 21 in row 2, column 7, a
    // doubling formula yields 42. A formula that reads its own cell would recurse without end.
    auto formula = formulas_.find({row, column});
    if (formula != formulas_.end()) {
        return formula->second(*this);
    }
    auto cell = cells_.find({row, column});
    return cell == cells_.end() ? CellValue() : cell->second;
}

std::string FakeOffice::text(std::int32_t row, std::int32_t column) const {
    return valueToText(value(row, column));
}

void FakeOffice::call(const std::string& entry) {
    log_.push_back(entry);
    for (const auto& [prefix, error] : failures_) {
        // The first matching failure in order of registration wins and stays registered for later
        // calls. The prefix "Cells(2" matches row 2 as well as row 20.
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            throw error;
        }
    }
}

ApplicationFactory FakeOffice::factory() {
    return [this](bool) -> std::unique_ptr<ISpreadsheetApplication> {
        // A failure scripted for this entry throws before an application exists.
        call("create");
        return std::make_unique<FakeApplication>(*this);
    };
}

namespace {

class RecordingReader : public ITextReader {
public:
    RecordingReader(std::unique_ptr<ITextReader> inner, RecordingFileSystem& files)
        : inner_(std::move(inner)), files_(files) {}

    std::string readAll() override {
        files_.record("ReadAll");
        return inner_->readAll();
    }

    // Only an explicit close is logged; destroying the reader adds no entry.
    void close() override {
        files_.record("Close");
        inner_->close();
    }

private:
    std::unique_ptr<ITextReader> inner_;
    RecordingFileSystem& files_;
};

class RecordingWriter : public ITextWriter {
public:
    RecordingWriter(std::unique_ptr<ITextWriter> inner, RecordingFileSystem& files)
        : inner_(std::move(inner)), files_(files) {}

    void write(const std::string& text) override {
        files_.record("write(" + text + ")");
        inner_->write(text);
    }

    void close() override {
        files_.record("Close");
        inner_->close();
    }

private:
    std::unique_ptr<ITextWriter> inner_;
    RecordingFileSystem& files_;
};

}  // namespace

void RecordingFileSystem::record(const std::string& entry) {
    log_.push_back(entry);
    if (afterCall) {
        afterCall(entry);
    }
}

bool RecordingFileSystem::fileExists(const std::string& path) {
    // Asked before recording, so a hook that deletes the file cannot change this answer, only
    // later calls.
    bool exists = inner_.fileExists(path);
    record("fileExists(" + path + ")");
    return exists;
}

std::unique_ptr<ITextReader> RecordingFileSystem::openTextFile(const std::string& path, int mode) {
    record("OpenTextFile(" + path + "," + std::to_string(mode) + ")");
    return std::make_unique<RecordingReader>(inner_.openTextFile(path, mode), *this);
}

std::unique_ptr<ITextWriter> RecordingFileSystem::createTextFile(const std::string& path, bool overwrite) {
    record("CreateTextFile(" + path + "," + (overwrite ? "true" : "false") + ")");
    return std::make_unique<RecordingWriter>(inner_.createTextFile(path, overwrite), *this);
}

}  // namespace csvremap::testing
