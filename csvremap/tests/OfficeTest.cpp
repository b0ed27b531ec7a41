// The converter against a real office: the program end to end, and the
// backend's own answers.

#include "csvremap/OfficeApplication.h"
#include "platform/Folders.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ReadmeCommands.h"
#include "testsupport/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace csvremap {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

using ::testing_support::ChildProcess;
using ::testing_support::Exit;

// A program in a process group of its own with standard output in a file,
// standard error dropped and the environment changed as given (nullopt
// unsets).
::testing_support::Command processCommand(const std::vector<std::string>& arguments, const fs::path& outputFile,
                                          const std::map<std::string, std::optional<std::string>>& environment = {}) {
    ::testing_support::Command command(arguments);
    command.environment = environment;
    command.out = ::testing_support::Sink::toFile(outputFile);
    command.err = ::testing_support::Sink::null();
    command.bound = std::chrono::seconds(240);
    return command;
}

// A run that does not end in time fails the test.
Exit awaitProcess(ChildProcess& process) {
    Exit exit = process.wait();
    EXPECT_FALSE(exit.stopped) << "the program did not end in time";
    return exit;
}

Exit runProcess(const std::vector<std::string>& arguments, const fs::path& outputFile) {
    ChildProcess process(processCommand(arguments, outputFile));
    return awaitProcess(process);
}

// Processes whose command line holds the text.
std::vector<std::string> processesWith(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string commandLine = readFile(entry.path() / "cmdline");
        if (commandLine.find(text) != std::string::npos) {
            found.push_back(name + ": " + commandLine);
        }
    }
    return found;
}

std::string officeProgram() { return (fs::path(KV_OFFICE_PROGRAM_DIR) / "soffice").string(); }

// The conversion workbooks are kept as flat ODF text and stored as .xls
// through the office once for all tests.
class Office : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new ::testing_support::TempFolder();
        const fs::path& dir = fixtures_->path();
        std::string data = KV_TEST_DATA_DIR;
        Exit converted = runProcess(
            {officeProgram(), "--headless", "--norestore", "--nologo", "--nodefault",
             "-env:UserInstallation=file://" + (dir / "profile").string(), "--convert-to", "xls", "--outdir",
             dir.string(), data + "/table.fods", data + "/noheader.fods"},
            dir / "convert.log");
        ASSERT_EQ(converted.code, 0) << converted.out;
    }

    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(fs::exists(fixtures_->path() / "table.xls"));
        fs::copy_file(fixtures_->path() / "table.xls", folder.path() / "table.xls");
        fs::copy_file(fixtures_->path() / "noheader.xls", folder.path() / "noheader.xls");
        fs::create_directory(temp);
    }

    // csvremap with its private temporary folder below the test's folder.
    ::testing_support::Command converter(const std::vector<std::string>& arguments,
                                         std::map<std::string, std::optional<std::string>> environment = {}) {
        std::vector<std::string> argv = {KV_CSVREMAP_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        environment["TMPDIR"] = temp.string();
        return processCommand(argv, folder.path() / "stdout.txt", environment);
    }

    Exit runConverter(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::optional<std::string>>& environment = {}) {
        ChildProcess process(converter(arguments, environment));
        return awaitProcess(process);
    }

    // The profile folders below the private temporary folder, read again
    // when one vanishes while it is read.
    std::vector<std::string> profiles() const {
        for (;;) {
            std::vector<std::string> found;
            std::error_code ec;
            for (fs::recursive_directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().filename().string().rfind("csvremap-", 0) == 0) {
                    found.push_back(it->path().string());
                    it.disable_recursion_pending();
                }
            }
            if (!ec) {
                return found;
            }
        }
    }

    // Gives whatever cleans up after a run that did not end by itself the
    // bound to do so, then expects no traces.
    void expectNoTracesWithin(const Exit& run, std::chrono::seconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline &&
               (!processesWith("csvremap-" + std::to_string(run.pid) + "-").empty() || !profiles().empty())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        expectNoTraces(run);
    }

    // Nothing of the run stays: no office process, no profile, no lock file.
    void expectNoTraces(const Exit& run) {
        EXPECT_THAT(processesWith("csvremap-" + std::to_string(run.pid) + "-"), ::testing::IsEmpty());
        EXPECT_THAT(profiles(), ::testing::IsEmpty());
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".~lock", 0), std::string::npos) << entry.path();
        }
    }

    static inline ::testing_support::TempFolder* fixtures_ = nullptr;
    ::testing_support::TempFolder folder;
    fs::path temp = folder.path() / "tmp";
};

TEST_F(Office, ConvertsThroughTheWorkbooksFormulas) {
    fs::path input = folder.path() / "in.csv";
    fs::path table = folder.path() / "table.xls";
    writeFile(input, "P100;21\r\nP101;5\r\nP102;=1+1\r\n");
    std::string before = readFile(table);

    Exit run = runConverter({"/i:" + input.string(), "/t:" + table.string()});

    const std::string outputText = "Q1;42\r\nQ2;105\r\nQ3;=1+1\r\n";
    EXPECT_EQ(run.code, 0) << run.out;
    fs::path output = folder.path() / "in_out.csv";
    EXPECT_EQ(run.out, outputText + "\r\nOutput file created: " + output.string() + "\r\n");
    EXPECT_EQ(readFile(output), outputText);
    EXPECT_EQ(readFile(table), before);
    expectNoTraces(run);
}

// The office's texts of numbers follow one fixed locale, whatever the
// caller's LANG or LC_ALL: a fraction comes out with ".", as the input
// takes it, never "," or the Arabic decimal separator.
TEST_F(Office, OutputIsTheSameUnderEveryLocale) {
    const fs::path input = folder.path() / "in.csv";
    const fs::path table = folder.path() / "table.xls";
    const fs::path output = folder.path() / "in_out.csv";
    writeFile(input, "P100;0.78125\r\nP101;5\r\n");
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8", "ar_SA.UTF-8", "fa_IR.UTF-8"}) {
        SCOPED_TRACE(locale);
        Exit run = runConverter({"/i:" + input.string(), "/t:" + table.string()},
                                {{"LC_ALL", locale}, {"LANG", locale}, {"LC_NUMERIC", locale}});
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_EQ(readFile(output), "Q1;1.5625\r\nQ2;105\r\nQ3;\r\n");
        expectNoTraces(run);
    }
}

// README's example, as a user runs it from the repository root.
TEST_F(Office, ReadmeExampleRunsAsWritten) {
    const fs::path root = folder.path() / "clone";
    const fs::path example = root / "csvremap" / "example";
    fs::create_directories(example);
    fs::copy(::testing_support::sourceFolder() / "csvremap" / "example", example);
    const std::string workbook = readFile(example / "conversion.fods");
    const std::vector<std::string> commands = ::testing_support::readmeCommands("### csvremap");
    ASSERT_EQ(commands.size(), 1u);

    const ::testing_support::ShellRun run = ::testing_support::runAsUser(
        commands, root, {{"csvremap", KV_CSVREMAP_PROGRAM}}, {"TMPDIR=" + temp.string()}, std::chrono::seconds(240));
    ASSERT_FALSE(run.stopped) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string converted = "M1.01;125\r\nM1.02;1450\r\nR2.01;3500\r\nR2.02;3500\r\nS3.10;8000\r\nC1.00;SVC\r\n";
    EXPECT_THAT(run.output, HasSubstr(converted));
    EXPECT_EQ(readFile(example / "parameters_out.csv"), converted);
    EXPECT_EQ(readFile(example / "conversion.fods"), workbook);
    EXPECT_FALSE(fs::exists(example / ".~lock.conversion.fods#"));
}

// README's example as an editor may save it: with a byte-order mark and a
// lone CR at the end. The first and the last value still count.
TEST_F(Office, AMarkAndALoneCrAtTheEndConvertAsThePlainFile) {
    const fs::path example = ::testing_support::sourceFolder() / "csvremap" / "example";
    const fs::path input = folder.path() / "parameters.csv";
    const fs::path workbook = folder.path() / "conversion.fods";
    fs::copy_file(example / "conversion.fods", workbook);
    std::string content = readFile(example / "parameters.csv");
    ASSERT_EQ(content.substr(content.size() - 2), "\r\n");
    content.pop_back();
    writeFile(input, "\xEF\xBB\xBF" + content);

    Exit run = runConverter({"/i:" + input.string(), "/t:" + workbook.string()});

    const std::string converted = "M1.01;125\r\nM1.02;1450\r\nR2.01;3500\r\nR2.02;3500\r\nS3.10;8000\r\nC1.00;SVC\r\n";
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out,
              converted + "\r\nOutput file created: " + (folder.path() / "parameters_out.csv").string() + "\r\n");
    EXPECT_EQ(readFile(folder.path() / "parameters_out.csv"), converted);
    expectNoTraces(run);
}

// The printed table is the run's only answer with /s:"": a standard output
// that does not take it fails the run with a line on standard error.
TEST_F(Office, OutputThatIsNotTakenFailsTheRun) {
    fs::path input = folder.path() / "in.csv";
    writeFile(input, "P100;21\r\nP101;5\r\n");
    ::testing_support::Command command = converter({"/i:" + input.string(),
                                                    "/t:" + (folder.path() / "table.xls").string(), "/s:\"\""});
    command.arguments.insert(command.arguments.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
    command.err = ::testing_support::Sink::toFile(folder.path() / "stderr.txt");
    ChildProcess process(command);
    Exit run = awaitProcess(process);
    EXPECT_EQ(run.code, 255);
    EXPECT_EQ(readFile(folder.path() / "stderr.txt"),
              "Standard output could not be written (No space left on device): the printed lines are lost. Send the "
              "output to a file or program that takes all of it.\n");
    expectNoTraces(run);
}

// Also: a lock file left beside the workbook by a crashed office does not
// stop the load.
TEST_F(Office, FailingRunEndsTheOffice) {
    fs::path input = folder.path() / "in.csv";
    writeFile(input, "P100;21\r\n");
    fs::path staleLock = folder.path() / ".~lock.noheader.xls#";
    writeFile(staleLock, "someone,host,host,01.01.2026 10:00,file:///home/someone/.config/office;\n");
    Exit run = runConverter({"/i:" + input.string(), "/t:" + (folder.path() / "noheader.xls").string()});
    EXPECT_EQ(run.code, 255);
    EXPECT_THAT(run.out, HasSubstr("Cannot find the beginning of Table. Column 8"));
    EXPECT_THAT(run.out, HasSubstr("Error converting values\r\n"));
    EXPECT_FALSE(fs::exists(folder.path() / "in_out.csv"));
    fs::remove(staleLock);
    expectNoTraces(run);
}

TEST_F(Office, VisibleNeedsADisplay) {
    fs::path input = folder.path() / "in.csv";
    writeFile(input, "P100;21\r\n");
    Exit run = runConverter({"/i:" + input.string(), "/t:" + (folder.path() / "table.xls").string(), "/v"},
                                {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.code, 255);
    EXPECT_THAT(run.out, HasSubstr("- Error code: 429 [0x1AD]\r\n"
                                      "- Description: Cannot show a spreadsheet without a display\r\n"));
    EXPECT_FALSE(fs::exists(folder.path() / "in_out.csv"));
    expectNoTraces(run);
}

// A display alone is not enough: an office without its GUI would run
// invisibly and stay behind.
TEST_F(Office, VisibleNeedsAnOfficeThatCanBeShown) {
    fs::path input = folder.path() / "in.csv";
    writeFile(input, "P100;21\r\n");
    Exit run = runConverter({"/i:" + input.string(), "/t:" + (folder.path() / "table.xls").string(), "/v"},
                                {{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.code, 255);
    EXPECT_THAT(run.out, HasSubstr("- Error code: 429 [0x1AD]\r\n"));
    expectNoTraces(run);
}

// A value far beyond what a cell holds, and far beyond what a recursive
// pattern match can take, ends the run with a message.
TEST_F(Office, AMillionDigitValueEndsTheRunWithAMessage) {
    fs::path input = folder.path() / "in.csv";
    writeFile(input, "P100;21\r\nP101;" + std::string(1'000'000, '7') + "\r\n");
    Exit run = runConverter({"/i:" + input.string(), "/t:" + (folder.path() / "table.xls").string()});
    EXPECT_EQ(run.code, 255) << "signal " << run.signal;
    EXPECT_EQ(run.out, "Line 2 is too long: an ID or a value holds at most 32767 characters\r\n");
    EXPECT_FALSE(fs::exists(folder.path() / "in_out.csv"));
    expectNoTraces(run);
}

// However the program ends, by a signal from outside or a fault of its own
// (a SIGSEGV sent from here stands for one), even by SIGKILL, its office
// is ended and the profile removed.
TEST_F(Office, ASignalMidRunEndsTheOfficeAndRemovesItsProfile) {
    fs::path input = folder.path() / "in.csv";
    std::string lines;
    for (int i = 0; i < 50'000; ++i) {
        lines += "P100;" + std::to_string(i) + "\r\n";
    }
    writeFile(input, lines);
    for (int number : {SIGINT, SIGTERM, SIGSEGV, SIGKILL}) {
        SCOPED_TRACE(strsignal(number));
        ChildProcess running(converter({"/i:" + input.string(), "/t:" + (folder.path() / "table.xls").string()}));
        // Mid-run: the office proper is up.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto officeUp = [&] {
            for (const std::string& process : processesWith("csvremap-" + std::to_string(running.pid()) + "-")) {
                if (process.find("soffice.bin") != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        while (!officeUp() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(officeUp());
        EXPECT_THAT(profiles(), ::testing::SizeIs(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        running.signal(number);
        const Exit run = awaitProcess(running);
        EXPECT_EQ(run.signal, number) << "exit code " << run.code;
        expectNoTracesWithin(run, std::chrono::seconds(15));
        EXPECT_FALSE(fs::exists(folder.path() / "in_out.csv"));
    }
}

// The backend in this process: the cell kinds, text never becoming a
// formula, and its refusals.
TEST_F(Office, BackendCellsAndRefusals) {
    platform::setTempDirectoryOverride(temp);
    {
        std::unique_ptr<ISpreadsheetApplication> office = startOffice(false);
        auto refusal = [](auto&& call) {
            try {
                call();
            } catch (const AutomationError& error) {
                EXPECT_EQ(error.source(), OfficeSource);
                return error.number();
            }
            return 0;
        };
        EXPECT_EQ(refusal([&] { office->cellValue(1, 1); }), errors::Refused);  // no workbook yet
        EXPECT_EQ(refusal([&] { office->openWorkbook(folder.path().string()); }), errors::Refused);
        EXPECT_EQ(refusal([&] { office->openWorkbook((folder.path() / "none.xls").string()); }), errors::Refused);

        office->openWorkbook((folder.path() / "table.xls").string());
        EXPECT_EQ(office->cellText(2, 1), "P100");
        EXPECT_EQ(office->cellValue(1, 8), CellValue());
        EXPECT_EQ(office->cellValue(5, 8), CellValue(std::string("Par.")));
        EXPECT_EQ(office->cellValue(8, 10), CellValue());  // a formula giving ""

        office->setCellValue(3, 7, CellValue(2.5));
        office->setCellValue(4, 7, CellValue(std::string("=1+1")));
        EXPECT_EQ(office->cellValue(7, 10), CellValue(102.5));
        EXPECT_EQ(office->cellText(7, 10), "102.5");
        EXPECT_EQ(office->cellValue(4, 7), CellValue(std::string("=1+1")));
        EXPECT_EQ(office->cellText(8, 10), "=1+1");

        EXPECT_EQ(refusal([&] { office->setCellValue(0, 7, CellValue(5.0)); }), errors::Refused);
        EXPECT_EQ(refusal([&] { office->cellText(2000000, 1); }), errors::Refused);
        EXPECT_EQ(refusal([&] { office->setVisible(true); }), errors::Refused);  // headless
        office->quit();
        office->quit();
    }
    platform::setTempDirectoryOverride(std::nullopt);
    EXPECT_FALSE(fs::exists(folder.path() / ".~lock.table.xls#"));
}

}  // namespace
}  // namespace csvremap
