/*
 * Turns progress reports into single lines on standard output, and such lines back into handler
 * calls. Progressor hands its reports to the print functions, which put names, numbers and texts
 * between a prefix and a terminator and pass the line to emit. In the other direction
 * dispatchProgressLine chooses a parser by the prefix. Both directions use the same name tables
 * and punctuation constants, so a change to either alters what programs at the other end must
 * understand. The first output error is kept for the whole process and read through outputError.
 */
#include "common/ProgressReporting.h"
#include "common/StringHelpers.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include "TLV/TLV_Error.h"
#include "platform/Utf.h"

namespace {

using projectfile::Stage;

// The tables expand from the same lists as the enumerations, so an enumerator's value is the index
// of its name.
#define KV_NAME(name, text) text,
constexpr std::array stageNames{KV_PROGRESS_STAGES(KV_NAME)};
constexpr std::array eventNames{KV_PROGRESS_EVENTS(KV_NAME)};
constexpr std::array levelNames{KV_PROGRESS_LEVELS(KV_NAME)};
#undef KV_NAME

// These five stages set Progressor's failure flag. Others, the internal errors among them, leave
// it as it was.
bool isFailingStage(Stage stage) noexcept {
    switch (stage) {
        case Stage::OpeningFileFailed:
        case Stage::SavingFailed:
        case Stage::DeviceNotSaved:
        case Stage::WritingFileFailed:
        case Stage::LoadingFailed:
            return true;
        default:
            return false;
    }
}

template <typename Names, typename Index>
const char* nameAt(const Names& names, Index index) noexcept {
    // Going through a signed number lets one test reject negative values as well as those past the
    // end, such as 38 for the 38 stages.
    const auto i = static_cast<std::int32_t>(index);
    return i >= 0 && static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)] : "";
}

}  // namespace

namespace projectfile {

const char* stageName(Stage stage) noexcept { return nameAt(stageNames, stage); }
const char* eventName(Event event) noexcept { return nameAt(eventNames, event); }
const char* levelName(Level level) noexcept { return nameAt(levelNames, level); }

void reportLog(ProgressHandler& handler, std::uint32_t number, Event event, Level level, const std::string& text,
               std::uint32_t secondNumber, std::uint32_t thirdNumber, const std::string& secondText,
               const std::string& thirdText) {
    handler.log(LogEntry{number, event, level, text, secondNumber, thirdNumber, secondText, thirdText});
}

void reportException(ProgressHandler& handler) {
    // A bare throw with no exception in flight would end the program through std::terminate.
    if (!std::current_exception()) {
        return;
    }
    try {
        // Rethrowing recovers the exception's type, so one function can serve every catch block.
        throw;
    } catch (const std::bad_alloc&) {
        handler.reportStage(Stage::OutOfMemory, 0);
    } catch (const tlv::Error& e) {
        // Codes 0 to 7 select the internal-error stages in order.
        const std::int32_t code = e.code() >= 0 && e.code() <= 7 ? e.code() : 0;
        // Relies on the eight internal-error stages staying adjacent and in code order: code 5
        // gives 26 + 5 = 31, InternalDataCorrupt, while code 9 falls back to 26,
        // InternalUnspecified.
        handler.reportStage(static_cast<Stage>(static_cast<std::int32_t>(Stage::InternalUnspecified) + code), 0);
    } catch (...) {
    }
}

}  // namespace projectfile

namespace converter {

using projectfile::Event;
using projectfile::Level;
using projectfile::LogEntry;
namespace {

constexpr std::string_view LogPrefix = "(#): ";
constexpr std::string_view StagePrefix = "(*): ";
constexpr std::string_view Separator = " : ";
constexpr std::string_view Terminator = " . ";

// Texts may come from project files: a line break inside one would let it
// forge further protocol lines, a terminal control would act on the console.
void appendText(std::string& line, std::string_view text) { line += platform::printable(text); }

// The reason of the first write to standard output that failed, 0 while none did.
int g_outputError = 0;

void emit(const std::string& line) {
    // std::endl flushes, so a reading program gets each line at once and noteOutput sees a failure
    // of this very line.
    std::cout << line << std::endl;
    noteOutput();
}

std::string stageLine(Stage stage, std::uint32_t value) {
    std::string line(StagePrefix);
    line += projectfile::stageName(stage);
    line += Separator;
    line += std::to_string(value);
    return line;
}

// Decimal number as atoi reads it (leading blanks, a sign, digits), taken
// modulo 2^32 so that -1 and 4294967295 both read back as 0xFFFFFFFF.
std::uint32_t readNumber(std::string_view text) noexcept {
    const LeadingDecimal number = leadingDecimal(text);
    std::uint32_t value = 0;
    for (char digit : number.digits) {
        value = value * 10u + static_cast<std::uint32_t>(digit - '0');
    }
    return number.negative ? 0u - value : value;
}

// An unknown name gives N, one past the last index, which nameAt later turns into an empty name.
template <std::size_t N>
std::int32_t indexOf(const std::array<const char*, N>& names, std::string_view name) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            return static_cast<std::int32_t>(i);
        }
    }
    return static_cast<std::int32_t>(N);
}

// A field's text as a handler gets it: its bytes, CR and LF blanked.
std::string blanked(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

// For example, "(*): Saving Device : 3 : Pump . " becomes stage 7 with value 3 and text "Pump".
void dispatchStage(std::string_view line, projectfile::ProgressHandler& handler) {
    const std::size_t nameEnd = line.find(Separator, StagePrefix.size());
    // The terminator includes its trailing blank, so a line that was cut off, or had that blank
    // trimmed, is dropped.
    if (nameEnd == std::string_view::npos || line.find(Terminator, StagePrefix.size()) == std::string_view::npos) {
        return;
    }
    const std::int32_t index = indexOf(stageNames, line.substr(StagePrefix.size(), nameEnd - StagePrefix.size()));
    const std::size_t valueStart = nameEnd + Separator.size();
    const std::uint32_t value = readNumber(line.substr(valueStart));

    std::string text;
    const std::size_t end = line.find(Terminator, valueStart);
    const std::size_t textSeparator = line.find(Separator, valueStart);
    // The text is optional: a separator counts as its start only when it comes before the first
    // terminator after the value.
    if (end != std::string_view::npos && textSeparator != std::string_view::npos && textSeparator < end) {
        text = blanked(line.substr(textSeparator + Separator.size(), end - textSeparator - Separator.size()));
    }

    const auto stage = static_cast<Stage>(index);
    if (stage == Stage::ProjectSaved || stage == Stage::Loaded || index == static_cast<std::int32_t>(stageNames.size())) {
        return;
    }
    // An empty text printed by printStageText therefore comes back through the overload without a
    // text.
    if (text.empty()) {
        handler.reportStage(stage, value);
    } else {
        handler.reportStage(stage, value, text);
    }
}

void dispatchLog(std::string_view line, projectfile::ProgressHandler& handler) {
    // Level, event, text, three numbers and a second text, each closed by a
    // separator; the third text is closed by the terminator.
    std::string_view fields[8];
    std::size_t start = LogPrefix.size();
    // Seven separators must be found before the handler is called, so an incomplete line never
    // yields a partly filled entry.
    for (int i = 0; i < 7; ++i) {
        const std::size_t end = line.find(Separator, start);
        if (end == std::string_view::npos) {
            return;
        }
        fields[i] = line.substr(start, end - start);
        start = end + Separator.size();
    }
    const std::size_t end = line.find(Terminator, start);
    if (end == std::string_view::npos) {
        return;
    }
    fields[7] = line.substr(start, end - start);

    LogEntry entry;
    // Unlike an unknown stage, an unknown level or event does not drop the entry. An unknown level
    // becomes 4, the size of its table.
    entry.level = static_cast<Level>(indexOf(levelNames, fields[0]));
    entry.event = static_cast<Event>(indexOf(eventNames, fields[1]));
    // The order on the line differs from the order of LogEntry's members: the text comes before
    // the three numbers.
    entry.text = blanked(fields[2]);
    entry.number = readNumber(fields[3]);
    entry.secondNumber = readNumber(fields[4]);
    entry.thirdNumber = readNumber(fields[5]);
    entry.secondText = blanked(fields[6]);
    entry.thirdText = blanked(fields[7]);
    handler.log(entry);
}

}  // namespace

void noteOutput() {
    // Has to run right after the write, before another call can change errno. The C stream is
    // checked too, and its error flag is not reset by clearing std::cout, so the inner test is
    // what preserves the first reason.
    if (!std::cout || std::ferror(stdout)) {
        if (g_outputError == 0) {
            // EIO stands in when errno is 0, because 0 would read as "no error".
            g_outputError = errno != 0 ? errno : EIO;
        }
        std::cout.clear();
    }
}

// Flushing first brings out a failure that buffered text would otherwise hide until after the
// answer was given.
int outputError() {
    std::cout.flush();
    noteOutput();
    return g_outputError;
}

void printLog(const LogEntry& entry) {
    // This order is the one dispatchLog reads by position; a field added or moved here must be
    // changed there as well.
    const std::string fields[] = {
        projectfile::levelName(entry.level), projectfile::eventName(entry.event), entry.text,
        std::to_string(entry.number),        std::to_string(entry.secondNumber),  std::to_string(entry.thirdNumber),
        entry.secondText,                    entry.thirdText,
    };
    std::string line(LogPrefix);
    // Separators go only between fields: eight fields give seven, the number dispatchLog looks
    // for, and the terminator closes the last.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) {
            line += Separator;
        }
        appendText(line, fields[i]);
    }
    line += Terminator;
    emit(line);
}

// With no second separator before the terminator, dispatchStage reads this form as a stage without
// text.
void printStage(Stage stage, std::uint32_t value) {
    std::string line = stageLine(stage, value);
    line += Terminator;
    emit(line);
}

void printStageText(Stage stage, std::uint32_t value, const std::string& text) {
    std::string line = stageLine(stage, value);
    line += Separator;
    // Only the free text goes through appendText, since the stage name comes from the fixed table
    // and the value is made of digits.
    appendText(line, text);
    line += Terminator;
    emit(line);
}

void Progressor::log(const LogEntry& entry) { printLog(entry); }

void Progressor::reportStage(Stage stage, std::uint32_t value, const std::string& text) {
    // The flag is set before printing, so it holds even if the line never reaches the output, and
    // a later harmless stage does not reset it.
    m_failed = m_failed || isFailingStage(stage);
    printStageText(stage, value, text);
}

void Progressor::reportStage(Stage stage, std::uint32_t value) {
    m_failed = m_failed || isFailingStage(stage);
    printStage(stage, value);
}

std::string Progressor::getText() { return {}; }

LogEntry Progressor::getLastLogEntry() { return m_kept.empty() ? LogEntry{} : m_kept.back().first; }

std::shared_ptr<Progressor> createProgressor() { return std::make_shared<Progressor>(); }

void dispatchProgressLine(const std::string& line, const projectfile::ProgressHandlerPtr& handler) {
    if (!handler) {
        return;
    }
    // The parsers work on views into line and copy the texts into strings of their own before
    // calling the handler.
    const std::string_view view(line);
    if (view.starts_with(StagePrefix)) {
        dispatchStage(view, *handler);
    } else if (view.starts_with(LogPrefix)) {
        dispatchLog(view, *handler);
    }
}

}  // namespace converter
