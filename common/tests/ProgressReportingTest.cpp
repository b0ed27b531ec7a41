/*
 * Progress travels as text lines, and these tests pin both directions: stages and log events are
 * printed to the output, and dispatchProgressLine turns such lines back into handler calls. Lines
 * starting with "(*)" carry stages and those starting with "(#)" carry log entries, with " : "
 * between fields and " . " at the end. CapturedOutput collects what is printed, while MockHandler
 * records the calls. Names, numbers and spacing are therefore a contract between printer and
 * reader, and both have to change together.
 */
#include "common/ProgressReporting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "ProgressTestUtil.h"
#include "TLV/TLV_Error.h"

namespace {

using namespace projectfile;
using converter::createProgressor;
using ::testing::_;

// Stage, event and level arguments cannot be swapped with each other or with
// plain numbers.
static_assert(!std::is_convertible_v<int, Stage>);
static_assert(!std::is_convertible_v<Stage, std::uint32_t>);
static_assert(!std::is_convertible_v<Event, Level>);
static_assert(!std::is_invocable_v<decltype(&converter::printStage), std::uint32_t, Stage>);
static_assert(!std::is_invocable_v<decltype(&converter::printStageText), std::string, std::uint32_t, Stage>);
// Here the function type is spelled out, and the call passes Level and Event in exchanged order.
static_assert(!std::is_invocable_v<void (*)(ProgressHandler&, std::uint32_t, Event, Level), ProgressHandler&,
                                   std::uint32_t, Level, Event>);

using progresstest::CapturedOutput;
using progresstest::MockHandler;

TEST(ProgressReporting, LogLineOfAnEventWithoutDevice) {
    auto progressor = createProgressor();
    CapturedOutput out;
    reportLog(*progressor, NoDevice, Event::StartedProjectLoading, Level::Info);
    // NoDevice prints as the largest 32-bit number, and empty texts still keep their separators,
    // so the number of fields stays the same.
    EXPECT_EQ(out.text(), "(#): Log Info : Started Project Loading :  : 4294967295 : 0 : 0 :  :  . \n");
    EXPECT_FALSE(progressor->failed());
}

TEST(ProgressReporting, LogLineCarriesEveryField) {
    CapturedOutput out;
    // The printed order is not the order of the members: level, event and text come first, and
    // only then the device number 2.
    converter::printLog(LogEntry{2, Event::ParameterValueInvalid, Level::Error, "speed", 1234, 0, "old", "new"});
    EXPECT_EQ(out.text(),
              "(#): Log Error : Parameter value invalid, resetting to default : speed : 2 : 1234 : 0 : old : new . \n");
}

TEST(ProgressReporting, StageLines) {
    auto progressor = createProgressor();
    CapturedOutput out;
    progressor->reportStage(Stage::OpeningFileFailed, 0);
    progressor->reportStage(Stage::DeviceNotSaved, 7, "drive");
    converter::printStage(Stage::OutOfMemory, 4294967295u);
    converter::printStageText(Stage::DeviceNotLoadedMissingFiles, 1, "KX-807");
    EXPECT_EQ(out.text(),
              "(*): Opening File Failed : 0 . \n"
              "(*): Device Not Saved : 7 : drive . \n"
              "(*): Out of memory : 4294967295 . \n"
              "(*): Device Not Loaded - installation misses necessary files. : 1 : KX-807 . \n");
}

TEST(ProgressReporting, OnlyFailingStagesSetTheFlag) {
    CapturedOutput out;
    // Runs through all stage numbers from 0 to 37, the last one. Both forms of reportStage must
    // agree on which stages count as failures.
    for (int i = 0; i <= 37; ++i) {
        const auto stage = static_cast<Stage>(i);
        const bool failing = i == 3 || i == 5 || i == 10 || i == 12 || i == 20;
        auto plain = createProgressor();
        plain->reportStage(stage, 0);
        EXPECT_EQ(plain->failed(), failing) << i;
        auto withText = createProgressor();
        withText->reportStage(stage, 1, "x");
        EXPECT_EQ(withText->failed(), failing) << i;
        // Log events and the free printers never touch it.
        reportLog(*plain, 0, Event::FailedToSaveProject, Level::Error);
        converter::printStage(Stage::SavingFailed, 0);
        converter::printStageText(Stage::LoadingFailed, 0, "x");
        EXPECT_EQ(plain->failed(), failing) << i;
    }
    auto progressor = createProgressor();
    progressor->reportStage(Stage::SavingFailed, 0);
    // The flag is sticky: a later success does not clear it.
    progressor->reportStage(Stage::ProjectSaved, 0);
    EXPECT_TRUE(progressor->failed());
}

TEST(ProgressReporting, UnusedQueriesOfTheConsoleHandler) {
    auto progressor = createProgressor();
    EXPECT_EQ(progressor->getText(), "");
    EXPECT_EQ(progressor->getLastLogEntry(), LogEntry{});
}

TEST(ProgressReporting, NamesEndWithTheirTables) {
    EXPECT_STREQ(stageName(Stage::OutOfMemory), "Out of memory");
    // Checking the last name together with its number catches an entry added to or lost from
    // either the enumeration or the name table.
    EXPECT_EQ(static_cast<int>(Stage::OutOfMemory), 37);
    EXPECT_STREQ(eventName(Event::MissingPlx804Database), "Missing PLX804 database");
    EXPECT_EQ(static_cast<int>(Event::MissingPlx804Database), 50);
    EXPECT_EQ(static_cast<int>(Event::ParameterValueInvalid), 43);
    EXPECT_STREQ(levelName(Level::Error), "Log Error");
    // Indices read back from foreign lines print with an empty name.
    EXPECT_STREQ(stageName(static_cast<Stage>(38)), "");
    // 51 is one past the last event, and -1 below tests the lower bound, so the lookup has to
    // check both ends.
    EXPECT_STREQ(eventName(static_cast<Event>(51)), "");
    EXPECT_STREQ(levelName(static_cast<Level>(-1)), "");
}

TEST(ProgressReporting, LineBreaksInTextsCannotForgeLines) {
    // The text holds a complete failure line of its own. If its line break got through, a reader
    // would take it for a real stage.
    const std::string forged = "x\r\n(*): Loading Failed : 0 . \n";
    CapturedOutput out;
    converter::printStageText(Stage::LoadingDevice, 1, forged);
    converter::printLog(LogEntry{0, Event::Invalid, Level::Info, forged, 0, 0, forged, forged});
    const std::string text = out.text();
    // One line break for each of the two print calls and none from the texts.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // CR and LF each become one blank, which gives the two blanks after the x. The final LF also
    // turns into a blank, in front of the real terminator.
    EXPECT_EQ(text.substr(0, text.find('\n')), "(*): Loading Device : 1 : x  (*): Loading Failed : 0 .   . ");

    auto handler = std::make_shared<MockHandler>();
    EXPECT_CALL(*handler, reportStage(Stage::LoadingFailed, _)).Times(0);
    EXPECT_CALL(*handler, reportStage(Stage::LoadingFailed, _, _)).Times(0);
    // The reader cuts the text at the first " . ", which here comes from the forged part. The text
    // read back is shorter than the printed one, but it stays a text.
    EXPECT_CALL(*handler, reportStage(Stage::LoadingDevice, 1u, "x  (*): Loading Failed : 0")).Times(1);
    EXPECT_CALL(*handler, log(_)).Times(1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        converter::dispatchProgressLine(line, handler);
    }
}

// A folder name from a received project ("Skipping Folder") or any other
// text cannot drive the terminal: controls become blanks, bytes that are no
// UTF-8 are shown as \xNN.
TEST(ProgressReporting, TerminalControlsInTextsAreBlanked) {
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // breaks, "\x1b" would swallow the c and "\x9b" the 1.
    const std::string text = "a\x1b[2J\x1b" "c\x07\x7f\xc2\x9b" "1m\xff\xc3\xbc";
    // The three blanks after the c stand for BEL, DEL and the two-byte character C2 9B, which is a
    // single control. The byte FF becomes four visible characters, while the valid pair C3 BC is
    // kept.
    const std::string shown = "a [2J c   1m\\xFF\xc3\xbc";
    CapturedOutput out;
    converter::printStageText(Stage::LoadingDevice, 1, text);
    converter::printLog(LogEntry{0, Event::SkippingFolder, Level::Info, text, 0, 0, text, text});
    EXPECT_EQ(out.text(), "(*): Loading Device : 1 : " + shown + " . \n(#): Log Info : Skipping Folder : " + shown +
                              " : 0 : 0 : 0 : " + shown + " : " + shown + " . \n");
}

TEST(ProgressReporting, ExceptionsBecomeStages) {
    struct Case {
        std::function<void()> raise;
        int stage;  // -1: nothing reported
    };
    // In the cases listed, the code of a tlv::Error plus 26 gives the stage: 1 leads to 27 and 7
    // to 33. Running out of memory has its own stage, and other exceptions report nothing.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, 37},
        {[] { throw tlv::Error("x", 1, "f(1)"); }, 27},
        {[] { throw tlv::Error("x", 2, "f(1)"); }, 28},
        {[] { throw tlv::Error("x", 4, "f(1)"); }, 30},
        {[] { throw tlv::Error("x", 6, "f(1)"); }, 32},
        {[] { throw tlv::Error("x", 7, "f(1)"); }, 33},
        {[] { throw std::runtime_error("x"); }, -1},
        {[] { throw std::range_error("x"); }, -1},
        {[] { throw 42; }, -1},
    };
    for (const Case& c : cases) {
        MockHandler handler;
        if (c.stage >= 0) {
            EXPECT_CALL(handler, reportStage(static_cast<Stage>(c.stage), 0u)).Times(1);
        } else {
            EXPECT_CALL(handler, reportStage(_, _)).Times(0);
        }
        EXPECT_CALL(handler, reportStage(_, _, _)).Times(0);
        try {
            c.raise();
        } catch (...) {
            // The function is not handed the exception, so it has to be called while one is being
            // handled. It must also not let that exception out again.
            EXPECT_NO_THROW(reportException(handler));
        }
        ::testing::Mock::VerifyAndClearExpectations(&handler);
    }
    // Outside a handler there is nothing to report.
    MockHandler idle;
    EXPECT_CALL(idle, reportStage(_, _)).Times(0);
    reportException(idle);
}

TEST(ProgressReporting, DispatchTurnsStageLinesIntoCalls) {
    auto handler = std::make_shared<MockHandler>();
    {
        ::testing::InSequence order;
        // An expectation is met by exactly one call, and gMock fails a call that matches none. The
        // eleven lines below may therefore lead to these three calls only, in this order.
        EXPECT_CALL(*handler, reportStage(Stage::LoadingDevice, 3u, "drive"));
        EXPECT_CALL(*handler, reportStage(Stage::OpeningFileFailed, 0u));
        EXPECT_CALL(*handler, reportStage(Stage::FileRevisionIs, 4294967295u));
    }
    const char* const lines[] = {
        "(*): Loading Device : 3 : drive . ",
        "(*): Loaded : 0 . ",
        "(*): Project Saved : 1 : x . ",
        "(*): Opening File Failed : 0 . ",
        "(*): Not A Stage : 0 . ",
        "(*): File Revision Is : 4294967295 . ",
        "(*): Opening File Failed : 0",       // no terminator
        "(*): Opening File Failed . ",        // no separator
        " (*): Opening File Failed : 0 . ",   // prefix not at the start
        "Opening File Failed : 0 . ",
        "",
    };
    for (const char* line : lines) {
        converter::dispatchProgressLine(line, handler);
    }
    // Without a handler even a valid line must pass without effect.
    converter::dispatchProgressLine("(*): Opening File Failed : 0 . ", nullptr);
}

TEST(ProgressReporting, DispatchReadsBackPrintedLogLines) {
    // The entries cover the extremes: the largest device and number values, empty texts, and texts
    // that look like numbers.
    const LogEntry entries[] = {
        {NoDevice, Event::StartedProjectLoading, Level::Info, "", 0, 0, "", ""},
        {2, Event::ParameterValueInvalid, Level::Error, "speed", 1234, 0, "0.5", "1.5"},
        {7, Event::DeviceNotLoadedMissingFiles, Level::Warning, "KX-807", 4294967295u, 9, "a", ""},
    };
    for (const LogEntry& entry : entries) {
        CapturedOutput out;
        converter::printLog(entry);
        std::string line = out.text();
        // The reader expects a line without its line break, as std::getline delivers it.
        line.pop_back();

        auto handler = std::make_shared<MockHandler>();
        EXPECT_CALL(*handler, log(entry));
        converter::dispatchProgressLine(line, handler);
    }
}

TEST(ProgressReporting, DispatchOfForeignOrBrokenLogLines) {
    auto handler = std::make_shared<MockHandler>();
    // Unknown names become the index one past the last known one, 51 for events and 4 for levels,
    // and the rest of the line is still used. The number -1 wraps to 0xFFFFFFFF, and "12abc" is
    // read up to its first letter as 12.
    LogEntry unknownNames{5, static_cast<Event>(51), static_cast<Level>(4), "t", 0xFFFFFFFFu, 12, "u", "v"};
    EXPECT_CALL(*handler, log(unknownNames));
    converter::dispatchProgressLine("(#): Log Loud : Something : t : 5 : -1 : 12abc : u : v . ", handler);
    // A missing separator or terminator drops the line.
    converter::dispatchProgressLine("(#): Log Info : Invalid : t : 5 : 0 : 0 : u . ", handler);
    // The single expected call was used up by the first line, so a call for either of these two
    // would fail the test.
    converter::dispatchProgressLine("(#): Log Info : Invalid : t : 5 : 0 : 0 : u : v", handler);
}

}  // namespace
