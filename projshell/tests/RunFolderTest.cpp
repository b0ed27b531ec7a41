// Runs of the program side by side, and runs that end midway: what one run
// writes into the shared work folder is its own, and what an ended run
// leaves there goes.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/ProductProfile.h"
#include "common/ProjectFileTags.h"
#include "common/State.h"
#include "platform/CompoundFile.h"
#include "platform/Folders.h"
#include "platform/Lzma.h"
#include "platform/Registry.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"
#include "projshell/tests/ProgramRun.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using kv_test::ProgramResult;
using kv_test::RunningProgram;
using kv_test::runProgram;

using Documents = std::vector<std::pair<std::string, std::string>>;

// The name, without a stored "<instance>___" prefix, and the bytes of each
// document a project file embeds, in order.
Documents embeddedDocuments(const std::string& path) {
    const tlv::Document saved(fs::path(path).wstring());
    const auto files = saved.getSubArray(projectfile::USER_FILE_ARRAY);
    Documents documents;
    for (std::uint32_t i = 0; i < files->size(); ++i) {
        const auto record = files->getRecord(i);
        std::wstring name = record->getWString(projectfile::FILE_NAME);
        if (const std::size_t separator = name.find(L"___"); separator != std::wstring::npos) {
            name.erase(0, separator + 3);
        }
        const auto& bytes = record->getBinary(projectfile::FILE_DATA);
        documents.emplace_back(std::string(name.begin(), name.end()), std::string(bytes.begin(), bytes.end()));
    }
    return documents;
}

// The program's runs use a temporary folder (so a work folder) and settings
// of this test alone.
class SeparateRuns : public testing::Test {
protected:
    SeparateRuns() { fs::create_directories(m_tmp); }
    ~SeparateRuns() override { CDrivesExplorerDoc::resetInstance(); }

    std::string path(const std::string& name) const { return m_folder / name; }
    fs::path work() const {
        return fs::path(m_tmp.string()) / ("tessel-" + std::to_string(::geteuid())) / "Korvane Drives" / "Tessel";
    }

    // A project file of the newest revision whose file folder embeds the
    // documents; each project made so stores them under the same names.
    // Linked by a folder's text form, documents are embedded from the work
    // folder: a work folder of the making alone.
    std::string makeProject(const std::string& name, const Documents& documents, int revision = 88) {
        platform::setTempDirectoryOverride(m_folder.path() / "making");
        const fs::path sources = fs::path(GetWorkDirectory()) / name;
        fs::create_directories(sources);
        CFileFolder::setNextInstanceNumber(5);
        CDrivesExplorerDoc::resetInstance();
        CDrivesExplorerDoc* doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
        CState state;
        state << "CFileFolder\t";
        state.writeCString("Docs");
        state << 0 << '\t' << documents.size() << '\t';
        for (const auto& [file, bytes] : documents) {
            testing_support::writeText(sources / file, bytes);
            state.writeCString((sources / file).string());
        }
        CFolderTree& tree = doc->getProject()->folderTree;
        IFolder* folder = tree.findProjectFolder()->createSubfolder(4, "Docs");
        CState text(state.str());
        folder->setState(text, std::locale::classic(), 77, nullptr);
        const std::string project = path(name);
        testing::internal::CaptureStdout();
        const int saved = saveProjectAs(project, *doc, revision);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(saved, 1) << name;
        CDrivesExplorerDoc::resetInstance();
        platform::setTempDirectoryOverride(std::nullopt);
        return project;
    }

    // An old-format project file that carries an update package of the
    // files (name, bytes; type 7 lands in the company folder, type 1 below
    // "Wellspring/KX-807/01.20", type 5 is a parameter DLL, staged but never
    // installed).
    struct Packaged {
        std::string name;
        std::uint32_t type;
        std::string bytes;
    };
    std::string makeCarryingProject(const std::string& name, const std::vector<Packaged>& files) {
        std::vector<std::uint8_t> plain;
        writeUpdString(plain, "filesfromcustomer");
        for (const Packaged& file : files) {
            writeUpdString(plain, file.name);
            writeUpdUnsigned32(plain, 1);
            writeUpdString(plain, "01.20");
            writeUpdUnsigned32(plain, file.type);
            writeUpdBytes(plain, std::vector<std::uint8_t>(file.bytes.begin(), file.bytes.end()));
        }
        std::vector<std::uint8_t> packed;
        EXPECT_TRUE(seven_zip::compress(plain, packed));

        const std::string made = makeProject("made-" + name, {}, 75);
        std::shared_ptr<platform::Storage> saved;
        CFileHelper::openMemoryStorage(saved, made);
        std::shared_ptr<platform::LockBytes> bytes;
        std::shared_ptr<platform::Storage> root;
        CFileHelper::createMemoryStorage(bytes, root);
        EXPECT_EQ(saved->copyTo(*root), platform::S_OK);
        std::shared_ptr<platform::Stream> version;
        if (root->openStream("Version", platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE, version) !=
                platform::S_OK ||
            version->setSize(0) != platform::S_OK) {
            ADD_FAILURE() << "no version stream in " << made;
            return {};
        }
        const std::string text = CFolderTree::makeVersionText(75, false, "", packed);
        std::uint32_t written = 0;
        version->write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
        const std::string project = path(name);
        CFileHelper::saveMemoryStorage(project, bytes);
        return project;
    }

    fs::path company() const { return m_common.path() / "Korvane Drives"; }
    // The files below a common-files folder (this test's, unless given),
    // relative to its company folder, with their bytes.
    std::map<std::string, std::string> installed(std::optional<fs::path> common = std::nullopt) const {
        const fs::path root = common.value_or(m_common.path());
        std::map<std::string, std::string> files;
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_directory()) {
                files[it->path().lexically_relative(root / "Korvane Drives").string()] =
                    testing_support::readText(it->path());
            }
        }
        return files;
    }
    // Everything below the work folder.
    std::vector<std::string> leftInWork() const {
        std::vector<std::string> left;
        std::error_code error;
        for (fs::recursive_directory_iterator it(work(), error), end; !error && it != end; it.increment(error)) {
            left.push_back(it->path().lexically_relative(work()).string());
        }
        return left;
    }

    // Folders an archive or a run keeps its files in ("TSX...", "run-..."),
    // anywhere below the work folder.
    std::vector<std::string> leftFolders() const {
        std::vector<std::string> left;
        std::error_code error;
        for (fs::recursive_directory_iterator it(work(), error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (it->is_directory() && (name.starts_with("TSX") || name.starts_with("run-"))) {
                left.push_back(it->path().lexically_relative(work()).string());
            }
        }
        return left;
    }

    // Waits until a "TSX" folder that was not there before appears in the
    // work folder (true), or until `done` says the step is over (false).
    template <typename Done>
    bool awaitNewTemporaryFolder(const std::vector<std::string>& before, Done&& done) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && !done()) {
            for (const std::string& folder : leftFolders()) {
                if (fs::path(folder).filename().string().starts_with("TSX") &&
                    std::find(before.begin(), before.end(), folder) == before.end()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Waits until an archive is under way (a folder for its project file),
    // or the archive is complete.
    bool awaitArchive(const std::vector<std::string>& before, const std::string& target) const {
        return awaitNewTemporaryFolder(before, [&] { return fs::exists(target); });
    }

    // Documents of random bytes, large enough that an archive or a save
    // takes a while.
    static Documents largeDocuments(const std::vector<std::string>& names, std::size_t size) {
        std::mt19937 random(62);
        Documents documents;
        for (const std::string& name : names) {
            std::string bytes(size, '\0');
            for (char& c : bytes) {
                c = static_cast<char>(random());
            }
            documents.emplace_back(name, std::move(bytes));
        }
        return documents;
    }

    // A prompt of the program, its input kept open; with `locks` false
    // every flock of it is refused, as on a network mount without its lock
    // service.
    static testing_support::Command prompt(testing_support::Sink out, bool locks = true) {
        testing_support::Command command{{KV_PROJSHELL_PROGRAM}};
        command.inputPipe = true;
        command.out = std::move(out);
        if (!locks) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            command.environment["LD_PRELOAD"] = KV_NO_LOCKS_LIBRARY;
            command.environment["ASAN_OPTIONS"] =
                std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
        }
        return command;
    }

    // A program of these arguments (given at its prompt, or on its command
    // line), ended by the signal once `underWay` says that the step to
    // interrupt runs, tried up to five times; `prepare` runs before each
    // start. A prompt that a signal other than SIGKILL ends must end with 0
    // and take its folders along.
    template <typename Prepare, typename UnderWay>
    void interrupt(bool asPrompt, int signal, const std::vector<std::string>& arguments, Prepare&& prepare,
                   UnderWay&& underWay) {
        bool interrupted = false;
        for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
            prepare();
            const std::vector<std::string> before = leftFolders();
            std::unique_ptr<RunningProgram> program;
            if (asPrompt) {
                program = std::make_unique<RunningProgram>(std::vector<std::string>{});
                // A line for each command, its arguments quoted.
                std::string lines;
                for (const std::string& argument : arguments) {
                    lines +=
                        argument.starts_with("-") ? (lines.empty() ? "" : "\n") + argument : " \"" + argument + "\"";
                }
                program->write(lines + "\n");
            } else {
                program = std::make_unique<RunningProgram>(arguments);
            }
            interrupted = underWay(before, *program);
            program->signal(signal);
            const ProgramResult result = program->awaitEnd();
            if (interrupted && asPrompt && signal != SIGKILL) {
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_EQ(leftFolders(), std::vector<std::string>{}) << "removed as the signal ends the prompt";
            }
        }
        EXPECT_TRUE(interrupted) << "never caught under way";
    }

    // A prompt given these lines, ended by the signal once `underWay` says
    // the step runs (asked until `done` shows in its output), tried up to
    // five times until one is caught; `prepare` runs before each try and
    // `check` looks at each end.
    template <typename Prepare, typename UnderWay, typename Check>
    void signalPromptUnderWay(int signal, const std::string& lines, const std::string& done, Prepare&& prepare,
                              UnderWay&& underWay, Check&& check) {
        bool interrupted = false;
        for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
            prepare();
            testing_support::ChildProcess program(prompt({}));
            program.write(lines);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!interrupted && std::chrono::steady_clock::now() < deadline &&
                   program.output().find(done) == std::string::npos) {
                interrupted = underWay(program);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            program.signal(signal);
            check(program.wait(std::chrono::seconds(20)), attempt);
        }
        EXPECT_TRUE(interrupted) << "never caught under way";
    }

    // Waits until an open stages its package (a folder of its own in its
    // run's folder); false once it is done.
    bool awaitStaging(const std::vector<std::string>& before, const RunningProgram& program) const {
        return awaitNewTemporaryFolder(before, [&] { return program.hasOutput("loaded successfully"); });
    }

    testing_support::TempFolder m_folder;
    testing_support::TempSettings m_settings;
    testing_support::TempFolder m_common;
    testing_support::ScopedEnv m_commonFiles{"CommonProgramFiles", m_common.path().string()};
    fs::path m_tmp = m_folder.path() / "tmp";
    testing_support::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.string()};
};

// A prompt holds project A while another run opens project B, whose
// documents have the same stored names, and saves it: each saves its own.
TEST_F(SeparateRuns, APromptKeepsItsDocumentsWhileAnotherRunOpensTheSameNames) {
    const Documents ofA{{"report.doc", "report of A"}, {"plan.txt", "plan A"}};
    const Documents ofB{{"report.doc", "the report of project B, longer"}, {"plan.txt", "plan B"}};
    const std::string a = makeProject("A.tsl", ofA);
    const std::string b = makeProject("B.tsl", ofB);

    RunningProgram prompt({});
    ASSERT_TRUE(prompt.waitForOutput("0>"));
    prompt.write("-open \"" + a + "\"\n");
    ASSERT_TRUE(prompt.waitForOutput("loaded successfully"));
    const ProgramResult other = runProgram({"-open", b, "-save", path("B2.tsl")});
    ASSERT_EQ(other.exitCode, 0) << other.outText << other.err;
    prompt.write("-save \"" + path("A2.tsl") + "\"\n-quit\n");
    const ProgramResult held = prompt.finish();
    ASSERT_EQ(held.exitCode, 0) << held.outText << held.err;

    EXPECT_EQ(embeddedDocuments(path("A2.tsl")), ofA);
    EXPECT_EQ(embeddedDocuments(path("B2.tsl")), ofB);
    EXPECT_EQ(leftFolders(), std::vector<std::string>{}) << "each run's folder goes with it";
}

// Documents whose stored names are those of the files an old-format save
// or an archive makes (only a crafted project file has such names) stay
// the documents they are.
TEST_F(SeparateRuns, DocumentsNamedLikeTheTechnicalFilesAreNotTouched) {
    const Documents documents{{"filesfromcustomer.upd", "a document, not a package"},
                              {"ws_version_mapping.txt", "a document, not the mapping"}};
    const std::string made = makeProject("made.tsl", documents);
    // Stored under the bare names.
    tlv::Document file(fs::path(made).wstring());
    const auto files = file.getSubArray(projectfile::USER_FILE_ARRAY);
    for (std::uint32_t i = 0; i < files->size(); ++i) {
        const auto record = std::const_pointer_cast<tlv::Record>(files->getRecord(i));
        std::wstring name = record->getWString(projectfile::FILE_NAME);
        record->setWString(projectfile::FILE_NAME, name.substr(name.find(L"___") + 3));
    }
    const std::string crafted = path("crafted.tsl");
    file.saveAs(fs::path(crafted).wstring());

    for (const std::vector<std::string>& write :
         {std::vector<std::string>{"-save_version", "75", path("old.tsl")},
          std::vector<std::string>{"-archive", "77", path("archive.tsl")}}) {
        SCOPED_TRACE(write[0]);
        std::vector<std::string> arguments{"-open", crafted};
        arguments.insert(arguments.end(), write.begin(), write.end());
        arguments.insert(arguments.end(), {"-save", path("again.tsl")});
        const ProgramResult result = runProgram(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.outText << result.err;
        EXPECT_EQ(embeddedDocuments(path("again.tsl")), documents) << result.outText;
    }
}

// An archive killed midway, or ended by a signal, leaves its folders until
// the next run at most; the prompt removes them as a signal ends it.
TEST_F(SeparateRuns, AnInterruptedArchiveLeavesNoFolderBehind) {
    const std::string project = makeProject("big.tsl", largeDocuments({"one.bin", "two.bin"}, 3'000'000));
    const std::string target = path("archive.tsl");

    struct Case {
        bool prompt;
        int signal;
    };
    // The prompt's own removal first, while no other run has left anything.
    for (const Case c : {Case{true, SIGTERM}, Case{true, SIGINT}, Case{false, SIGKILL}, Case{false, SIGTERM},
                         Case{true, SIGKILL}}) {
        SCOPED_TRACE(std::string(c.prompt ? "prompt " : "arguments ") + ::strsignal(c.signal));
        interrupt(
            c.prompt, c.signal, {"-open", project, "-archive", "77", target}, [&] { fs::remove(target); },
            [&](const std::vector<std::string>& before, const RunningProgram&) { return awaitArchive(before, target); });
    }
    EXPECT_FALSE(leftFolders().empty()) << "a killed run's folder stays until the next run";

    const ProgramResult complete = runProgram({"-open", project, "-archive", "77", target});
    ASSERT_EQ(complete.exitCode, 0) << complete.outText << complete.err;
    EXPECT_EQ(leftFolders(), std::vector<std::string>{});
}

// A prompt blocked writing into a pipe nobody reads still ends on a signal,
// at once, with 0, and removes its run folder.
TEST_F(SeparateRuns, APromptWhoseOutputNobodyReadsEndsOnASignal) {
    const std::string project = makeProject("docs.tsl", {{"report.doc", "a report"}});
    std::string input = "-open \"" + project + "\"\n";
    for (int i = 0; i < 3000; ++i) {
        input += "-help\n";
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        testing_support::ChildProcess program(prompt(testing_support::Sink::unread()));
        program.write(input);
        // The open made the run folder, and the lists fill the pipe.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((leftFolders().empty() || program.unreadOutput() < 32 * 1024) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(leftFolders().empty()) << program.errors();
        program.signal(signal);
        const testing_support::Exit exit = program.wait(std::chrono::seconds(10));
        EXPECT_FALSE(exit.stopped) << "still running 10 s after the signal";
        EXPECT_EQ(exit.code, 0) << exit.err;
        EXPECT_EQ(leftFolders(), std::vector<std::string>{});
    }
}

// A prompt ended by a signal while it saves over a file leaves the file
// and no temporary of the save beside it.
TEST_F(SeparateRuns, ASaveEndedByASignalLeavesNoTemporary) {
    const std::string project =
        makeProject("large.tsl", largeDocuments({"one.bin", "two.bin", "three.bin"}, 8'000'000));
    const fs::path target = path("target.tsl");
    fs::copy_file(project, target);
    // The temporaries of saves of the target ("<name>.~<random>.tmp"); the
    // save under way makes the only one once earlier ones are removed.
    const auto temporaries = [&] {
        std::vector<std::string> found;
        const std::string head = target.filename().string() + ".~";
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(head) && name.ends_with(".tmp")) {
                found.push_back(name);
            }
        }
        return found;
    };
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        signalPromptUnderWay(
            signal, "-open \"" + project + "\"\n-save \"" + target.string() + "\"\n", "saved successfully",
            // What an earlier round failed to remove does not count here.
            [&] {
                for (const std::string& left : temporaries()) {
                    fs::remove(target.parent_path() / left);
                }
            },
            [&](const testing_support::ChildProcess&) { return !temporaries().empty(); },
            [&](const testing_support::Exit& exit, int attempt) {
                EXPECT_EQ(exit.code, 0) << exit.err;
                EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "attempt " << attempt;
                EXPECT_EQ(embeddedDocuments(target), embeddedDocuments(project)) << "the file stays whole";
            });
    }
}

// Opens of files that carry update packages, at once: each stages its own
// package in a folder of its own, installs it, and leaves nothing behind.
TEST_F(SeparateRuns, OpensAtOnceEachStageTheirOwnPackage) {
    const std::string one = makeCarryingProject("one.tsl", {{"one.txt", 7, "one"}, {"one.lng", 1, "one"}});
    const std::string two = makeCarryingProject("two.tsl", {{"two.txt", 7, "two"}, {"two.lng", 1, "two"}});
    const std::map<std::string, std::string> both{{"one.txt", "one"},
                                                  {"two.txt", "two"},
                                                  {"Wellspring/KX-807/01.20/one.lng", "one"},
                                                  {"Wellspring/KX-807/01.20/two.lng", "two"}};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(company());
        RunningProgram first({"-open", one});
        RunningProgram second({"-open", two});
        for (ProgramResult result : {first.finish(), second.finish()}) {
            EXPECT_EQ(result.exitCode, 0) << result.outText << result.err;
            EXPECT_NE(result.outText.find("loaded successfully"), std::string::npos) << result.outText;
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(installed(), both);
    }
    EXPECT_EQ(leftInWork(), std::vector<std::string>{});
}

// What a run keeps in the work folder (a prompt's documents, a stray file)
// never reaches the common-files folder: the service is told the package's
// staged files alone, and they arrive.
TEST_F(SeparateRuns, NothingOfARunButItsPackageReachesTheCommonFiles) {
    const std::string held = makeProject("held.tsl", {{"Wiring.csv", "a document"}});
    const std::string carrying =
        makeCarryingProject("carrying.tsl", {{"one.txt", 7, "one"}, {"server.dll", 5, "code"}});
    RunningProgram prompt({});
    ASSERT_TRUE(prompt.waitForOutput("0>"));
    prompt.write("-open \"" + held + "\"\n");
    ASSERT_TRUE(prompt.waitForOutput("loaded successfully"));
    testing_support::writeText(work() / "stray.txt", "not carried");

    const ProgramResult opened = runProgram({"-open", carrying});
    ASSERT_EQ(opened.exitCode, 0) << opened.outText << opened.err;
    EXPECT_EQ(opened.err, "");
    EXPECT_EQ(installed(), (std::map<std::string, std::string>{{"one.txt", "one"}}));
    prompt.write("-quit\n");
    ASSERT_EQ(prompt.finish().exitCode, 0);
    EXPECT_EQ(leftInWork(), std::vector<std::string>{"stray.txt"});
}

// Waits until standard output holds the text `count` times (true), the
// program ends or a minute runs out (false).
bool awaitOutputCount(const testing_support::ChildProcess& program, const std::string& text, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const std::string out = program.output();
        std::size_t seen = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) {
            ++seen;
        }
        if (seen >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline || program.errors().find("ERROR") != std::string::npos) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A package that is not installed (the common-files folder cannot take it,
// the package is refused, the run has no folder to stage it in): the open
// still succeeds, and a line on standard error says so, its texts printed
// without their controls.
TEST_F(SeparateRuns, APackageNotInstalledIsSaidOnStandardError) {
    const std::string carrying = makeCarryingProject("carrying.tsl", {{"one.txt", 7, "one"}});
    const std::string escaping = makeCarryingProject("escaping.tsl", {{"../\x1b[2Jone.txt", 7, "one"}});
    const fs::path file = m_folder.path() / "a file";
    testing_support::writeText(file, "not a folder");
    struct Row {
        const char* what;
        std::string project;
        std::vector<std::string> environment;
        std::string line;
    };
    const Row rows[] = {
        {"common files in a file", carrying, {"CommonProgramFiles=" + file.string()},
         "Update package not installed: cannot make the folder " + file.string() + "/Korvane Drives\n"},
        {"refused package", escaping, {},
         "Update package not installed: Trying to create file outside of the Tessel temp directory: "},
        {"no run folder", carrying, {"TMPDIR=" + file.string(), "HOME=" + file.string()},
         "Update package not installed: Could not create the run's own folder in " + file.string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ProgramResult result = runProgram({"-open", row.project}, {}, row.environment);
        EXPECT_EQ(result.exitCode, 0) << result.outText << result.err;
        EXPECT_NE(result.outText.find("loaded successfully"), std::string::npos) << result.outText;
        EXPECT_TRUE(result.err.starts_with(row.line)) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
        EXPECT_EQ(installed(), (std::map<std::string, std::string>{}));
    }
}

// Another local user takes the names every user can bind: the mailslot's
// fixed name, which it holds unread or reads, or the names the run's service
// channel once had. A prompt still installs the package it opens, at once,
// and ends at -quit.
TEST_F(SeparateRuns, AnotherUserKeepsNoPackageFromARun) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    const std::string carrying = makeCarryingProject("carrying.tsl", {{"one.txt", 7, "one"}, {"one.lng", 1, "one"}});
    const std::map<std::string, std::string> package{{"one.txt", "one"}, {"Wellspring/KX-807/01.20/one.lng", "one"}};
    enum class Stranger { HoldsTheMailslot, ReadsTheMailslot, SquatsTheChannels };
    for (const Stranger row : {Stranger::HoldsTheMailslot, Stranger::ReadsTheMailslot, Stranger::SquatsTheChannels}) {
        SCOPED_TRACE(static_cast<int>(row));
        fs::remove_all(company());
        testing_support::Command command = prompt({});
        command.bound = std::chrono::seconds(30);
        testing_support::ChildProcess program(command);
        ASSERT_TRUE(program.waitForOutput("0>")) << program.errors();
        const pid_t run = program.pid();
        testing_support::OtherUserChild stranger([&](const auto& report) {
            std::vector<int> held;
            if (row == Stranger::SquatsTheChannels) {
                for (int n = 0; n <= 400; ++n) {
                    held.push_back(testing_support::bindAbstractName(
                        "kv-local-service-" + std::to_string(run) + "-" + std::to_string(n), SOCK_STREAM));
                }
            } else {
                // Taken for a moment by other runs' clients, as it may be.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                int slot = -1;
                while (slot < 0 && std::chrono::steady_clock::now() < end) {
                    slot = testing_support::bindAbstractName("WVK_MAILSLOT", SOCK_DGRAM);
                }
                held.push_back(slot);
            }
            report(std::count(held.begin(), held.end(), -1) == 0 ? "holding" : "not holding");
            char buffer[512];
            for (;;) {
                if (row != Stranger::ReadsTheMailslot || ::recv(held.front(), buffer, sizeof buffer, 0) < 0) {
                    ::pause();
                }
            }
        });
        ASSERT_TRUE(stranger.awaitReport("holding")) << stranger.finish(std::chrono::milliseconds(0));
        program.write("-open \"" + carrying + "\"\n-quit\n");
        const testing_support::Exit exit = program.wait(std::chrono::seconds(30));
        EXPECT_EQ(stranger.finish(std::chrono::milliseconds(0)), "holding");
        EXPECT_FALSE(exit.stopped) << "still running 30 s after -quit";
        EXPECT_EQ(exit.code, 0) << exit.err;
        EXPECT_NE(exit.out.find("loaded successfully"), std::string::npos) << exit.out;
        EXPECT_EQ(exit.err, "");
        EXPECT_EQ(installed(), package);
    }
}

// Two prompts whose common-files folders differ (by CommonProgramFiles, or
// by their settings folder's registry) open packages in turn: each package
// reaches the folder of the run that opened it, and no other.
TEST_F(SeparateRuns, RunsWithTheirOwnCommonFilesEachGetTheirOwnPackage) {
    const std::string ofA = makeCarryingProject("a.tsl", {{"a.txt", 7, "a"}, {"a.lng", 1, "a"}});
    const std::string ofB = makeCarryingProject("b.tsl", {{"b.txt", 7, "b"}, {"b.lng", 1, "b"}});
    const std::map<std::string, std::string> packageA{{"a.txt", "a"}, {"Wellspring/KX-807/01.20/a.lng", "a"}};
    const std::map<std::string, std::string> packageB{{"b.txt", "b"}, {"Wellspring/KX-807/01.20/b.lng", "b"}};
    for (const bool bySettings : {false, true}) {
        SCOPED_TRACE(bySettings ? "settings folder" : "CommonProgramFiles");
        fs::remove_all(company());
        const testing_support::TempFolder commonB;
        const testing_support::TempFolder settingsB;
        testing_support::Command b = prompt({});
        if (bySettings) {
            const testing_support::ScopedEnv settings("KV_SETTINGS_DIR", settingsB.path().string());
            reg::Key key;
            ASSERT_EQ(reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key),
                      reg::Status::Ok);
            ASSERT_EQ(reg::setString(key, "CommonFilesDir", commonB.path().string()), reg::Status::Ok);
            b.environment["KV_SETTINGS_DIR"] = settingsB.path().string();
        } else {
            b.environment["CommonProgramFiles"] = commonB.path().string();
        }
        testing_support::ChildProcess programA(prompt({}));
        testing_support::ChildProcess programB(b);
        constexpr std::size_t Rounds = 4;
        for (std::size_t round = 1; round <= Rounds; ++round) {
            programA.write("-open \"" + ofA + "\"\n");
            ASSERT_TRUE(awaitOutputCount(programA, "loaded successfully", round)) << programA.errors();
            programB.write("-open \"" + ofB + "\"\n");
            ASSERT_TRUE(awaitOutputCount(programB, "loaded successfully", round)) << programB.errors();
        }
        programA.write("-quit\n");
        programB.write("-quit\n");
        for (testing_support::ChildProcess* program : {&programA, &programB}) {
            const testing_support::Exit exit = program->wait(std::chrono::seconds(30));
            EXPECT_EQ(exit.code, 0) << exit.err;
            EXPECT_EQ(exit.err, "");
        }
        EXPECT_EQ(installed(), packageA);
        EXPECT_EQ(installed(commonB.path()), packageB);
    }
}

// An open that carries a package, ended midway by a signal, leaves nothing
// in the work folder once one run has gone through it.
TEST_F(SeparateRuns, AnInterruptedOpenLeavesNothingInTheWorkFolder) {
    // A package large enough that staging it takes a while.
    std::mt19937 random(67);
    std::string bytes(2'000'000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    const std::string project =
        makeCarryingProject("big.tsl", {{"big.bin", 7, bytes}, {"server.dll", 5, "code"}, {"big.lng", 1, "lng"}});

    struct Case {
        bool prompt;
        int signal;
    };
    for (const Case c : {Case{true, SIGTERM}, Case{false, SIGKILL}, Case{false, SIGTERM}, Case{true, SIGKILL}}) {
        SCOPED_TRACE(std::string(c.prompt ? "prompt " : "arguments ") + ::strsignal(c.signal));
        interrupt(c.prompt, c.signal, {"-open", project}, [] {},
                  [&](const std::vector<std::string>& before, const RunningProgram& program) {
                      return awaitStaging(before, program);
                  });
    }

    const ProgramResult complete = runProgram({"-open", project});
    ASSERT_EQ(complete.exitCode, 0) << complete.outText << complete.err;
    EXPECT_EQ(leftInWork(), std::vector<std::string>{});
}

// Runs whose locks differ (a lock service that fails for a moment, two
// hosts sharing one network folder, one without locks): a prompt that
// could not mark its run folder keeps it while another run sweeps the work
// folder, so its save and archive hold its documents; standard error says
// once that the folder is unmarked.
TEST_F(SeparateRuns, ARunWhoseLocksAreRefusedKeepsItsFolderWhileOthersSweep) {
    const Documents ofA{{"report.doc", "report of A"}, {"plan.txt", "plan A"}};
    const std::string a = makeProject("A.tsl", ofA);
    const std::string b = makeProject("B.tsl", {{"report.doc", "report of B"}});
    for (const bool otherLocks : {true, false}) {
        SCOPED_TRACE(otherLocks ? "the other run's locks work" : "neither run has locks");
        const std::string saved = path(otherLocks ? "A-saved1.tsl" : "A-saved2.tsl");
        const std::string archived = path(otherLocks ? "A-archived1.tsl" : "A-archived2.tsl");
        testing_support::ChildProcess held(prompt({}, false));
        held.write("-open \"" + a + "\"\n");
        ASSERT_TRUE(held.waitForOutput("loaded successfully")) << held.output() << held.errors();
        testing_support::ChildProcess other(prompt({}, otherLocks));
        other.write("-open \"" + b + "\"\n-quit\n");
        const testing_support::Exit sweeping = other.wait();
        ASSERT_EQ(sweeping.code, 0) << sweeping.out << sweeping.err;
        held.write("-save \"" + saved + "\"\n-archive \"77\" \"" + archived + "\"\n-open \"" + a + "\"\n-quit\n");
        const testing_support::Exit ended = held.wait();
        ASSERT_EQ(ended.code, 0) << ended.out << ended.err;
        EXPECT_EQ(embeddedDocuments(saved), ofA);
        EXPECT_NE(ended.out.find("\"" + archived + "\" archived successfully"), std::string::npos) << ended.out;
        EXPECT_EQ(ended.out.find("LINK REMOVED"), std::string::npos) << ended.out;
        const std::string said = "cannot be marked as in use";
        ASSERT_NE(ended.err.find(said), std::string::npos) << ended.err;
        EXPECT_EQ(ended.err.find(said, ended.err.find(said) + 1), std::string::npos) << "said once: " << ended.err;
        EXPECT_EQ(leftFolders(), std::vector<std::string>{});
    }
}

// A run killed midway leaves its folder to the next run, whether it could
// mark the folder or not; where the next run cannot lock, a marked folder
// whose owner is gone cannot be told from a live one and stays.
TEST_F(SeparateRuns, AKilledRunsFolderGoesWithTheNextRun) {
    const std::string project = makeProject("docs.tsl", {{"report.doc", "a report"}});
    struct Case {
        bool killedLocks;
        bool nextLocks;
        bool goes;
    };
    for (const Case c :
         {Case{false, true, true}, Case{false, false, true}, Case{true, true, true}, Case{true, false, false}}) {
        SCOPED_TRACE(std::string("killed run ") + (c.killedLocks ? "with" : "without") + " locks, next run " +
                     (c.nextLocks ? "with" : "without"));
        testing_support::ChildProcess killed(prompt({}, c.killedLocks));
        killed.write("-open \"" + project + "\"\n");
        ASSERT_TRUE(killed.waitForOutput("loaded successfully")) << killed.errors();
        killed.signal(SIGKILL);
        killed.wait();
        const std::vector<std::string> left = leftFolders();
        ASSERT_EQ(left.size(), 1u);
        testing_support::ChildProcess next(prompt({}, c.nextLocks));
        next.write("-open \"" + project + "\"\n-quit\n");
        EXPECT_EQ(next.wait().code, 0);
        EXPECT_EQ(leftFolders(), c.goes ? std::vector<std::string>{} : left);
        for (const std::string& folder : leftFolders()) {
            fs::remove_all(work() / folder);
        }
    }
}

// A save or an archive that needs the documents an open wrote into the
// run's folder fails, with its reason, once that folder has gone (taken
// by a program of another kind, or by hand), instead of writing a file
// without them; the target is not touched.
TEST_F(SeparateRuns, ASaveWhoseRunFolderHasGoneFails) {
    const std::string project = makeProject("docs.tsl", {{"report.doc", "a report"}});
    struct Case {
        std::string command;
        std::string target;
        std::string failed;
    };
    const Case cases[] = {
        {"-save", path("saved.tsl"), "Failed to save project file"},
        {"-archive \"77\"", path("archived.tsl"), "Failed to archive project file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        testing_support::ChildProcess program(prompt({}));
        program.write("-open \"" + project + "\"\n");
        ASSERT_TRUE(program.waitForOutput("loaded successfully")) << program.errors();
        for (const std::string& folder : leftFolders()) {
            fs::remove_all(work() / folder);
        }
        program.write(c.command + " \"" + c.target + "\"\n-quit\n");
        const testing_support::Exit exit = program.wait();
        EXPECT_NE(exit.out.find(c.failed + " \"" + c.target + "\"!\n247>"), std::string::npos) << exit.out;
        EXPECT_NE((exit.out + exit.err).find("in this run's folder has gone"), std::string::npos)
            << exit.out << exit.err;
        EXPECT_FALSE(fs::exists(c.target));
    }
}

// A prompt ended by a signal while it installs a package's files over
// older ones leaves each file old or new, never cut, and no temporary of
// the install once the ending path has run.
TEST_F(SeparateRuns, AnInstallEndedByASignalLeavesOldOrNewFiles) {
    std::mt19937 random(71);
    std::string large(3'000'000, '\0');
    for (char& c : large) {
        c = static_cast<char>(random());
    }
    const std::string lng = "a language file";
    const std::string project = makeCarryingProject("big.tsl", {{"shared.bin", 7, large}, {"big.lng", 1, lng}});
    const std::map<fs::path, std::string> files{{company() / "shared.bin", large},
                                                {company() / "Wellspring/KX-807/01.20/big.lng", lng}};
    const std::string old = "the file of an earlier install";
    const auto temporaries = [](const fs::path& file) {
        std::vector<std::string> found;
        std::error_code error;
        for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error)) {
            if (it->path().filename().string().starts_with(file.filename().string() + ".~")) {
                found.push_back(it->path().filename().string());
            }
        }
        return found;
    };
    // Some file on its way: a temporary beside it, or the file itself
    // neither old nor whole.
    const auto underWay = [&] {
        for (const auto& [file, bytes] : files) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(file, error);
            if ((size != old.size() && size != bytes.size()) || !temporaries(file).empty()) {
                return true;
            }
        }
        return false;
    };
    // A killed run's temporaries stay until the next install of the name.
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        SCOPED_TRACE(::strsignal(signal));
        signalPromptUnderWay(
            signal, "-open \"" + project + "\"\n", "loaded successfully",
            [&] {
                for (const auto& [file, bytes] : files) {
                    fs::create_directories(file.parent_path());
                    testing_support::writeText(file, old);
                }
            },
            [&](const testing_support::ChildProcess&) { return underWay(); },
            [&](const testing_support::Exit& exit, int) {
                EXPECT_FALSE(exit.stopped) << "still running 20 s after the signal";
                for (const auto& [file, bytes] : files) {
                    const std::string now = testing_support::readText(file);
                    EXPECT_TRUE(now == old || now == bytes) << file << " holds " << now.size() << " bytes";
                    if (signal != SIGKILL) {
                        EXPECT_EQ(temporaries(file), std::vector<std::string>{}) << file;
                    }
                }
            });
    }
}

}  // namespace
