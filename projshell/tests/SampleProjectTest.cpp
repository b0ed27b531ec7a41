#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "projshell/tests/ProgramRun.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ReadmeCommands.h"
#include "testsupport/TestSupport.h"

using kv_test::ProgramResult;
using kv_test::runProgram;

namespace {

namespace fs = std::filesystem;

// The sample as ./run.sh makes it, once, into a fresh folder; the legacy
// drive libraries and the drive feature file go beside the program the
// tests run, where it looks for them.
class SampleProject : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // LeakSanitizer's scan of the thread-local blocks of the loaded test
        // server crashes its tracer in the program (GCC 12's sanitizer
        // runtime), so the programs started here leave them out.
        const char* leakOptions = std::getenv("LSAN_OPTIONS");
        savedLeakOptions = leakOptions != nullptr ? std::optional<std::string>(leakOptions) : std::nullopt;
        ::setenv("LSAN_OPTIONS", (savedLeakOptions.value_or("") + ":use_tls=0").c_str(), 1);
        folder = new testing_support::TempFolder();
        testing_support::Command command{{KV_MAKE_SAMPLE_PROGRAM, sampleFolder().string(), programFolder().string()}};
        command.out = testing_support::Sink::toFile(folder->path() / "out");
        command.err = testing_support::Sink::inherit();
        made = testing_support::run(command);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
        if (savedLeakOptions) {
            ::setenv("LSAN_OPTIONS", savedLeakOptions->c_str(), 1);
        } else {
            ::unsetenv("LSAN_OPTIONS");
        }
    }

    static fs::path programFolder() { return fs::path(KV_PROJSHELL_PROGRAM).parent_path(); }
    // Where ./run.sh makes it, the folder standing for the repository root.
    static fs::path sampleFolder() { return folder->path() / "build" / "release" / "sample"; }
    static std::string samplePath(const std::string& name) { return (sampleFolder() / name).string(); }

    // The README's commands run the program in the sample folder, where the
    // installation's drive information file lies.
    static ProgramResult run(const std::vector<std::string>& arguments, const fs::path& in = sampleFolder()) {
        return runProgram(arguments, {}, {"KV_SETTINGS_DIR=" + samplePath("settings")}, in);
    }

    static testing_support::TempFolder* folder;
    static testing_support::Exit made;
    static std::optional<std::string> savedLeakOptions;
};

testing_support::TempFolder* SampleProject::folder = nullptr;
testing_support::Exit SampleProject::made;
std::optional<std::string> SampleProject::savedLeakOptions;

// What a project file holds: the type of every folder, and how often each
// tag occurs.
struct Contents {
    std::multiset<std::uint32_t> folderTypes;
    std::set<std::wstring> folderNames;
    std::map<std::uint32_t, int> tags;
};

void walk(const tlv::Triplet& triplet, Contents& contents) {
    ++contents.tags[triplet.tag().value()];
    if (const auto* record = dynamic_cast<const tlv::Record*>(&triplet)) {
        if (triplet.tag() == projectfile::FOLDER_RECORD) {
            contents.folderTypes.insert(record->getUnsigned32(projectfile::FOLDER_TYPE));
            contents.folderNames.insert(record->getWString(projectfile::FOLDER_NAME));
        }
        for (const auto& child : record->children()) {
            walk(*child, contents);
        }
    } else if (const auto* array = dynamic_cast<const tlv::Array*>(&triplet)) {
        for (const auto& child : array->children()) {
            walk(*child, contents);
        }
    }
}

// The documents a project file embeds, by their name without the stored
// "<instance>___" prefix.
void collectDocuments(const tlv::Triplet& triplet, std::map<std::wstring, std::string>& documents) {
    if (const auto* record = dynamic_cast<const tlv::Record*>(&triplet)) {
        if (triplet.tag() == projectfile::FILE_RECORD) {
            const std::wstring stored = record->getWString(projectfile::FILE_NAME);
            const std::size_t separator = stored.find(L"___");
            const std::vector<std::uint8_t>& bytes = record->getBinary(projectfile::FILE_DATA);
            documents[separator == std::wstring::npos ? stored : stored.substr(separator + 3)] =
                std::string(bytes.begin(), bytes.end());
        }
        for (const auto& child : record->children()) {
            collectDocuments(*child, documents);
        }
    } else if (const auto* array = dynamic_cast<const tlv::Array*>(&triplet)) {
        for (const auto& child : array->children()) {
            collectDocuments(*child, documents);
        }
    }
}

std::map<std::wstring, std::string> embeddedDocuments(const std::string& path) {
    std::map<std::wstring, std::string> documents;
    collectDocuments(tlv::Document(fs::path(path).wstring()), documents);
    return documents;
}

// The sample's settings, copied into the folder, with the technical files
// left out of the saves.
void copySettingsWithoutTechnicalFiles(const fs::path& sample, const fs::path& settings) {
    for (const char* name : {"classes-root.reg", "current-user.reg", "local-machine.reg"}) {
        fs::copy_file(sample / "settings" / name, settings / name);
    }
    testing_support::writeText(settings / "current-user.reg",
                               testing_support::readText(settings / "current-user.reg") +
                                   "\"is Technical Data to be Stored in Projects\"=dword:00000000\n");
}

// A prompt session's output, a list of lines for each command: each
// command's output follows its prompt.
std::vector<std::vector<std::string>> outputsByPrompt(const ProgramResult& result) {
    std::vector<std::vector<std::string>> outputs;
    const std::regex prompt(R"(^\d+>)");
    for (const std::string& line : result.out) {
        std::smatch match;
        if (std::regex_search(line, match, prompt)) {
            outputs.push_back({match.suffix()});
        } else if (!outputs.empty()) {
            outputs.back().push_back(line);
        }
    }
    return outputs;
}

// The file folder's two documents, among the other files the project file
// carries, with their bytes.
std::map<std::wstring, std::string> sampleDocumentsIn(const std::string& path) {
    std::map<std::wstring, std::string> documents = embeddedDocuments(path);
    std::map<std::wstring, std::string> found;
    for (const wchar_t* name : {L"Commissioning notes.txt", L"Wiring.csv"}) {
        if (documents.count(name) != 0) {
            found[name] = documents[name];
        }
    }
    return found;
}

const std::map<std::wstring, std::string> SampleDocuments{
    {L"Commissioning notes.txt", "Pump 1 commissioned with the sample values.\n"},
    {L"Wiring.csv", "terminal;signal\n12;start\n18;stop\n"}};

TEST_F(SampleProject, IsMadeQuietly) {
    EXPECT_EQ(made.code, 0) << "signal " << made.signal;
    EXPECT_EQ(testing_support::readText(folder->path() / "out"), "");
    EXPECT_TRUE(fs::is_directory(sampleFolder() / "settings"));
    EXPECT_TRUE(fs::is_directory(sampleFolder() / "common"));
    EXPECT_TRUE(fs::is_regular_file(sampleFolder() / "driveinfo.xml"));
    EXPECT_TRUE(fs::is_regular_file(programFolder() / "OrrinDlls" / "D0400AA.dll"));
    EXPECT_TRUE(fs::is_regular_file(programFolder() / "ToolConf" / "rtc.conf"));
}

// One drive of each kind and a sealed one, every folder type of a project
// that a file of the newest revision holds (network folders are the live
// network's; the timed-actions folder of type 30 is written only below 82),
// the drives' logs, scope channels and documents.
TEST_F(SampleProject, HoldsEveryKindOfDriveAndFolder) {
    ASSERT_EQ(made.code, 0);
    const tlv::Document document(fs::path(samplePath("Sample.tsl")).wstring());
    Contents contents;
    walk(document, contents);
    std::set<std::uint32_t> types(contents.folderTypes.begin(), contents.folderTypes.end());
    EXPECT_EQ(types, (std::set<std::uint32_t>{0,  3,  4,  5,  6,  7,  9,  10, 12, 14, 15, 17, 18, 19,
                                              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 34}));
    EXPECT_EQ(contents.folderTypes.count(9), 3u) << "a Wellspring, an XML and a legacy drive";
    EXPECT_EQ(contents.folderTypes.count(15), 3u) << "an alarm folder each";
    for (const wchar_t* name : {L"Quick Menus", L"My Personal Menu", L"Fan Functions", L"Sealed pump", L"Note 1"}) {
        EXPECT_EQ(contents.folderNames.count(name), 1u) << name;
    }
    EXPECT_EQ(contents.tags[projectfile::DEVICE_RECORD.value()], 4) << "the sealed drive's too";
    EXPECT_EQ(contents.tags[projectfile::DETAILED_ALARM_WARNING_RECORD.value()], 9) << "two alarms and a warning each";
    EXPECT_EQ(contents.tags[projectfile::DETAILED_FAULT_RECORD.value()], 3);
    EXPECT_EQ(contents.tags[projectfile::CHANNEL_RECORD.value()], 2);
    EXPECT_TRUE(fs::is_regular_file(sampleFolder() / "Commissioning notes.txt"));
    EXPECT_TRUE(fs::is_regular_file(sampleFolder() / "Wiring.csv"));
    EXPECT_EQ(sampleDocumentsIn(samplePath("Sample.tsl")), SampleDocuments);
}

// The newest revision carries the documents inside the file; the old format
// keeps only their names, so a file saved at 75 beside them gets them back.
TEST_F(SampleProject, TheDocumentsSurviveBothRevisions) {
    ASSERT_EQ(made.code, 0);
    const std::string sample = samplePath("Sample.tsl");
    const std::string newest = folder->path() / "Documents88.tsl";
    ProgramResult result = run({"-open", sample, "-save", newest});
    ASSERT_EQ(result.exitCode, 0) << result.outText << result.err;
    EXPECT_EQ(sampleDocumentsIn(newest), SampleDocuments);

    const std::string old = samplePath("Documents75.tsl");
    const std::string again = folder->path() / "Documents75to88.tsl";
    result = run({"-open", sample, "-save_version", "75", old});
    ASSERT_EQ(result.exitCode, 0) << result.outText << result.err;
    result = run({"-open", old, "-save", again});
    ASSERT_EQ(result.exitCode, 0) << result.outText << result.err;
    fs::remove(old);
    EXPECT_EQ(sampleDocumentsIn(again), SampleDocuments);
}

// Through two trips at every old revision that embeds or links them, and
// through an archive, the two documents come back under their names with
// their bytes; revision 76 names each drive whose alarm log it does not give
// back, and nothing else does.
TEST_F(SampleProject, TheDocumentsAndLogsComeBackFromOldRevisionsOrTheSaveSaysSo) {
    ASSERT_EQ(made.code, 0);
    const std::string sample = samplePath("Sample.tsl");
    const std::regex logsNotGivenBack(
        R"re(Revision 76 does not give alarm logs back: the 2 alarms, 1 warning and 1 fault of drive "\\root\\Project\\([^"]*)" come back as none\.)re");
    struct Case {
        const char* command;
        const char* revision;
        std::vector<std::string> logsNotKept;
    };
    const std::vector<std::string> drives{"Pump 1", "Fan 2", "Conveyor 3"};
    // Without the technical files, which take seconds a save and decide
    // nothing of the documents or logs.
    const testing_support::TempFolder settings;
    copySettingsWithoutTechnicalFiles(sampleFolder(), settings.path());
    for (const Case& c : {Case{"-save_version", "75", {}}, Case{"-save_version", "76", drives},
                          Case{"-save_version", "77", {}}, Case{"-save_version", "78", {}},
                          Case{"-archive", "75", {}}, Case{"-archive", "76", {}}, Case{"-archive", "77", {}}}) {
        const std::string name = std::string(c.command) + c.revision;
        SCOPED_TRACE(name);
        // Beside the sample, where the links of the old format lead.
        const std::string first = samplePath(name + "-1.tsl");
        const std::string second = samplePath(name + "-2.tsl");
        const std::string newest = folder->path() / (name + "-88.tsl");
        const ProgramResult result =
            runProgram({"-open", sample, c.command, c.revision, first, "-open", first, c.command, c.revision, second,
                        "-open", second, "-save", newest},
                       {}, {"KV_SETTINGS_DIR=" + settings.path().string()}, sampleFolder());
        fs::remove(first);
        fs::remove(second);
        ASSERT_EQ(result.exitCode, 0) << result.outText << result.err;
        EXPECT_EQ(sampleDocumentsIn(newest), SampleDocuments) << result.err;
        std::vector<std::string> named;
        for (const std::string& line : kv_test::splitLines(result.err)) {
            std::smatch match;
            if (std::regex_match(line, match, logsNotGivenBack)) {
                named.push_back(match[1]);
            }
        }
        // By the first trip; the second has no logs left to lose.
        EXPECT_EQ(named, c.logsNotKept) << result.err;
        EXPECT_EQ(result.err.find("alarm logs back") == std::string::npos, c.logsNotKept.empty()) << result.err;
    }
}

// README's projshell commands as a user runs them from the repository root:
// build, then open, convert and compare the sample in its folder.
TEST_F(SampleProject, ReadmeCommandsOpenConvertAndCompareEqual) {
    ASSERT_EQ(made.code, 0);
    const std::vector<std::string> commands = testing_support::readmeCommands("### projshell");
    ASSERT_GE(commands.size(), 3u);
    const testing_support::ShellRun run =
        testing_support::runAsUser(commands, folder->path(), {{"projshell", KV_PROJSHELL_PROGRAM}});
    ASSERT_FALSE(run.stopped) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> out = kv_test::splitLines(run.output);
    EXPECT_THAT(out, testing::Contains("Bye.")) << run.output;
    EXPECT_THAT(out, testing::Contains("There was 0 structure differences.")) << run.output;
    // The folders README names as those revision 75 cannot hold, and no
    // other.
    std::vector<std::string> skipped;
    const std::regex skippedFolder(R"(\(#\): Log Info : Skipping Folder :  : 0 : 0 : 0 : (.*) : [^:]* \. )");
    for (const std::string& line : out) {
        if (std::smatch match; std::regex_match(line, match, skippedFolder)) {
            skipped.push_back(match[1].str());
        }
    }
    EXPECT_THAT(skipped, testing::UnorderedElementsAre("Safe", "Note 1", "Drive File System", "VKN")) << run.output;
    EXPECT_THAT(run.output, testing::HasSubstr("Feature skipped"));
    EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("Failed")));
    EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("Not Saved")));

    // The old format keeps the three drives; the sealed one carries no
    // values of its own.
    const std::string old = samplePath("Sample75.tsl");
    ASSERT_TRUE(fs::is_regular_file(old)) << run.output;
    ProgramResult result = this->run({"-open", old});
    for (const char* line : {"(*): Device Loaded : 1 : KX-407 01.20 . ", "(*): Device Loaded : 2 : KX-404 01.23 . ",
                             "(*): Device Loaded : 3 : Orrin 7300 4.0 . ", "(*): File Revision Is : 75 . "}) {
        EXPECT_THAT(result.out, testing::Contains(line)) << result.outText;
    }
    EXPECT_THAT(result.out, testing::Contains("Project file \"" + old + "\" loaded successfully."));
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// README's projshell commands in a fresh clone of a user whose umask is
// 002 (the default where each user has a group of their own): run.sh makes
// the sample, whose settings are recorded and used, and every command works.
TEST_F(SampleProject, ReadmeCommandsWorkUnderUmask002) {
    testing_support::TempFolder clone;
    std::vector<std::string> commands{"umask 002"};
    const std::vector<std::string> readme = testing_support::readmeCommands("### projshell");
    commands.insert(commands.end(), readme.begin(), readme.end());
    const testing_support::ShellRun run = testing_support::runAsUser(
        commands, clone.path(), {{"projshell", KV_PROJSHELL_PROGRAM}, {"make_sample", KV_MAKE_SAMPLE_PROGRAM}});
    ASSERT_FALSE(run.stopped) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> out = kv_test::splitLines(run.output);
    EXPECT_THAT(out, testing::Contains("Bye.")) << run.output;
    EXPECT_THAT(out, testing::Contains("There was 0 structure differences.")) << run.output;
    EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("not used"))) << "no settings refused";
    EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("Right persona not found")));
    const fs::path store = clone.path() / "build" / "release" / "sample" / "settings" / "local-machine.reg";
    ASSERT_TRUE(fs::is_regular_file(store)) << run.output;
    EXPECT_EQ(fs::status(store).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Started elsewhere, the program finds no drive information, so most
// drives of the sample cannot be loaded. The open still succeeds; every save then says
// which drives it leaves out, and still succeeds.
TEST_F(SampleProject, ASaveSaysWhichDrivesItLeavesOut) {
    ASSERT_EQ(made.code, 0);
    const std::string sample = samplePath("Sample.tsl");
    const std::string newest = folder->path() / "Elsewhere88.tsl";
    const std::string old = folder->path() / "Elsewhere75.tsl";
    ProgramResult result = run({"-open", sample, "-save", newest, "-save_version", "75", old}, folder->path());
    EXPECT_EQ(result.exitCode, 0) << result.outText << result.err;
    const auto loaded =
        std::find(result.out.begin(), result.out.end(), "Project file \"" + sample + "\" loaded successfully.");
    ASSERT_NE(loaded, result.out.end()) << result.outText;
    const auto saved = std::find(loaded, result.out.end(), "Project file \"" + newest + "\" saved successfully.");
    ASSERT_NE(saved, result.out.end()) << result.outText;
    EXPECT_THAT(result.out, testing::Contains("Project file \"" + old + "\" saved successfully."));

    // Each drive the open could not load, with the text it was loaded as.
    const std::regex loading(R"(\(\*\): Loading Device : (\d+) : (.*) \. )");
    const std::regex notLoaded(R"(\(\*\): Device Not Loaded : (\d+) \. )");
    std::map<std::string, std::string> texts;
    std::vector<std::string> numbers;
    for (auto line = result.out.begin(); line != loaded; ++line) {
        std::smatch match;
        if (std::regex_match(*line, match, loading)) {
            texts[match[1]] = match[2];
        } else if (std::regex_match(*line, match, notLoaded)) {
            numbers.push_back(match[1]);
        }
    }
    // The XML drive's tables lie in the installation; the other drives
    // need the drive information file.
    ASSERT_EQ(numbers, (std::vector<std::string>{"1", "3", "4"})) << "the sealed drive's too\n" << result.outText;

    // Both saves, the new and the old format, say it for each of them.
    const std::vector<std::string> afterOpen(loaded, result.out.end());
    for (const std::string& number : numbers) {
        const std::string& text = texts[number];
        SCOPED_TRACE(number + " " + text);
        EXPECT_FALSE(text.empty());
        const std::string stage = "(*): Device Not Saved : " + number + " : " + text + " . ";
        const std::string log = "(#): Log Warning : Skipping Device : " + text + " : " + number + " : 0 : 0 :  :  . ";
        EXPECT_EQ(std::count(afterOpen.begin(), afterOpen.end(), stage), 2) << result.outText;
        EXPECT_EQ(std::count(afterOpen.begin(), afterOpen.end(), log), 2) << result.outText;
        EXPECT_LT(std::find(afterOpen.begin(), afterOpen.end(), stage) - afterOpen.begin(), saved - loaded)
            << "said by the first save";
    }
    EXPECT_THAT(std::vector<std::string>(result.out.begin(), loaded),
                testing::Not(testing::Contains(testing::HasSubstr("Device Not Saved"))));

    // An old-format file opened elsewhere loses its drives the same way.
    const std::string kept = folder->path() / "Kept75.tsl";
    ASSERT_EQ(run({"-open", sample, "-save_version", "75", kept}).exitCode, 0);
    result = run({"-open", kept, "-save", newest}, folder->path());
    EXPECT_EQ(result.exitCode, 0) << result.outText << result.err;
    for (const char* line :
         {"(*): Device Not Saved : 1 : KX-407 01.20 . ", "(*): Device Not Saved : 3 : Orrin 7300 4.0 . "}) {
        EXPECT_THAT(result.out, testing::Contains(line)) << result.outText;
    }
    EXPECT_THAT(result.out, testing::Contains("(*): Device Saved : 2 . ")) << result.outText;
    EXPECT_THAT(result.outText, testing::Not(testing::HasSubstr("Device Not Saved : 2"))) << result.outText;
}

// An archive beside an old-format save of the same project, both with the
// drives' technical files: each run makes them in a folder of its own, so
// each output is what the run makes alone.
TEST_F(SampleProject, AnArchiveBesideAnOldFormatSaveIsWhatEachMakesAlone) {
    ASSERT_EQ(made.code, 0);
    const testing_support::TempFolder tmp;
    const testing_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const testing_support::ScopedEnv settings("KV_SETTINGS_DIR", samplePath("settings"));
    const std::string sample = samplePath("Sample.tsl");
    const auto output = [&](const std::string& name) { return (folder->path() / name).string(); };
    // What each makes alone.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"-open", sample, "-archive", "77", output("archiveAlone.tsl")},
          std::vector<std::string>{"-open", sample, "-save_version", "75", output("oldAlone.tsl")}}) {
        const ProgramResult alone = runProgram(command, {}, {}, sampleFolder());
        ASSERT_EQ(alone.exitCode, 0) << alone.outText << alone.err;
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string archive = output("archive" + std::to_string(round) + ".tsl");
        const std::string old = output("old" + std::to_string(round) + ".tsl");
        kv_test::RunningProgram archiving({"-open", sample, "-archive", "77", archive}, sampleFolder());
        kv_test::RunningProgram saving({"-open", sample, "-save_version", "75", old}, sampleFolder());
        const ProgramResult archived = archiving.finish();
        const ProgramResult saved = saving.finish();
        ASSERT_EQ(archived.exitCode, 0) << archived.outText << archived.err;
        ASSERT_EQ(saved.exitCode, 0) << saved.outText << saved.err;
        EXPECT_EQ(fs::file_size(archive), fs::file_size(output("archiveAlone.tsl")));
        EXPECT_EQ(fs::file_size(old), fs::file_size(output("oldAlone.tsl")));
    }
}

// Whether a README row names the revision, alone or in a range "a to b",
// other than in the row's first range.
bool namesRevisionBeyondItsRange(const std::string& row, int revision) {
    const std::regex number(R"((\d+)(?: to (\d+))?)");
    bool first = true;
    for (auto at = std::sregex_iterator(row.begin(), row.end(), number); at != std::sregex_iterator(); ++at) {
        const int from = std::stoi((*at)[1]);
        const int to = (*at)[2].matched ? std::stoi((*at)[2]) : from;
        if ((*at)[2].matched && std::exchange(first, false)) {
            continue;
        }
        if (from <= revision && revision <= to) {
            return true;
        }
    }
    return false;
}

// README's rows of -save_version and -archive against what the program does
// with the sample, in one prompt session: every revision of a row's range
// saves or archives, those beside it are refused with the revision named,
// and the revisions -help lists that a command refuses are named in its row.
// A file of a test build's revision is refused by -open, as the row says, and
// so are the sample's files of the revisions whose drives the row says do not
// open again, and the archives below the revision the archive's row names;
// each of those saves and archives, and only they, say so on standard error.
TEST_F(SampleProject, EveryRevisionOfReadmesRowsSavesAndArchives) {
    ASSERT_EQ(made.code, 0);
    struct Row {
        std::string command;
        std::string done;
        std::string refused;
        std::string text;
        int from = 0;
        int to = 0;
    };
    std::vector<Row> rows{{"-save_version", "saved", "save", {}, 0, 0}, {"-archive", "archived", "archive", {}, 0, 0}};
    const std::string readme = testing_support::readText(testing_support::sourceFolder() / "README.md");
    for (Row& row : rows) {
        std::smatch match;
        const std::regex line("\\| `" + row.command + "` \\|[^\\n]*");
        ASSERT_TRUE(std::regex_search(readme, match, line)) << row.command;
        row.text = match.str();
        ASSERT_TRUE(std::regex_search(row.text, match, std::regex(R"((\d+) to (\d+))"))) << row.text;
        row.from = std::stoi(match[1]);
        row.to = std::stoi(match[2]);
    }
    std::smatch unopened;
    ASSERT_TRUE(std::regex_search(rows[0].text, unopened, std::regex(R"(saved at (\d+) to (\d+) does not open again)")))
        << rows[0].text;
    const int unopenedFrom = std::stoi(unopened[1]);
    const int unopenedTo = std::stoi(unopened[2]);
    std::smatch unopenedArchives;
    ASSERT_TRUE(std::regex_search(rows[1].text, unopenedArchives,
                                  std::regex(R"(archive below revision (\d+) does not open again)")))
        << rows[1].text;
    const int firstOpenedArchive = std::stoi(unopenedArchives[1]);

    struct Command {
        const Row* row;
        int revision;
        std::string target;
    };
    std::vector<Command> commands;
    std::string input = "-open \"" + samplePath("Sample.tsl") + "\"\n";
    for (const Row& row : rows) {
        std::set<int> revisions{row.from - 1, row.to + 1};
        const std::string help = runProgram({"-help", row.command}).outText;
        const std::regex listed(R"((\d+) = v)");
        for (auto at = std::sregex_iterator(help.begin(), help.end(), listed); at != std::sregex_iterator(); ++at) {
            revisions.insert(std::stoi((*at)[1]));
        }
        ASSERT_GT(revisions.size(), 2u) << help;
        for (int revision = row.from; revision <= row.to; ++revision) {
            revisions.insert(revision);
        }
        for (int revision : revisions) {
            const std::string target = folder->path() / ("every" + row.command + std::to_string(revision) + ".tsl");
            commands.push_back({&row, revision, target});
            input += row.command + " \"" + std::to_string(revision) + "\" \"" + target + "\"\n";
        }
    }
    const std::string testBuild = folder->path() / "every-save_version50.tsl";
    input += "-open \"" + testBuild + "\"\n";
    // The saves that do not open again and the first that does; every archive.
    struct Reopened {
        std::string path;
        bool opens;
    };
    std::vector<Reopened> reopened;
    for (int revision = unopenedFrom; revision <= unopenedTo + 1; ++revision) {
        reopened.push_back(
            {folder->path() / ("every-save_version" + std::to_string(revision) + ".tsl"), revision > unopenedTo});
    }
    for (int revision = rows[1].from; revision <= rows[1].to; ++revision) {
        reopened.push_back(
            {folder->path() / ("every-archive" + std::to_string(revision) + ".tsl"), revision >= firstOpenedArchive});
    }
    for (const Reopened& file : reopened) {
        input += "-open \"" + file.path + "\"\n";
    }
    input += "-quit\n";
    // Packing the technical files takes seconds a save, and they decide
    // nothing of which revisions save.
    const testing_support::TempFolder settings;
    copySettingsWithoutTechnicalFiles(sampleFolder(), settings.path());
    const ProgramResult result = runProgram({}, input, {"KV_SETTINGS_DIR=" + settings.path().string()}, sampleFolder());
    EXPECT_EQ(result.exitCode, 0) << result.err;

    // Each command's output follows its prompt.
    const std::vector<std::vector<std::string>> outputs = outputsByPrompt(result);
    ASSERT_EQ(outputs.size(), commands.size() + reopened.size() + 3) << "the opens, the commands and -quit\n"
                                                                       << result.outText;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& command = commands[i];
        const Row& row = *command.row;
        const std::vector<std::string>& out = outputs[i + 1];
        SCOPED_TRACE(row.command + " " + std::to_string(command.revision) + "\n" + testing::PrintToString(out));
        if (row.from <= command.revision && command.revision <= row.to) {
            const std::string done = "Project file \"" + command.target + "\" " + row.done + " successfully.";
            EXPECT_THAT(out, testing::Contains(done));
            EXPECT_THAT(out, testing::Not(testing::Contains(testing::StartsWith("Failed"))));
            EXPECT_TRUE(fs::is_regular_file(command.target));
        } else {
            EXPECT_THAT(out, testing::Contains("Unusual revision number: " + std::to_string(command.revision) +
                                               " Can not " + row.refused + "."));
            const bool besideTheRange = command.revision == row.from - 1 || command.revision == row.to + 1;
            EXPECT_TRUE(besideTheRange || namesRevisionBeyondItsRange(row.text, command.revision)) << row.text;
        }
    }
    EXPECT_THAT(outputs[commands.size() + 1], testing::Contains("Test-build project"));
    for (std::size_t i = 0; i < reopened.size(); ++i) {
        const std::string loaded = "Project file \"" + reopened[i].path + "\" loaded successfully.";
        const std::string failed = "Failed to load project file \"" + reopened[i].path + "\"!";
        EXPECT_THAT(outputs[commands.size() + 2 + i], testing::Contains(reopened[i].opens ? loaded : failed))
            << testing::PrintToString(outputs[commands.size() + 2 + i]);
    }
    EXPECT_EQ(outputs.back(), std::vector<std::string>{"Bye."});
    // The revisions whose standard error line says the file does not open.
    const auto saidNotToOpen = [&](const std::string& pattern) {
        std::vector<int> said;
        const std::regex notOpened(pattern + R"( at revision (\d+) does not open again here: .*)");
        for (const std::string& line : kv_test::splitLines(result.err)) {
            std::smatch match;
            if (std::regex_match(line, match, notOpened)) {
                said.push_back(std::stoi(match[1]));
            }
        }
        return said;
    };
    const auto revisions = [](int from, int to) {
        std::vector<int> all;
        for (int revision = from; revision <= to; ++revision) {
            all.push_back(revision);
        }
        return all;
    };
    EXPECT_EQ(saidNotToOpen("A file with drives saved"), revisions(unopenedFrom, unopenedTo)) << result.err;
    // The test builds' revisions README lists, which an open refuses.
    std::smatch testBuilds;
    ASSERT_TRUE(std::regex_search(rows[0].text, testBuilds, std::regex(R"(test build's revision \(([^)]*)\))")))
        << rows[0].text;
    std::vector<int> refused;
    const std::string listedBuilds = testBuilds[1];
    const std::regex item(R"((\d+)(?: to (\d+))?)");
    for (auto at = std::sregex_iterator(listedBuilds.begin(), listedBuilds.end(), item); at != std::sregex_iterator();
         ++at) {
        const int first = std::stoi((*at)[1]);
        const std::vector<int> run = revisions(first, (*at)[2].matched ? std::stoi((*at)[2]) : first);
        refused.insert(refused.end(), run.begin(), run.end());
    }
    EXPECT_EQ(saidNotToOpen("A file saved"), refused) << result.err;
    EXPECT_EQ(saidNotToOpen("An archive"), revisions(rows[1].from, firstOpenedArchive - 1)) << result.err;

    // A project without drives opens again, and its save says nothing.
    const std::string empty = folder->path() / "empty.tsl";
    const ProgramResult emptySaved = run({"-save_version", std::to_string(unopenedFrom), empty}, folder->path());
    EXPECT_EQ(emptySaved.exitCode, 0) << emptySaved.outText << emptySaved.err;
    EXPECT_THAT(emptySaved.err, testing::Not(testing::HasSubstr("does not open again")));
    EXPECT_EQ(run({"-open", empty}, folder->path()).exitCode, 0);

    // Its archive below the revision the archive's row names does not open,
    // drives or not, and says so.
    const std::string emptyArchive = folder->path() / "empty-archive.tsl";
    const ProgramResult emptyArchived =
        run({"-archive", std::to_string(firstOpenedArchive - 1), emptyArchive}, folder->path());
    EXPECT_EQ(emptyArchived.exitCode, 0) << emptyArchived.outText << emptyArchived.err;
    EXPECT_THAT(emptyArchived.err, testing::HasSubstr("does not open again"));
    EXPECT_EQ(run({"-open", emptyArchive}, folder->path()).exitCode, 246);
}

// A save at 75 and an archive carry the drives' technical files, made in
// memory. Where that memory is refused (here every allocation beyond 48 MiB,
// as a tight `ulimit -v` refuses the compressor's tables), both still
// succeed, without the technical files, and say that the package could not
// be made; with memory they say nothing of the kind.
TEST_F(SampleProject, ASaveWithoutMemoryForTheTechnicalFilesSaysItLeavesThemOut) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the allocation limit is AddressSanitizer's";
#endif
    ASSERT_EQ(made.code, 0);
    const std::string sample = samplePath("Sample.tsl");
    const std::string message = "IDS_COULD_NOT_CREATE_FILE, MB_OK | MB_ICONEXCLAMATION, 0";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string limited = "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                ":allocator_may_return_null=1:max_allocation_size_mb=48";
    struct Case {
        const char* command;
        const char* revision;
        const char* said;
    };
    for (const Case& c : {Case{"-save_version", "75", "saved"}, Case{"-archive", "77", "archived"}}) {
        SCOPED_TRACE(c.command);
        std::uintmax_t size[2] = {};
        for (const bool refused : {false, true}) {
            const std::string target = folder->path() / (std::string(refused ? "refused" : "whole") + c.revision + ".tsl");
            std::vector<std::string> environment{"KV_SETTINGS_DIR=" + samplePath("settings")};
            if (refused) {
                environment.push_back(limited);
            }
            const ProgramResult result =
                runProgram({"-open", sample, c.command, c.revision, target}, {}, environment, sampleFolder());
            EXPECT_EQ(result.exitCode, 0) << result.outText << result.err;
            EXPECT_THAT(result.out, testing::Contains("Project file \"" + target + "\" " + c.said + " successfully."));
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), message), refused ? 1 : 0) << result.outText;
            size[refused] = fs::file_size(target);
        }
        EXPECT_LT(size[1] + 100'000, size[0]) << "the technical files are left out";
    }
}

// A folder of a project file: the types of its folders from the top down
// to it, and its name with those of the folders above it.
struct StoredFolder {
    std::vector<std::uint32_t> types;
    std::vector<std::wstring> names;
    // The parameter group a list folder shows, where it stores one.
    std::optional<std::int32_t> group;
};

void collectFolders(const tlv::Triplet& triplet, const StoredFolder& above, std::vector<StoredFolder>& folders) {
    StoredFolder here = above;
    if (const auto* record = dynamic_cast<const tlv::Record*>(&triplet)) {
        if (triplet.tag() == projectfile::FOLDER_RECORD) {
            here.types.push_back(record->getUnsigned32(projectfile::FOLDER_TYPE));
            here.names.push_back(record->getWString(projectfile::FOLDER_NAME));
            here.group.reset();
            for (const auto& child : record->children()) {
                const auto* data = dynamic_cast<const tlv::Record*>(child.get());
                if (data != nullptr && data->tag() == projectfile::FOLDER_DATA_RECORD &&
                    data->contains(projectfile::ATTACHED_GROUP_ID)) {
                    here.group = data->getSigned32(projectfile::ATTACHED_GROUP_ID);
                }
            }
            folders.push_back(here);
        }
        for (const auto& child : record->children()) {
            collectFolders(*child, here, folders);
        }
    } else if (const auto* array = dynamic_cast<const tlv::Array*>(&triplet)) {
        for (const auto& child : array->children()) {
            collectFolders(*child, here, folders);
        }
    }
}

std::vector<StoredFolder> storedFolders(const std::string& path) {
    std::vector<StoredFolder> folders;
    collectFolders(tlv::Document(fs::path(path).wstring()), {}, folders);
    return folders;
}

// Every folder type of the sample against the revisions an old-format save
// or an archive writes and the program opens again with its drives: each
// folder comes back from the file, or the save names it (or the folder or
// drive above it) in a "Skipping" line, or the open says it left it out. A
// caption folder comes back under its caption, so folders are matched by the
// types on their way down.
TEST_F(SampleProject, EveryFolderComesBackFromAnOldRevisionOrTheSaveNamesIt) {
    ASSERT_EQ(made.code, 0);
    const std::vector<StoredFolder> original = storedFolders(samplePath("Sample.tsl"));
    struct Case {
        std::string command;
        int revision;
    };
    std::vector<Case> cases;
    // Files of test builds' revisions are refused at open, and drives are
    // read from revision 16 up.
    const std::set<int> testBuilds{34, 36, 37, 48, 49, 50, 51, 52, 53, 54, 56, 57,
                                   58, 59, 60, 61, 62, 63, 64, 65, 67, 68, 69};
    for (int revision = 16; revision <= 75; ++revision) {
        if (testBuilds.count(revision) == 0) {
            cases.push_back({"-save_version", revision});
        }
    }
    for (int revision = 70; revision <= 77; ++revision) {
        cases.push_back({"-archive", revision});
    }
    const std::string sample = samplePath("Sample.tsl");
    std::string input;
    for (const Case& c : cases) {
        const std::string name = c.command + std::to_string(c.revision);
        input += "-open \"" + sample + "\"\n" + c.command + " \"" + std::to_string(c.revision) + "\" \"" +
                 (folder->path() / (name + ".tsl")).string() + "\"\n-open \"" +
                 (folder->path() / (name + ".tsl")).string() + "\"\n-save \"" +
                 (folder->path() / (name + "-back.tsl")).string() + "\"\n";
    }
    input += "-quit\n";
    // Without the technical files, which take seconds a save and decide
    // nothing of the folders.
    const testing_support::TempFolder settings;
    copySettingsWithoutTechnicalFiles(sampleFolder(), settings.path());
    const ProgramResult result = runProgram({}, input, {"KV_SETTINGS_DIR=" + settings.path().string()}, sampleFolder());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::vector<std::string>> outputs = outputsByPrompt(result);
    ASSERT_EQ(outputs.size(), 4 * cases.size() + 1) << "four commands a case and -quit\n" << result.outText;

    const std::regex skippedFolder(R"(\(#\): Log Info : Skipping Folder :  : 0 : 0 : 0 : (.*) : [^:]* \. )");
    // At a revision without a program version the drive's stage line alone
    // names it.
    const std::regex skippedDevice(R"(\(\*\): Device Not Saved : .*)");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<std::string>& saveOutput = outputs[4 * i + 1];
        const std::string back = (folder->path() / (c.command + std::to_string(c.revision) + "-back.tsl")).string();
        SCOPED_TRACE(c.command + " " + std::to_string(c.revision) + "\n" + testing::PrintToString(saveOutput));
        ASSERT_THAT(outputs[4 * i + 3], testing::Contains("Project file \"" + back + "\" saved successfully."))
            << testing::PrintToString(outputs[4 * i + 2]);
        std::set<std::wstring> skipped;
        bool driveSkipped = false;
        for (const std::string& line : saveOutput) {
            std::smatch match;
            if (std::regex_match(line, match, skippedFolder)) {
                skipped.insert(fs::path(match[1].str()).wstring());
            }
            driveSkipped |= std::regex_match(line, skippedDevice);
        }
        // Each kind of folder as often as before, or as many of its folders
        // as are missing named (themselves or a folder above them).
        std::map<std::vector<std::uint32_t>, int> missing;
        std::map<std::vector<std::uint32_t>, std::vector<std::string>> said;
        for (const StoredFolder& stored : original) {
            ++missing[stored.types];
            const bool named = std::any_of(stored.names.begin(), stored.names.end(),
                                           [&](const std::wstring& name) { return skipped.count(name) != 0; });
            const bool belowDrive = driveSkipped && std::count(stored.types.begin(), stored.types.end(), 9u) != 0;
            // The open names the path of a folder it leaves out.
            std::string path;
            bool saidAtOpen = false;
            for (std::size_t n = 0; n < stored.names.size() && !saidAtOpen; ++n) {
                path += "\\" + fs::path(stored.names[n]).string();
                saidAtOpen = result.err.find(path + "\" is not loaded: ") != std::string::npos;
            }
            if (named || belowDrive || saidAtOpen) {
                said[stored.types].push_back(path);
            }
        }
        for (const StoredFolder& read : storedFolders(back)) {
            --missing[read.types];
        }
        for (const auto& [types, count] : missing) {
            EXPECT_LE(count, static_cast<int>(said[types].size()))
                << "folders of types " << testing::PrintToString(types) << " lost without a word; said: "
                << testing::PrintToString(said[types]);
        }
        // Drives and personal folders (quick menus and the user's own) the
        // save wrote come back under their names, on their groups.
        const std::vector<StoredFolder> read = storedFolders(back);
        for (const StoredFolder& stored : original) {
            const std::uint32_t type = stored.types.back();
            const bool named = std::any_of(stored.names.begin(), stored.names.end(),
                                           [&](const std::wstring& name) { return skipped.count(name) != 0; });
            if ((type != 9 && type != 25) || named) {
                continue;
            }
            // A drive the save says it leaves out (by its series) takes its
            // folders with it.
            const auto drive = std::find(stored.types.begin(), stored.types.end(), 9u);
            const std::vector<std::wstring> drivePath(stored.names.begin(),
                                                      stored.names.begin() + (drive - stored.types.begin()) + 1);
            if (driveSkipped && std::none_of(read.begin(), read.end(),
                                             [&](const StoredFolder& f) { return f.names == drivePath; })) {
                continue;
            }
            const auto found = std::find_if(read.begin(), read.end(), [&](const StoredFolder& f) {
                return f.names == stored.names && f.types.back() == type;
            });
            ASSERT_NE(found, read.end()) << fs::path(stored.names.back()).string() << " of type " << type
                                         << " did not come back\n"
                                         << result.err;
            if (type == 25) {
                EXPECT_EQ(found->group, stored.group) << fs::path(stored.names.back()).string();
            }
        }
    }
}

// On a file system that takes no lock (a network mount without its lock
// service, here every flock refused with ENOLCK), the saves are those of a
// run with locks, and neither a temporary nor a run folder is left.
TEST_F(SampleProject, SavesWhereLocksAreRefusedAreThoseOfARunWithLocks) {
    ASSERT_EQ(made.code, 0);
    const std::string sample = samplePath("Sample.tsl");
    std::vector<std::string> saved[2];
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "locks refused" : "with locks");
        const testing_support::TempFolder out;
        const fs::path tmp = out.path() / "tmp";
        fs::create_directories(tmp);
        std::vector<std::string> environment{"KV_SETTINGS_DIR=" + samplePath("settings"), "TMPDIR=" + tmp.string()};
        if (refused) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            environment.push_back(std::string("LD_PRELOAD=") + KV_NO_LOCKS_LIBRARY);
            environment.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                  ":verify_asan_link_order=0");
        }
        const std::string a = out.path() / "a.tsl";
        const std::string b = out.path() / "b.tsl";
        const ProgramResult result =
            runProgram({"-open", sample, "-save", a, "-save_version", "75", b}, {}, environment, sampleFolder());
        EXPECT_EQ(result.exitCode, 0) << result.outText << result.err;
        // The loader only warns about a library it cannot preload.
        EXPECT_EQ(result.err.find("cannot be preloaded"), std::string::npos) << result.err;
        EXPECT_THAT(result.out, testing::Contains("Project file \"" + b + "\" saved successfully."));
        std::set<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
            if (!entry.is_directory()) {
                left.insert(entry.path().lexically_relative(out.path()).string());
            }
        }
        EXPECT_EQ(left, (std::set<std::string>{"a.tsl", "b.tsl"}));
        const fs::path work = tmp / ("tessel-" + std::to_string(::geteuid())) / "Korvane Drives" / "Tessel";
        EXPECT_TRUE(fs::is_directory(work));
        EXPECT_TRUE(fs::is_empty(work)) << "no run folder is left";
        saved[refused ? 1 : 0] = {testing_support::readText(a), testing_support::readText(b)};
    }
    EXPECT_EQ(saved[1], saved[0]);
}

}  // namespace
