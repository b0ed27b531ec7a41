/*
 * Runs the built projshell program as a child process and compares its output lines, exit code and
 * files with what a user should get. With arguments the program runs them as commands; without any
 * it reads commands from standard input at a prompt. Expected texts and arguments write the test's
 * own folder as "T/", which expand turns into the real path. The tests go from command parsing
 * over signals to opening, saving and archiving, where files made by one run are read back by
 * another.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "projshell/tests/ProgramRun.h"
#include "projshell/tests/ProgramTestSupport.h"
#include "testsupport/ReadmeCommands.h"
#include "testsupport/TestSupport.h"

using kv_test::commandList;
using kv_test::ProgramResult;
using kv_test::runProgram;
using testing::ElementsAreArray;
using kv_test::operator+;
using Lines = std::vector<std::string>;
using testing::HasSubstr;

namespace {

// Shared by the prompt tests. The next two texts enclose the quoted line that was not run, giving
// one output line.
const std::string Greeting = "Hello! Working with you in interactive mode.";
const std::string NotRun = "Not run, the input ended before the line did: ";
const std::string NotRunHint = ". End each command with Enter (in a script, end its last line with a line break).";

// Kept as separate lines because the prompt puts "0>" in front of the first one, and because the
// signal tests count its bytes and repeat it in order.
const std::vector<std::string> OpenHelp{"Command: -open Parameters: 1", "Opens specific Tessel project file.",
                                        "Detects the version of file from file.", "Parameter: Full path filename."};

// One run in argument mode. The lines are the whole of standard output, in order, so an extra line
// fails the case as much as a lacking one.
struct ArgumentCase {
    std::vector<std::string> arguments;
    std::vector<std::string> out;
    int exitCode;
};

// Prepares one file or folder for each way an open or a revision query can turn out, so that a
// case only has to name it.
class ArgumentMode : public testing::Test {
protected:
    void SetUp() override {
        // Eight bytes are enough for -revision, which exits with 76 for this file; no case here
        // opens it as a project. The five bytes of short.tsl further down end too early for the
        // format probe, which then throws.
        testing_support::writeBytes(folder.path("rev76.tsl"), {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
        testing_support::writeText(folder.path("plain.txt"), "not a project file at all");
        testing_support::writeBytes(folder.path("short.tsl"), {0x01, 0x00, 0x00, 0x01, 0x00});
        std::filesystem::create_directory(folder.path("folder.tsl"));
    }
    kv_test::TestFolder folder;
};

TEST_F(ArgumentMode, CommandsGiveTheirLinesAndExitCodes) {
    // An argument that belongs to a command is not run as one: in "-help -quit -version" the word
    // -quit is what help is asked about, so the run goes on to -version and ends with 255, while
    // "-quit -version" stops at once with 0. Revision texts are turned into numbers before the
    // range check, so "abc" is refused as 0 and 99999999999 as 2147483647. In the last row the
    // string literals are split because a hex escape would otherwise swallow the "c" or "0" that
    // follows it.
    const std::vector<ArgumentCase> cases{
        {{"-help"}, commandList(), 0},
        {{"-help", "-open"}, OpenHelp, 0},
        {{"-help", "open"}, std::vector<std::string>{"No help for a command like \"open\"."} + commandList(), 254},
        {{"-bogus"}, std::vector<std::string>{"Unknown command: \"-bogus\""} + commandList(), 248},
        {{"-version"}, {"Unimplemented."}, 255},
        {{"-quit", "-version"}, {"Bye."}, 0},
        {{"-help", "-quit", "-version"}, {"Command: -quit Parameters: 0", "Quits application with return value 0.",
                                         "No parameters.", "Unimplemented."}, 255},
        {{"-save_version", "9", "T/x.tsl"}, {"Unusual revision number: 9 Can not save."}, 254},
        {{"-save_version", "89", "T/x.tsl"}, {"Unusual revision number: 89 Can not save."}, 254},
        {{"-save_version", "abc", "T/x.tsl"}, {"Unusual revision number: 0 Can not save."}, 254},
        {{"-save_version", "99999999999", "T/x.tsl"}, {"Unusual revision number: 2147483647 Can not save."}, 254},
        {{"-save_version", "80"}, {"-save_version needs revision and a file name where to save as arguments."}, 254},
        {{"-archive", "78", "T/a"}, {"Unusual revision number: 78 Can not archive."}, 254},
        {{"-archive", "9", "T/a"}, {"Unusual revision number: 9 Can not archive."}, 254},
        {{"-archive", "77"}, {"-archive needs a file name where to archive as argument."}, 254},
        {{"-open"}, {"-open needs project file name as argument."}, 254},
        {{"-save"}, {"-save needs a file name where to save as argument."}, 254},
        {{"-revision"}, {"-revision needs project file name as argument."}, 254},
        {{"-difference", "T/a", "T/b"}, {"Invalid arguments of -difference. See -help \"difference\"."}, 254},
        {{"-revision", "T/missing.tsl"},
         {"Exception loading project file \"T/missing.tsl\"!", "Failed to open file for checking TLV document revision."},
         246},
        // A file that cannot be opened throws where the open probes it; a
        // name that is no project file's, or a file that does not load, fails.
        {{"-open", "T/missing.tsl"},
         {"Caught Exception: Failed to open file at bool isValidFormat( const std::wstring& filePath )"},
         252},
        {{"-open", "T/folder.tsl"},
         {"Caught Exception: Failed to open file at bool isValidFormat( const std::wstring& filePath )"},
         252},
        {{"-open", "T/short.tsl"},
         {"Caught Exception: Failed to read file at bool isValidFormat( const std::wstring& filePath )"},
         252},
        {{"-open", "T/plain.txt"},
         {"IDS_ERROR_OPEN_PROJECT_INVALID_FILETYPE", "Failed to load project file \"T/plain.txt\"!"},
         246},
        {{"-revision", "T/rev76.tsl"}, {}, 76},
        {{"-revision", "T/plain.txt"}, {}, 0},
        // The second command is never run, so nothing is opened.
        {{"-revision", "T/rev76.tsl", "-open", "T/missing.tsl"}, {}, 76},
        // A name from the command line cannot break the message into lines.
        {{"-revision", "T/two\nlines\r.tsl"},
         {"Exception loading project file \"T/two lines .tsl\"!", "Failed to open file for checking TLV document revision."},
         246},
        {{"-help", "-x\ny"}, std::vector<std::string>{"No help for a command like \"-x y\"."} + commandList(), 254},
        // Nor can it drive the terminal: controls become blanks.
        {{"-help", "-x\x1b[2J\x1b" "c\xc2\x9b" "0m"},
         std::vector<std::string>{"No help for a command like \"-x [2J c 0m\"."} + commandList(), 254},
    };
    for (const ArgumentCase& c : cases) {
        // The expected lines are expanded in the same way below, since messages repeat the path as
        // it was given.
        const std::vector<std::string> arguments = folder.expand(c.arguments);
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProgramResult result = runProgram(arguments);
        EXPECT_THAT(result.out, ElementsAreArray(folder.expand(c.out)));
        // Failures in this table are told on standard output alone; standard error has to stay
        // empty.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
}

// A pipe named as a project file is no file to open, whether a writer holds
// it or not: refused at once, as a folder is.
TEST_F(ArgumentMode, APipeIsRefusedAtOnceAsAFolderIs) {
    const std::string pipe = folder.path("pipe.tsl");
    // With mode 0600 the user may read and write the pipe, so a refusal cannot come from missing
    // rights.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<ArgumentCase> cases{
        {{"-open", "T/pipe.tsl"},
         {"Caught Exception: Failed to open file at bool isValidFormat( const std::wstring& filePath )"},
         252},
        {{"-revision", "T/pipe.tsl"},
         {"Exception loading project file \"T/pipe.tsl\"!", "Failed to open file for checking TLV document revision."},
         246},
    };
    // The two states would hang in different places: without a writer a plain open for reading
    // waits, and with one the open succeeds but a read waits for bytes that never come.
    for (const bool withWriter : {false, true}) {
        // Opened for reading and writing, so that the open does not wait.
        const int writer = withWriter ? ::open(pipe.c_str(), O_RDWR | O_CLOEXEC) : -1;
        // Without a writer the descriptor is -1 by choice; with one, -1 means the pipe could not
        // be opened and the case would prove nothing.
        ASSERT_EQ(writer >= 0, withWriter);
        for (const ArgumentCase& c : cases) {
            const std::vector<std::string> arguments = folder.expand(c.arguments);
            SCOPED_TRACE(testing::PrintToString(arguments) + (withWriter ? " with a writer" : ""));
            // Started as a running program instead of through runProgram because awaitEnd has a
            // time limit, so a hang shows up as a wrong exit code.
            kv_test::RunningProgram program(arguments);
            // A program still waiting after 20 s is killed (-1).
            const ProgramResult result = program.awaitEnd();
            EXPECT_THAT(result.out, ElementsAreArray(folder.expand(c.out)));
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.exitCode, c.exitCode);
        }
        // Closed only after both commands have run, so that each of them meets the pipe with its
        // writer still there.
        if (writer >= 0) {
            ::close(writer);
        }
    }
}

TEST_F(ArgumentMode, EveryHelpTextIsPrintedWhole) {
    const ProgramResult result = runProgram({"-help", "-save_version"});
    const std::vector<std::string> expected{
        "Command: -save_version Parameters: 2",
        "Saves Tessel project file of specified version to specified location.",
        "If there is file already at specified location overwrites it.",
        "Parameter 1: Revision of project file.",
        "   83 = v3.21 | 84 = v3.22",
        "   82 = v3.20 | 81 = v3.19 | 80 = v3.18 | 79 = v3.17 | 77 = v3.16",
        "   76 = v3.15 | 75 = v3.14 | 74 = v3.13 | 73 = v3.12 | 72 = v3.11",
        "   71 = v3.10 | 70 = v3.02 | 66 = v3.00 | 55 = v2.34 | 47 = v2.32",
        "   46 = v2.31 | 45 = v2.30 | 44 = v2.29 | 43 = v2.28 | 42 = v2.27",
        "   41 = v2.26 | 40 = v2.25 | 39 = v2.24",
        "Parameter 2: Full path filename."};
    EXPECT_THAT(result.out, ElementsAreArray(expected));
    // The help of -archive has the same parameter lines as that of -save_version; only the first
    // two lines differ, so the revision table is written once.
    std::vector<std::string> archive = expected;
    archive[0] = "Command: -archive Parameters: 2";
    archive[1] = "Archives Tessel project file of specified version to specified location.";
    EXPECT_THAT(runProgram({"-help", "-archive"}).out, ElementsAreArray(archive));
    EXPECT_THAT(runProgram({"-help", "-revision"}).out,
                ElementsAreArray(Lines{"Command: -revision Parameters: 1",
                                  "Detects the revision of a specific Tessel project file.",
                                  "Outputs the revision as the program exit code.Does not currently work for pre-TLV "
                                  "project files.Parameter: Full path filename."}));
}

// One session at the prompt. The input is given byte for byte, since a missing last line break
// changes the result.
struct PromptCase {
    std::string input;
    std::vector<std::string> out;
    int exitCode;
};

TEST_F(ArgumentMode, PromptReadsLinesUntilTheSessionEnds) {
    // Builds the arguments "1" to "9", each in quotation marks with a blank before it. Nine are
    // accepted and a tenth gives "Too many arguments.", so the two rows using this text hold the
    // limit from both sides.
    std::string nine;
    for (int i = 1; i <= 9; ++i) {
        nine += " \"" + std::to_string(i) + "\"";
    }
    // The number before ">" is the result of the previous command, 0 at the start. Input is not
    // echoed and a prompt has no line break, so the next output continues the prompt's line: two
    // empty lines give "0>0>0>", and a failed command followed by -quit gives "254>Bye.". A failed
    // command does not decide the exit code of the session, which is 0 in those rows.
    const std::vector<PromptCase> cases{
        {"", {Greeting, "0>"}, 0},
        {"\n\n", {Greeting, "0>0>0>"}, 0},
        {"-quit\n-version\n", {Greeting, "0>Bye."}, 0},
        {" -quit\n-quit\n", {Greeting, "0>Start commands with minus sign (-).", "254>Bye."}, 0},
        {"-open\"x\"\n", {Greeting, "0>Unsupported symbol in command '\"'.", "Separate arguments with whitespace.", "254>"}, 0},
        {"-open x\n", {Greeting, "0>Put command arguments inside quotation marks (\").", "254>"}, 0},
        {"-open \"a\"b\n", {Greeting, "0>Unexpected symbol 'b' after arguments.", " Separate arguments with whitespace.", "254>"}, 0},
        {"-open \"x\n", {Greeting, "0>Argument should end with quotation mark (\").", "254>"}, 0},
        {"-quit" + nine + " \"10\"\n", {Greeting, "0>Too many arguments.", "254>"}, 0},
        {"-quit" + nine + "\n", {Greeting, "0>Bye."}, 0},
        {"-help \"-open\"   \n", std::vector<std::string>{Greeting, "0>" + OpenHelp[0]} +
                                     std::vector<std::string>(OpenHelp.begin() + 1, OpenHelp.end()) +
                                     std::vector<std::string>{"0>"}, 0},
        {"-save_version \"9\" \"T/x\"\n", {Greeting, "0>Unusual revision number: 9 Can not save.", "254>"}, 0},
        {"-version\n-bogus\n", std::vector<std::string>{Greeting, "0>Unimplemented.", "255>Unknown command: \"-bogus\""} +
                                  commandList() + std::vector<std::string>{"248>"}, 0},
        // A last line without a line break is not run, and the session says
        // so on a line of its own (at a terminal the typed line has no line
        // break) and fails.
        {"-version", {Greeting, "0>", NotRun + "\"-version\"" + NotRunHint}, 254},
        {"-help \"-open\"\n-save \"T/out.tsl\"",
         std::vector<std::string>{Greeting, "0>" + OpenHelp[0]} +
             std::vector<std::string>(OpenHelp.begin() + 1, OpenHelp.end()) +
             std::vector<std::string>{"0>", NotRun + "\"-save \"T/out.tsl\"\"" + NotRunHint},
         254},
        // A command that stops with 0 ends the session.
        {"-revision \"T/plain.txt\"\n-version\n", {Greeting, "0>"}, 0},
        {"-revision \"T/rev76.tsl\"\n-quit\n", {Greeting, "0>76>Bye."}, 0},
        {"-open \"\"\"\n", {Greeting, "0>Unexpected symbol '\"' after arguments.", " Separate arguments with whitespace.", "254>"}, 0},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.input);
        // An empty argument list is what puts the program into prompt mode; the case's text
        // becomes its standard input.
        const ProgramResult result = runProgram({}, folder.expand(c.input));
        EXPECT_THAT(result.out, ElementsAreArray(folder.expand(c.out)));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
    // The row whose -save line lacks its line break must not have saved anything, whatever it
    // printed.
    EXPECT_FALSE(std::filesystem::exists(folder.path("out.tsl")));
}

// A failed read of standard input ends the session as its end would, and
// is said.
TEST_F(ArgumentMode, APromptWhoseInputCannotBeReadSaysSo) {
    // A folder can be opened as standard input but not read, which gives a true read error instead
    // of an end of input.
    const kv_test::StreamRun run = kv_test::runWithStreams({}, folder.path("folder.tsl"), kv_test::OutputTo::Null);
    EXPECT_EQ(run.err, "Standard input could not be read (Is a directory): the session ends here. Give the commands "
                       "from a terminal, a pipe or a file.\n");
    // Exit code 0, as when the input simply ends; only the line on standard error tells the two
    // apart.
    EXPECT_EQ(run.exitCode, 0);
}

// README's prompt session, as a user runs it from the repository root.
TEST(Readme, ThePromptExampleDescribesOpen) {
    // The commands are taken from the README itself, so a change of its example is tested as it
    // stands. The size check stops the test if the section no longer yields exactly one command.
    const std::vector<std::string> commands = testing_support::readmeCommands("### projshell", 1);
    ASSERT_EQ(commands.size(), 1u);
    testing_support::TempFolder root;
    // The example calls the program by its plain name; the pair at the end maps that name to the
    // program under test. It runs in an empty temporary folder.
    const testing_support::ShellRun run =
        testing_support::runAsUser(commands, root.path(), {{"projshell", KV_PROJSHELL_PROGRAM}});
    // A run that was stopped has no meaningful exit code, so this is checked first and shows the
    // output gathered so far.
    ASSERT_FALSE(run.stopped) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(kv_test::splitLines(run.output),
                ElementsAreArray(std::vector<std::string>{Greeting, "0>" + OpenHelp[0]} +
                                 std::vector<std::string>(OpenHelp.begin() + 1, OpenHelp.end()) +
                                 std::vector<std::string>{"0>Bye."}));
}

TEST(Signals, ControlSignalsAtThePromptEndWithZeroAndFlushedOutput) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        kv_test::RunningProgram program({});
        // Waiting for the prompt makes sure the program has started up and is reading input before
        // a signal reaches it.
        ASSERT_TRUE(program.waitForOutput("0>"));
        // Leaves 255 as the last result, so the exit code 0 below is shown to come from the
        // signal's handling and not from the last command.
        program.write("-version\n");
        ASSERT_TRUE(program.waitForOutput("255>"));
        program.signal(signal);
        // Input stays open: only the signal can end the session.
        const ProgramResult result = program.awaitEnd();
        // The final "255>" has no line break after it, so it only arrives if the output was
        // flushed.
        EXPECT_THAT(result.out, ElementsAreArray(Lines{Greeting, "0>Unimplemented.", "255>"}));
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
}

TEST(Signals, AFaultSignalEndsTheProgramWith245) {
    kv_test::RunningProgram program({});
    ASSERT_TRUE(program.waitForOutput("0>"));
    program.signal(SIGSEGV);
    const ProgramResult result = program.awaitEnd();
    // The message follows the prompt directly, with no line break between. Its text and the code
    // 245 are the ones main hands to installLastResortHandler.
    EXPECT_THAT(result.out, ElementsAreArray(Lines{Greeting, "0>Crashed, exiting."}));
    EXPECT_EQ(result.exitCode, 245);
}

// The state letter of the process: 'S' while it sleeps in a wait that a
// signal breaks.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    // The program's name stands in parentheses and may itself hold blanks or a ")", so the last
    // ")" is the one to look for. In "12 (projshell) S 1" it is at index 13, and the state letter
    // comes two further on, at 15.
    const std::size_t nameEnd = text.rfind(')');
    // A process that is gone, or a line cut short, gives '?', which never passes for a sleeping
    // one.
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() ? text[nameEnd + 2] : '?';
}

// What came out of the pipe and how the process ended. A process killed by a signal has the exit
// code -1 and the signal's number.
struct SignalledRun {
    std::vector<std::string> out;
    testing_support::Exit exit;
};

// The program in argument mode, signalled while it is blocked writing help
// texts into a full pipe nobody reads; the pipe is read to the end after.
SignalledRun signalledWhileWriting(int signal) {
    // Small on purpose: the less the pipe holds, the sooner the program gets stuck in a write.
    constexpr std::size_t PipeCapacity = 4096;
    testing_support::Command command{{KV_PROJSHELL_PROGRAM}};
    // Many times what the pipe holds.
    for (int i = 0; i < 500; ++i) {
        // One help text takes 135 bytes with its line breaks, so 500 of them make 67,500 bytes
        // against the 4096 of the pipe. The program cannot finish before it is signalled.
        command.arguments.insert(command.arguments.end(), {"-help", "-open"});
    }
    command.inputPipe = true;
    command.out = testing_support::Sink::unread(PipeCapacity);
    testing_support::ChildProcess program(command);
    std::size_t helpBytes = 0;
    for (const std::string& line : OpenHelp) {
        // One more byte for the line break, which the strings in OpenHelp do not contain.
        helpBytes += line.size() + 1;
    }
    // Blocked: no room left for a help text, and asleep.
    const auto blocked = [&] {
        // Both halves are needed. A nearly full pipe may still be taking its last write, and a
        // sleeping process may be waiting for something else during start-up. With 135 bytes a
        // text, the first half holds from 3962 unread bytes on.
        return program.unreadOutput() + helpBytes > PipeCapacity && processState(program.pid()) == 'S';
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline keeps a program that never blocks from hanging the test; the check after the
    // loop then fails with the pipe's fill and the process state.
    while (!blocked() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(blocked()) << program.unreadOutput() << " bytes in the pipe, state " << processState(program.pid());
    program.signal(signal);
    SignalledRun run;
    // The pipe is emptied before the wait. In the other order a crash message could find the pipe
    // still full, and the program and the test would wait for each other.
    run.out = kv_test::splitLines(program.readUnread());
    run.exit = program.wait(std::chrono::seconds(20));
    return run;
}

TEST(Signals, AFaultSignalInArgumentModeEndsTheProgramWith245) {
    const SignalledRun run = signalledWhileWriting(SIGSEGV);
    // The help texts the pipe took, then the message on a line of its own.
    ASSERT_GT(run.out.size(), 1u);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i + 1 < run.out.size(); ++i) {
        expected.push_back(OpenHelp[i % OpenHelp.size()]);
    }
    expected.push_back("Crashed, exiting.");
    EXPECT_THAT(run.out, ElementsAreArray(expected));
    EXPECT_EQ(run.exit.code, 245);
}

TEST(Signals, ControlSignalsKeepTheirDefaultEffectInArgumentMode) {
    // At the prompt SIGTERM is a normal end with 0. In argument mode it has to kill the process,
    // so that a caller sees the signal and not a successful run.
    const SignalledRun run = signalledWhileWriting(SIGTERM);
    EXPECT_EQ(run.exit.code, -1);
    EXPECT_EQ(run.exit.signal, SIGTERM);
}

// Opening, saving and archiving through the program.
class DocumentCommands : public testing::Test {
protected:
    // Progress lines come before the answer in these runs, so many tests look at the end only.
    // Asking for more lines than there are gives all of them instead of reaching before the first.
    std::vector<std::string> lastLines(const ProgramResult& result, std::size_t count) {
        const std::size_t n = std::min(count, result.out.size());
        return std::vector<std::string>(result.out.end() - static_cast<std::ptrdiff_t>(n), result.out.end());
    }
    kv_test::TestFolder folder;
};

TEST_F(DocumentCommands, AFileThatIsNoProjectDocumentFailsToOpen) {
    // The extension is right and the probe accepts the file, so it fails only in the TLV reader.
    // That error is caught and reported as a failed load, 246, and not as the 252 of an exception
    // from the probe.
    testing_support::writeBytes(folder.path("bad.tsl"), {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    const ProgramResult result = runProgram({"-open", folder.path("bad.tsl")});
    EXPECT_THAT(result.out, ElementsAreArray(folder.expand(std::vector<std::string>{
                                "(*): Opening File : 0 . ", "(*): Opening File Failed : 0 . ",
                                "Failed to load project file \"T/bad.tsl\"!"})));
    EXPECT_THAT(result.err, HasSubstr("Exception opening file"));
    EXPECT_EQ(result.exitCode, 246);
}

// A file that does not read says why in words: the element it is about, by
// the name the project file gives it.
TEST_F(DocumentCommands, AFileWithATooLongTextSaysWhichElement) {
    // A document holding one password text of 10,002 bytes (5,001 characters).
    std::vector<std::uint8_t> bytes{0x01, 0x00, 0x00, 0x01, 0x1A, 0x27, 0x00, 0x00,
                                    0x03, 0x00, 0x00, 0x07, 0x12, 0x27, 0x00, 0x00};
    // At two bytes a character this is 5,001 characters, one more than the 5000 allowed, so the
    // case sits right at the limit.
    bytes.resize(bytes.size() + 10'002, 0x41);
    testing_support::writeBytes(folder.path("long.tsl"), bytes);
    const ProgramResult result = runProgram({"-open", folder.path("long.tsl")});
    // Compared as a whole, so nothing else may be written to standard error for this file.
    EXPECT_EQ(result.err, "Exception opening file\n\"" + folder.path("long.tsl") +
                              "\" is not loaded: the text of the element \"project password\" is longer than the 5000 "
                              "characters a project file holds (the file is damaged, or was not written by this "
                              "program).\n");
    EXPECT_EQ(result.exitCode, 246);
}

TEST_F(DocumentCommands, SavesAndConvertsBetweenRevisions) {
    const std::string a = folder.path("a.tsl");
    const std::string b = folder.path("b.tsl");
    // No project is opened first: the program saves its empty project, at revision 88 as the next
    // query shows.
    ProgramResult result = runProgram({"-save", a});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(lastLines(result, 1), ElementsAreArray(Lines{"Project file \"" + a + "\" saved successfully."}));
    EXPECT_EQ(runProgram({"-revision", a}).exitCode, 88);

    // Both commands run in one process, so the second saves what the first has loaded. The
    // revision query afterwards is a new run and sees only what is on disk.
    result = runProgram({"-open", a, "-save_version", "76", b});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, testing::Contains("(*): File Revision Is : 88 . "));
    EXPECT_THAT(result.out, testing::Contains("Project file \"" + a + "\" loaded successfully."));
    EXPECT_THAT(lastLines(result, 1), ElementsAreArray(Lines{"Project file \"" + b + "\" saved successfully."}));
    EXPECT_EQ(runProgram({"-revision", b}).exitCode, 76);

    result = runProgram({"-open", b});
    EXPECT_THAT(lastLines(result, 2), ElementsAreArray(Lines{"(*): File Revision Is : 76 . ",
                                                        "Project file \"" + b + "\" loaded successfully."}));
    EXPECT_EQ(result.exitCode, 0);
}

// A Latin-1 name once went to another file (its bytes read as U+FFFD) while
// the named one was reported saved.
TEST_F(DocumentCommands, ANameThatIsNoUtf8TextIsRefusedAndNothingIsWritten) {
    const std::string a = folder.path("a.tsl");
    ASSERT_EQ(runProgram({"-save", a}).exitCode, 0);
    // The byte 0xDC followed by "." is no valid UTF-8 sequence. The file exists beforehand, so a
    // save that went through would destroy the text in it.
    const std::string latin = folder.path("l\xDC.tsl");
    testing_support::writeText(latin, "keep me");
    // Here the backslash is doubled, so messages are expected to show the four characters \xDC in
    // place of the byte.
    const std::string shown = folder.path("l\\xDC.tsl");
    const std::string refusal = "The name \"" + shown + "\" is not UTF-8 text; file names are read as UTF-8 here.";
    struct Case {
        std::vector<std::string> arguments;
        std::string failure;
        int exitCode;
    };
    const std::vector<Case> cases{
        // Each line shows the name as the refusal does.
        {{"-open", a, "-save", latin}, "Failed to save project file \"" + shown + "\"!", 247},
        {{"-open", a, "-save_version", "75", latin}, "Failed to save project file \"" + shown + "\"!", 247},
        {{"-open", a, "-archive", "77", latin}, "Failed to archive project file \"" + shown + "\"!", 247},
        {{"-open", latin}, "Failed to load project file \"" + shown + "\"!", 246},
        {{"-revision", latin}, refusal, 246},
        {{"-difference", a, latin, "10"}, refusal, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ProgramResult result = runProgram(c.arguments);
        // Commands on a project print the refusal and then their own failure line, while -revision
        // and -difference end with the refusal itself. Looking through the last two lines covers
        // both.
        EXPECT_THAT(lastLines(result, 2), testing::Contains(refusal));
        EXPECT_EQ(lastLines(result, 1), Lines{c.failure});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(testing_support::readText(latin), "keep me");
        // This is the name with the bad byte replaced by U+FFFD; a file there would mean the name
        // was converted instead of refused.
        EXPECT_FALSE(std::filesystem::exists(folder.path("l\xEF\xBF\xBD.tsl")));
    }
    // An open makes a relative name absolute: in a folder whose own name is
    // no UTF-8 text it is refused too. A relative save there is written
    // where it is named.
    const std::string inside = folder.path("d\xDC");
    std::filesystem::create_directory(inside);
    std::filesystem::copy_file(a, inside + "/x.tsl");
    // The last argument is the folder the program runs in. The name given is plain ASCII, so a
    // refusal can only come from the folder's part of the absolute path.
    ProgramResult result = runProgram({"-open", "x.tsl"}, {}, {}, inside);
    EXPECT_THAT(result.out, testing::Contains("The name \"" + folder.path("d\\xDC/x.tsl") +
                                              "\" is not UTF-8 text; file names are read as UTF-8 here."));
    EXPECT_EQ(result.exitCode, 246);
    result = runProgram({"-save", "y.tsl"}, {}, {}, inside);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(inside + "/y.tsl"));
}

TEST_F(DocumentCommands, ConvertsToTheOldFormat) {
    const std::string b = folder.path("b.tsl");
    // Revision 76 is still written as TLV and 75 in the old format, so the next run reads one
    // format and writes the other.
    EXPECT_EQ(runProgram({"-save_version", "76", b}).exitCode, 0);
    const std::string old = folder.path("old.tsl");
    EXPECT_EQ(runProgram({"-open", b, "-save_version", "75", old}).exitCode, 0);
    // An old-format file names no revision that -revision reads.
    EXPECT_EQ(runProgram({"-revision", old}).exitCode, 0);
    const ProgramResult result = runProgram({"-open", old});
    // The open does find revision 75 in the old file, although the query above gave 0.
    EXPECT_THAT(lastLines(result, 2), ElementsAreArray(Lines{"(*): File Revision Is : 75 . ",
                                                        "Project file \"" + old + "\" loaded successfully."}));
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(DocumentCommands, AReadOnlyTargetIsLeftAlone) {
    const std::string target = folder.path("ro.tsl");
    testing_support::writeText(target, "keep me");
    ::chmod(target.c_str(), 0444);
    const ProgramResult result = runProgram({"-save", target});
    // Printed before the final failure line, hence the search through all lines.
    EXPECT_THAT(result.out, testing::Contains("IDS_READONLY_FILE"));
    EXPECT_THAT(lastLines(result, 1), ElementsAreArray(Lines{"Failed to save project file \"" + target + "\"!"}));
    EXPECT_EQ(result.exitCode, 247);
    EXPECT_EQ(testing_support::readText(target), "keep me");
}

TEST_F(DocumentCommands, ATargetThatIsNoRegularFileIsLeftAlone) {
    const std::string pipe = folder.path("pipe.tsl");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    // The pipe is tested in every run and the device only where it could be made, so the test
    // still checks something for an ordinary user.
    std::vector<std::string> targets{pipe};
    // A copy of the null device; only a privileged process can make one.
    const std::string device = folder.path("null.tsl");
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        targets.push_back(device);
    }
    for (const std::string& target : targets) {
        // The type is read before and after each command. A save that puts a new file in the
        // target's place would leave a regular file under the name, and lstat looks at the name
        // itself instead of following a link.
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        // One command for each way of writing: the default revision as TLV, 75 in the old format,
        // and an archive.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"-save", target}, {"-save_version", "75", target}, {"-archive", "77", target}}) {
            const ProgramResult result = runProgram(command);
            EXPECT_EQ(result.exitCode, 247) << command[0] << " " << target;
            struct stat after {};
            ASSERT_EQ(::lstat(target.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << command[0] << " " << target;
            // The device number as well, since another character device would have the same type.
            EXPECT_EQ(after.st_rdev, before.st_rdev);
        }
    }
}

// A target that is another user's link in a sticky, world-writable folder
// is not followed, as the kernel would not follow it: each save fails as
// for a target that cannot be written, and the file the link names keeps
// its bytes; the user's own link there is followed. Rows with another
// user's link need root.
TEST_F(DocumentCommands, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    const std::string shared = folder.path("shared");
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    // Set separately because the creation of a folder is subject to the umask and does not set the
    // sticky bit. Without that bit the folder would not be the shared kind the test is about.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string precious = folder.path("precious.tsl");
    const std::string link = shared + "/proj.tsl";
    struct Case {
        std::vector<std::string> command;
        std::string failed;
    };
    const Case cases[] = {
        {{"-save"}, "Failed to save project file"},
        {{"-save_version", "75"}, "Failed to save project file"},
        {{"-archive", "77"}, "Failed to archive project file"},
    };
    // An ordinary user gets only the second round, with a link of their own.
    for (const bool others : {true, false}) {
        if (others && ::geteuid() != 0) {
            continue;  // only a privileged process can give a link to another user
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command[0] + (others ? " through another user's link" : " through the user's own link"));
            // File and link are made afresh for each command, since the rounds with the user's own
            // link overwrite the file.
            testing_support::writeText(precious, "precious bytes");
            std::filesystem::remove(link);
            std::filesystem::create_symlink(precious, link);
            if (others) {
                // lchown changes the owner of the link; chown would follow it and change the file
                // instead.
                ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
            }
            std::vector<std::string> command = c.command;
            command.push_back(link);
            const ProgramResult result = runProgram(command);
            if (others) {
                EXPECT_EQ(result.exitCode, 247);
                EXPECT_THAT(lastLines(result, 1), ElementsAreArray(Lines{c.failed + " \"" + link + "\"!"}));
                EXPECT_EQ(testing_support::readText(precious), "precious bytes");
            } else {
                EXPECT_EQ(result.exitCode, 0);
                // Opening the file by its own name shows that the save went through the link and
                // left a complete project there, also for the archive.
                EXPECT_EQ(runProgram({"-open", precious}).exitCode, 0);
            }
            // In both rounds the link must survive: a save that replaced the link itself would
            // leave a regular file here and the named file untouched.
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            // Only the link may be in the folder, so a temporary file left behind by a failed or
            // finished save is caught.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), std::filesystem::directory_iterator()),
                      1);
        }
    }
}

// The lines are the run's answer: when standard output does not take them
// (a full disk, a reader that stopped early) standard error says so and the
// run fails with 250, unless a command failed already; the commands still
// run, so the saves are written.
TEST_F(DocumentCommands, OutputThatIsNotTakenIsSaidAndFailsTheRun) {
    const std::string a = folder.path("a.tsl");
    ASSERT_EQ(runProgram({"-save", a}).exitCode, 0);
    const std::string b = folder.path("b.tsl");
    const std::string old = folder.path("b75.tsl");
    const std::string commands = folder.path("commands");
    // Standard input for the prompt cases. It has a save in the middle, which must still happen
    // after output has begun to fail.
    testing_support::writeText(commands, "-help\n-open \"" + a + "\"\n-save \"" + b + "\"\n-quit\n");
    using kv_test::OutputTo;
    const std::string full = "No space left on device";
    const std::string gone = "Broken pipe";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        OutputTo output;
        std::string reason;
        std::vector<std::string> written;
        int exitCode;
    };
    // The files listed must be written although the output is lost. An output failure gives 250
    // only when the commands themselves succeeded: -version keeps its 255 and the save into a
    // missing folder its 247.
    const std::vector<Case> cases{
        {{"-help"}, "/dev/null", OutputTo::FullDevice, full, {}, 250},
        {{}, commands, OutputTo::FullDevice, full, {b}, 250},
        {{"-difference", a, a, "10"}, "/dev/null", OutputTo::FullDevice, full, {}, 250},
        {{"-open", a, "-save", b}, "/dev/null", OutputTo::FullDevice, full, {b}, 250},
        {{"-open", a, "-save", b, "-save_version", "75", old}, "/dev/null", OutputTo::ClosedPipe, gone, {b, old}, 250},
        {{}, commands, OutputTo::ClosedPipe, gone, {b}, 250},
        // A failed command keeps its code.
        {{"-version"}, "/dev/null", OutputTo::FullDevice, full, {}, 255},
        {{"-save", folder.path("missing/x.tsl")}, "/dev/null", OutputTo::ClosedPipe, gone, {}, 247},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.output == OutputTo::FullDevice ? " full" : " closed"));
        // Files of the case before would otherwise pass for ones written by this case.
        std::filesystem::remove(b);
        std::filesystem::remove(old);
        const kv_test::StreamRun run = kv_test::runWithStreams(c.arguments, c.input, c.output);
        // Writing to a closed pipe raises SIGPIPE, which would kill the program in the middle of
        // its work; main ignores the signal, so the run must end by itself.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Searched for and not compared whole, because a failing command may add lines of its own
        // to standard error.
        EXPECT_THAT(run.err, HasSubstr("Standard output could not be written (" + c.reason +
                                       "): lines of this run are lost. Send the output to a file or program that "
                                       "takes all of it.\n"));
        for (const std::string& file : c.written) {
            // Opened by a separate run, which shows that the file is complete and not merely
            // present.
            EXPECT_EQ(runProgram({"-open", file}).exitCode, 0) << file;
        }
    }
}

// Names and texts from the command line or from files reach the terminal
// with their controls blanked; the file keeps its name.
TEST_F(DocumentCommands, NamesReachTheConsoleWithoutTerminalControls) {
    // The literal is split after the second \x1b because the "c" would otherwise be read as part
    // of the hex number.
    const std::string controls = "c\x1b[2J\x1b" "c\x07";
    // Each control character turns into one blank and the printable rest of a sequence stays: ESC,
    // "[2J", ESC, "c", BEL becomes " [2J c ".
    const std::string shown = "c [2J c ";
    // No folder of that name exists, so this save fails and the name is shown in the failure line;
    // the second save below shows it in the success line.
    ProgramResult result = runProgram({"-save", folder.path(controls + "/x.tsl")});
    // Checked on the whole output, since progress and error lines may show the name too.
    EXPECT_EQ(result.outText.find('\x1b'), std::string::npos);
    EXPECT_THAT(lastLines(result, 1), ElementsAreArray(Lines{"Failed to save project file \"" +
                                                             folder.path(shown + "/x.tsl") + "\"!"}));
    EXPECT_EQ(result.exitCode, 247);
    const std::string named = folder.path(controls + ".tsl");
    result = runProgram({"-save", named});
    EXPECT_THAT(lastLines(result, 1),
                ElementsAreArray(Lines{"Project file \"" + folder.path(shown + ".tsl") + "\" saved successfully."}));
    EXPECT_EQ(result.exitCode, 0);
    // Only the display is changed: on disk the file has the name with its control characters.
    EXPECT_TRUE(std::filesystem::is_regular_file(named));
}

TEST_F(DocumentCommands, ArchivesAtRevision77) {
    const std::string archive = folder.path("a.tsl");
    // Archives the empty project without an open before it. Revision 77 is accepted, while 78 is
    // refused in the table of argument cases.
    const ProgramResult result = runProgram({"-archive", "77", archive});
    EXPECT_THAT(lastLines(result, 1), ElementsAreArray(Lines{"Project file \"" + archive + "\" archived successfully."}));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(archive));
}

}  // namespace
