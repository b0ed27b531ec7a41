/*
 * Opens, saves and archives project files inside the test process and compares return values,
 * printed lines and the files left on disk. The usual path is to build a folder tree in the
 * document singleton, save it, drop the document with restart() and open the file again, so that
 * what is compared comes from the file and not from memory. Calls into the program go through
 * captured(), which gathers the return value and both output streams. Failures are brought about
 * by replaced file systems, file permissions and child processes. The document, the working
 * folder, the environment and the output capture belong to the whole process, so the order of
 * steps matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/RevisionMap.h"
#include "common/State.h"
#include "platform/CompoundFile.h"
#include "platform/FileSystem.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace fs = std::filesystem;
using namespace projectfile;
using testing_support::readBytes;
using testing_support::writeBytes;

namespace {

// What one captured call gave back. The tests read result as 1 for success and 0 for a refusal or
// failure; out and err hold what was written during the call and nothing from before or after it.
struct Output {
    int result = 0;
    std::string out;
    std::string err;
};

// Both captures begin just before the call and end just after it. Googletest allows one capture
// per stream at a time, so captured calls cannot be nested. The call has to return normally,
// because the captures are ended by the two reads that follow it.
Output captured(const std::function<int()>& call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Output output;
    output.result = call();
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}

// A line break ends a line and does not open another, so a closing break adds no empty line, while
// empty lines in between are kept: "a\n\nb\n" gives "a", "" and "b". An empty text gives no lines
// at all.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a further line break end is npos, and npos - start is still more than what is
        // left, so substr takes the rest of the text. The check below then ends the loop before
        // end + 1 could wrap to 0.
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

// The saved project file without one of its top-level elements.
void saveWithout(const std::string& from, tlv::Tag missing, const std::string& to) {
    tlv::Document original(std::filesystem::path(from).wstring());
    // The copy takes over the tag of the original document, so that at the top level the two
    // differ in nothing but the element left out.
    tlv::Document stripped(original.tag());
    for (const auto& child : original.children()) {
        if (child->tag() != missing) {
            stripped.setTriplet(child);
        }
    }
    stripped.saveAs(std::filesystem::path(to).wstring());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The printed form of a log entry in which only level and event vary. Tests compare it exactly, so
// the blanks between the colons and the one after the full stop count. No line break is included:
// comparisons against lines() need none, and searches in the raw output add it themselves.
std::string logLine(const char* level, const char* event) {
    return std::string("(#): ") + level + " : " + event + " :  : 4294967295 : 0 : 0 :  :  . ";
}

// A directory iterator gives its entries in no fixed order, so they are sorted to be comparable
// with a literal list. Subfolders appear by name, without their contents, which is why "tmp"
// stands in the lists expected for the test's own folder.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The fixture gives every test a new document, a temporary folder for its files and a TMPDIR below
// that folder. The helpers go through doc at each call, so they keep working after restart() has
// put another document in its place.
class ProjectFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // TMPDIR names this folder as soon as the fixture is constructed, but nothing has made it
        // yet. It has to exist before the program looks for a place for temporary files.
        fs::create_directories(tmp);
        // A successful open moves the working folder of the whole process to the folder of the
        // opened file. It is noted here and set back in TearDown; otherwise the next test would
        // start in the temporary folder of this one.
        m_oldFolder = fs::current_path();
        // The document and the counter for new folder names outlive a test when several run in one
        // process. Both are reset before the instance is fetched, so no test depends on which one
        // ran before it.
        CDrivesExplorerDoc::resetInstance();
        IFolder::resetNewFolderNameCounter();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
    }
    void TearDown() override {
        CDrivesExplorerDoc::resetInstance();
        // TearDown runs before the members are destroyed, so the process has left the temporary
        // folder by the time its owner goes away.
        fs::current_path(m_oldFolder);
    }

    // A fresh document, as in a new run.
    void restart() {
        // The reset ends the old instance, so doc is fetched again, and folder pointers taken
        // earlier must not be used afterwards. This method sets back neither the working folder
        // nor the counter for folder names, as SetUp does for the counter; a test that uses
        // relative paths has to set the folder itself.
        CDrivesExplorerDoc::resetInstance();
        doc = CDrivesExplorerDoc::getInstance();
        doc->newDocument();
    }

    // Fetched from the current document at each call. A reference kept across restart() would
    // still mean the tree of the old project.
    CFolderTree& tree() { return doc->getProject()->folderTree; }
    IFolder* projectFolder() { return tree().findProjectFolder(); }
    void addFolder(const std::string& below, const std::string& name) {
        tree().createFolder(projectFolder()->getPath() + below, 0, name);
    }
    // The names come in the order the tree holds them, and the tests compare that order too.
    // Folders just added stand as they were added, whereas reading an old-format file can put them
    // in another order.
    std::vector<std::string> projectChildren() {
        std::vector<std::string> names;
        for (const IFolder* child : projectFolder()->getSubfolders()) {
            names.push_back(child->getName());
        }
        return names;
    }
    // Returns the full path below the test's folder. A failed save is reported by EXPECT_EQ, which
    // does not end the test, so the path may then name no file. The revision also picks the
    // format: below 76 the old compound file, from 76 on the TLV document. A subfolder in the name
    // has to exist already.
    std::string savedAt(const std::string& name, int revision) {
        const std::string path = folder / name;
        const auto saved = captured([&] { return saveProjectAs(path, *doc, revision); });
        EXPECT_EQ(saved.result, 1) << revision << saved.out << saved.err;
        return path;
    }
    Output open(const std::string& path) {
        return captured([&] { return doc->open(path); });
    }

    // The order of declaration counts: tmp is built from folder and tmpdir from tmp. Destruction
    // runs the other way round, so the environment entry goes before the folder it names.
    testing_support::TempSettings settings;
    testing_support::TempFolder folder;
    fs::path tmp = folder.path() / "tmp";
    testing_support::ScopedEnv tmpdir{"TMPDIR", tmp.string()};
    // Refers to the singleton without owning it, and is replaced at each restart().
    CDrivesExplorerDoc* doc = nullptr;

private:
    fs::path m_oldFolder;
};

TEST_F(ProjectFiles, OpeningATlvFilePrintsTheLoadLinesInOrder) {
    addFolder("", "Plant");
    addFolder("\\Plant", "Line 1");
    const std::string path = savedAt("plant.tsl", 88);
    restart();
    const auto opened = open(path);
    EXPECT_EQ(opened.result, 1) << opened.err;
    EXPECT_EQ(opened.err, "");
    const std::vector<std::string> expected = {
        "(*): Opening File : 0 . ",
        "(*): Loading Project : 0 . ",
        logLine("Log Info", "Started Project Loading"),
        "(*): Loaded : 0 . ",
        logLine("Log Info", "Finished Project Loading"),
    };
    // Comparing the whole list catches additional, missing and reordered lines as well as changed
    // ones.
    EXPECT_EQ(lines(opened.out), expected);
    EXPECT_EQ(projectChildren(), std::vector<std::string>{"Plant"});
    // projectChildren() shows the first level alone, so the nested folder is looked up by its full
    // path.
    EXPECT_NO_THROW(CFolderTree::findFolder("\\root\\Project\\Plant\\Line 1", tree().getRootFolder()));
    EXPECT_EQ(doc->getRevision(), 88);
}

// The file is saved at 76 and then loses the element that says so. A new document stands at 88, so
// the 76 found after opening cannot be left over from before: it is the value taken for a file
// that states none. The copy's name ends in ".TSL" to cover the upper-case extension in the same
// run.
TEST_F(ProjectFiles, ATlvFileWithoutItsRevisionOpensAt76AndUpperCaseExtensionsPass) {
    const std::string path = folder / "norev.TSL";
    saveWithout(savedAt("full.tsl", 76), PROJECT_REVISION, path);
    restart();
    const auto opened = open(path);
    EXPECT_EQ(opened.result, 1) << opened.out << opened.err;
    EXPECT_EQ(doc->getRevision(), 76);
}

TEST_F(ProjectFiles, AWrongExtensionIsRefusedAndKeepsTheProject) {
    addFolder("", "Kept");
    for (const char* name : {"x.tsl.bak", "x", "x.tslx", "x.ts"}) {
        // The bytes are those of a file that would open under a proper name, so the name alone can
        // be the reason for the refusal. "Kept" survives only if the extension is checked before
        // the present project is cleared.
        writeBytes(folder.path() / name, readBytes(savedAt("good.tsl", 88)));
        const auto opened = open(folder / name);
        EXPECT_EQ(opened.result, 0) << name;
        EXPECT_EQ(opened.out, "IDS_ERROR_OPEN_PROJECT_INVALID_FILETYPE\n") << name;
        EXPECT_EQ(opened.err, "") << name;
        EXPECT_EQ(projectChildren(), std::vector<std::string>{"Kept"}) << name;
    }
}

TEST_F(ProjectFiles, UnreadableTlvFilesFailToOpenAndLeaveAnEmptyProject) {
    addFolder("", "Plant");
    const auto good = readBytes(savedAt("good.tsl", 88));
    // A document whose first element runs past the end, and a truncated
    // file whose header was made to fit its new size.
    std::vector<std::uint8_t> overrun = {0x02, 0x00, 0x00, 0x01, 12, 0, 0, 0, 0x02, 0, 0, 0x05, 200, 0, 0, 0, 1, 2, 3, 4};
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // The length field starts at offset 4, takes four bytes with the lowest first, and counts what
    // follows the eight-byte header. For a truncated file of 1000 bytes rest is 992, or 0x3E0, and
    // the four bytes become E0 03 00 00.
    const auto rest = static_cast<std::uint32_t>(truncated.size() - 8);
    for (int i = 0; i < 4; ++i) {
        truncated[4 + i] = static_cast<std::uint8_t>(rest >> (8 * i));
    }
    for (const auto& bytes : {overrun, truncated}) {
        const std::string path = folder / "broken.tsl";
        writeBytes(path, bytes);
        // Both files must pass the format check, so that the failure tested here comes from
        // reading the contents and not from the file being taken for another format.
        ASSERT_TRUE(isValidFormat(fs::path(path).wstring()));
        const auto opened = open(path);
        EXPECT_EQ(opened.result, 0);
        EXPECT_TRUE(contains(opened.err, "Exception opening file\n")) << opened.err;
        EXPECT_TRUE(contains(opened.out, "(*): Opening File Failed : 0 . \n")) << opened.out;
        EXPECT_FALSE(contains(opened.out, "(*): Loaded")) << opened.out;
        // Here the present project is lost, unlike with a wrong extension: by the time the
        // contents prove unreadable, the document has been emptied for the new project.
        EXPECT_TRUE(projectChildren().empty());
    }
}

TEST_F(ProjectFiles, AFileMissingRecordsFailsToLoadAndLeavesNothingHalfRead) {
    addFolder("", "Plant");
    doc->setProjectPassword("pw");
    doc->setSplitterPosition(555);
    const std::string saved = savedAt("full.tsl", 88);
    // Without its options the password, devices and tree stay unread; without
    // its tree the settings and password were read already.
    for (const auto missing : {APP_OPTIONS_RECORD, FOLDER_TREE_RECORD}) {
        const std::string path = folder / "part.tsl";
        saveWithout(saved, missing, path);
        restart();
        // Gives the open something to clear. With an empty tree to begin with, finding no children
        // afterwards would prove nothing.
        addFolder("", "Before");
        const auto opened = open(path);
        EXPECT_EQ(opened.result, 0);
        EXPECT_TRUE(contains(opened.err, "Failed to deserialize: ")) << opened.err;
        const auto printed = lines(opened.out);
        // The comparison covers the last two lines and leaves open what was printed before them.
        // It relies on at least two lines having been printed.
        const std::vector<std::string> tail(printed.end() - 2, printed.end());
        EXPECT_EQ(tail, (std::vector<std::string>{logLine("Log Error", "Missing Data From ProjectFile"),
                                                  "(*): Loading Failed : 0 . "}));
        EXPECT_FALSE(contains(opened.out, "(*): Loaded")) << opened.out;
        EXPECT_TRUE(projectChildren().empty());
        EXPECT_FALSE(doc->isPasswordSet());
        // 300 is the position of a document that has read none. In the case without the tree, 555
        // and the password had already been read when the loading failed, so these checks show
        // that they were taken back.
        EXPECT_EQ(doc->getSplitterPosition(), 300);
        EXPECT_EQ(doc->getRevision(), 88);
    }
}

TEST_F(ProjectFiles, ARelativePathIsOpenedFromTheCurrentFolderWhichThenBecomesTheFilesFolder) {
    fs::create_directories(folder.path() / "sub");
    addFolder("", "Plant");
    savedAt("sub/a.tsl", 88);
    for (const char* relative : {"sub/a.tsl", "sub\\a.tsl", "./sub/../sub/a.tsl"}) {
        restart();
        // A successful open leaves the process in "sub", from where the next "sub/a.tsl" would
        // mean "sub/sub/a.tsl". The working folder is therefore set back in each round.
        fs::current_path(folder.path());
        const auto opened = open(relative);
        EXPECT_EQ(opened.result, 1) << relative << opened.out << opened.err;
        EXPECT_EQ(projectChildren(), std::vector<std::string>{"Plant"}) << relative;
        EXPECT_TRUE(fs::equivalent(fs::current_path(), folder.path() / "sub")) << relative;
        // The document's path is absolute, with backslashes, "." and ".." resolved. The expected
        // side uses canonical() because the temporary folder may itself be reached through a
        // symbolic link.
        EXPECT_EQ(doc->getDocumentPath(), (fs::canonical(folder.path()) / "sub" / "a.tsl").string());
    }
    // Later relative paths resolve against the file's folder.
    EXPECT_EQ(captured([&] { return saveProjectAs("b.tsl", *doc, 88); }).result, 1);
    EXPECT_TRUE(fs::exists(folder.path() / "sub" / "b.tsl"));
}

TEST_F(ProjectFiles, ASecondOpenHoldsOnlyTheSecondProject) {
    addFolder("", "FromA");
    const std::string a = savedAt("a.tsl", 88);
    restart();
    addFolder("", "FromB");
    const std::string b = savedAt("b.tsl", 88);
    restart();
    EXPECT_EQ(open(a).result, 1);
    EXPECT_EQ(open(b).result, 1);
    EXPECT_EQ(projectChildren(), std::vector<std::string>{"FromB"});
    // One open project gives the root two children. A second project read in beside the first
    // instead of replacing it would change this number.
    EXPECT_EQ(tree().getRootFolder()->getSubfolders().size(), 2u);
    // Saves and opens once more, because remains of the first project might not show in the tree
    // and still be written to the file.
    const std::string again = savedAt("again.tsl", 88);
    restart();
    EXPECT_EQ(open(again).result, 1);
    EXPECT_EQ(projectChildren(), std::vector<std::string>{"FromB"});
}

TEST_F(ProjectFiles, SavingPicksTheRecordsByRevisionAndReportsEachStage) {
    addFolder("", "Plant");
    // What a save at the revision has to contain: levels stands for the two ignore-level options,
    // factorySetup for the factory-setup option. From 76 to 80 the levels come in, and from 80 to
    // 88 the factory setup goes out; the three cases do not say at which revision in between.
    struct Case {
        int revision;
        bool levels;
        bool factorySetup;
    };
    for (const Case c : {Case{76, false, true}, Case{80, true, true}, Case{88, true, false}}) {
        for (const bool technicalData : {true, false}) {
            // The switch decides whether the support stage is announced. The project has no
            // devices, so the number of device supports is 0 either way, and the printed line is
            // the one difference checked.
            doc->setStoresTechnicalData(technicalData);
            const std::string path = folder / "saved.tsl";
            const auto saved = captured([&] { return saveProjectAs(path, *doc, c.revision); });
            EXPECT_EQ(saved.result, 1) << saved.err;
            std::vector<std::string> expected = {"(*): Saving Project : 0 . ",
                                                 logLine("Log Info", "Started Saving Project")};
            if (technicalData) {
                expected.push_back("(*): Saving Support : 0 . ");
            }
            expected.push_back("(*): Project Saved : 0 . ");
            expected.push_back(logLine("Log Info", "Finished Saving Project"));
            EXPECT_EQ(lines(saved.out), expected) << c.revision;

            // The file is read with the record reader and not opened as a project, so an option
            // missing from the file shows as missing and is not hidden behind a default of the
            // document.
            Reader reader(fs::path(path).wstring(), nullptr);
            EXPECT_EQ(reader.revision, static_cast<std::uint32_t>(c.revision));
            const auto options = reader.getAppOptions();
            EXPECT_EQ(options->contains(IGNORE_LEVEL_FOR_READ), c.levels) << c.revision;
            EXPECT_EQ(options->contains(IGNORE_LEVEL_FOR_WRITE), c.levels) << c.revision;
            EXPECT_EQ(options->contains(READ_FACTORY_SETUP), c.factorySetup) << c.revision;
            EXPECT_EQ(reader.getDeviceSupportCount(), 0u);
            EXPECT_EQ(reader.getFolderTree()->getSubArray(FOLDER_ARRAY)->size(), 1u);
        }
    }
}

TEST_F(ProjectFiles, APasswordIsSavedAndTheDocumentsChildrenStandInTagOrder) {
    doc->setProjectPassword("pw");
    const std::string path = savedAt("pw.tsl", 88);
    tlv::Document saved(fs::path(path).wstring());
    std::vector<tlv::Tag> tags;
    for (const auto& child : saved.children()) {
        tags.push_back(child->tag());
    }
    const std::vector<tlv::Tag> expected = {UI_SETTINGS_RECORD,   APP_OPTIONS_RECORD, FOLDER_TREE_RECORD,
                                            DEVICE_SUPPORT_ARRAY, USER_FILE_ARRAY,    DEVICE_ARRAY,
                                            PROJECT_REVISION,     PROJECT_PASSWORD};
    // The project has neither devices nor user files, so the list also shows that their arrays are
    // written when empty. The exact comparison fails on any element added or moved.
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(saved.getWString(PROJECT_PASSWORD), L"pw");
}

TEST_F(ProjectFiles, AFailedSaveKeepsThePreviousFileAndLeavesNoTemporaryFile) {
    addFolder("", "Old");
    const std::string path = savedAt("kept.tsl", 88);
    const auto before = readBytes(path);
    addFolder("", "New");
    using Op = platform::FailingFileSystem::Op;
    for (const Op op : {Op::Open, Op::Write, Op::Fsync, Op::Rename}) {
        // The first call of the chosen operation fails with ENOSPC. fired() confirms that the save
        // got as far as that operation; without this check a save that never used it would prove
        // nothing. The scope ends with the round, so the next one starts from the ordinary file
        // system.
        platform::FailingFileSystem failing(op, 1, ENOSPC);
        platform::ScopedFileSystem scoped(failing);
        const auto saved = captured([&] { return saveProjectAs(path, *doc, 88); });
        EXPECT_TRUE(failing.fired());
        EXPECT_EQ(saved.result, 0);
        EXPECT_TRUE(contains(saved.err, "Exception when saving\n")) << saved.err;
        EXPECT_TRUE(contains(saved.out, "(*): Writing File Failed : 0 . \n" +
                                            logLine("Log Error", "Failed To Write Project File") + "\n"))
            << saved.out;
        // "New" is in memory by now, so equal bytes mean that the earlier file is still there, and
        // not that the same project was written again.
        EXPECT_EQ(readBytes(path), before);
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"kept.tsl", "tmp"}));
    }
}

TEST_F(ProjectFiles, AReadOnlyTargetIsNeverTouched) {
    const std::string path = folder / "locked.tsl";
    testing_support::writeText(path, "previous");
    ::chmod(path.c_str(), 0444);
    // 88 and 75 take the two different writers. Replacing a file by a rename needs no write
    // permission on the file itself, so each way has to look at the target's mode before it
    // starts.
    for (const int revision : {88, 75}) {
        const auto saved = captured([&] { return saveProjectAs(path, *doc, revision); });
        EXPECT_EQ(saved.result, 0);
        EXPECT_EQ(saved.out, "IDS_READONLY_FILE\n");
        EXPECT_EQ(testing_support::readText(path), "previous");
    }
}

// A refused save keeps the program's own text and adds a line that names
// the file, why, and what to do; an old-revision save says only what
// failed, not an unknown exception.
TEST_F(ProjectFiles, ARefusedSaveSaysWhichFileWhyAndWhatToDo) {
    const std::string readOnly = folder / "locked.tsl";
    testing_support::writeText(readOnly, "previous");
    ::chmod(readOnly.c_str(), 0444);
    const std::string missingFolder = folder / "no such folder";
    const std::string missing = missingFolder + "/p.tsl";
    // out is compared with the beginning of standard output, so an empty one asks for nothing. err
    // and why are searched as one text: the explanation must follow directly on the program's own
    // message. why may stop early, as in the rows for 75, which leave the end of the sentence
    // open.
    struct Row {
        std::string path;
        int revision;
        std::string out;  // the start of standard output
        std::string err;  // the program's own text on standard error
        std::string why;
    };
    const std::vector<Row> rows = {
        {readOnly, 88, "IDS_READONLY_FILE\n", "", readOnly + " is marked read-only: save under another name, or make "
                                                   "it writable (chmod u+w '" + readOnly + "')."},
        {readOnly, 75, "IDS_READONLY_FILE\n", "", readOnly + " is marked read-only"},
        {missing, 88, "", "Exception when saving\n", missing + ": the folder " + missingFolder +
                                                          " does not exist: save into an existing folder."},
        {missing, 75, "", "Failed to save as old format: IDS_ERROR_WRITE_PROTECT\n", missing + ": the folder "},
    };
    for (const Row& row : rows) {
        const auto saved = captured([&] { return saveProjectAs(row.path, *doc, row.revision); });
        const std::string context = row.path + " at " + std::to_string(row.revision);
        EXPECT_EQ(saved.result, 0) << context;
        EXPECT_EQ(saved.out.substr(0, row.out.size()), row.out) << context << saved.out;
        EXPECT_TRUE(contains(saved.err, row.err + row.why)) << context << "\n" << saved.err;
        EXPECT_FALSE(contains(saved.err, "Unknown exception")) << context << saved.err;
    }
    EXPECT_EQ(testing_support::readText(readOnly), "previous");
}

// Another user's file the user may not write, in a folder the user may
// write: every save leaves it alone, as its owner's.
TEST_F(ProjectFiles, AnotherUsersFileTheUserMayNotWriteIsNeverReplaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run a child as another user";
    }
    ::chmod(folder.path().c_str(), 0755);
    // A folder open to everyone lets the other user create and rename files in it, and thereby
    // replace a file that user cannot write. Mode 0640 with root as the owner gives that user no
    // access to the file itself.
    const fs::path shared = folder.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    const std::string path = shared / "theirs.tsl";
    testing_support::writeText(path, "previous");
    ::chmod(path.c_str(), 0640);
    // The temporary folder and the settings folder are moved to where the other user can write, so
    // that a refusal cannot come from those. Results travel back as text, because a failed EXPECT
    // in the child would not count in the parent.
    testing_support::OtherUserChild stranger([&](const auto& report) {
        ::setenv("TMPDIR", shared.c_str(), 1);
        fs::create_directory(shared / "settings");
        ::setenv("KV_SETTINGS_DIR", (shared / "settings").c_str(), 1);
        for (const int revision : {88, 75}) {
            const auto saved = captured([&] { return saveProjectAs(path, *doc, revision); });
            report(std::to_string(revision) + ": " + std::to_string(saved.result) + " " + saved.out);
        }
        const auto archived = captured([&] { return doc->archive(path, 77); });
        report("archive: " + std::to_string(archived.result));
    });
    // The two saves end their reports with the line break the program printed after its message;
    // the archive reports its result alone.
    EXPECT_EQ(stranger.finish(), "88: 0 IDS_READONLY_FILE\n75: 0 IDS_READONLY_FILE\narchive: 0");
    EXPECT_EQ(testing_support::readText(path), "previous");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Replacing the file by a rename would make it belong to the child's user even with the same
    // text in it, so the owner is checked besides the contents.
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(ProjectFiles, ASaveIntoAReadOnlyFolderKeepsThePreviousFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "folder permissions do not bind root";
    }
    fs::create_directories(folder.path() / "ro");
    const std::string path = savedAt("ro/kept.tsl", 88);
    const auto before = readBytes(path);
    ::chmod((folder.path() / "ro").c_str(), 0555);
    // In a folder of mode 0555 nothing can be created or renamed, while the target itself stays
    // writable. A save that fell back on writing the target in place would therefore show up as
    // changed bytes.
    const auto saved = captured([&] { return saveProjectAs(path, *doc, 88); });
    ::chmod((folder.path() / "ro").c_str(), 0755);
    // The folder has its write permission back before the checks, since it can be emptied at the
    // end of the test only with it.
    EXPECT_EQ(saved.result, 0);
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(namesIn(folder.path() / "ro"), std::vector<std::string>{"kept.tsl"});
}

TEST_F(ProjectFiles, AFailedArchiveKeepsAPreviousArchiveAndRemovesItsProjectFile) {
    addFolder("", "Plant");
    const std::string target = folder / "archive.tsl";
    // Each rename fails in turn: the project file saved for the archive, the
    // drives' package, the archive itself. Whichever fails, the previous
    // archive is still there and no project file is left behind.
    bool archiveFailed = false;
    // n is the number of the rename that fails. The loop ends at the first n beyond the renames an
    // archive makes: nothing fires, and the archive has to succeed. 8 is an upper bound and not
    // the number of renames expected.
    for (int n = 1; n <= 8; ++n) {
        // Written anew in each round, because an archive may succeed in spite of a failed rename
        // and would then have replaced the text.
        testing_support::writeText(target, "previous archive");
        platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Rename, n, EIO);
        platform::ScopedFileSystem scoped(failing);
        const auto archived = captured([&] { return doc->archive(target, 77); });
        EXPECT_FALSE(fs::exists(GetWorkDirectory() + "archive.tsl"));
        if (!failing.fired()) {
            EXPECT_EQ(archived.result, 1);
            break;
        }
        // A failed rename need not fail the archive, so the old text is demanded only when the
        // archive reports failure. archiveFailed records that at least one round did so with the
        // message about saving, or the loop might have tested nothing.
        if (archived.result == 0) {
            EXPECT_EQ(testing_support::readText(target), "previous archive") << n;
            archiveFailed = archiveFailed || contains(archived.out, "IDS_ERROR_WHILE_SAVING_PROJECT ");
        }
    }
    EXPECT_TRUE(archiveFailed);
    // A successful archive leaves its own revision in the document.
    EXPECT_EQ(doc->getRevision(), 77);
}

TEST_F(ProjectFiles, AnEmptyArchivePathWritesNothing) {
    EXPECT_EQ(captured([&] { return doc->archive("", 77); }).result, 0);
    EXPECT_EQ(captured([&] { return saveProjectAs("", *doc, 77); }).result, 0);
    // The document began at 88, so a refused archive or save does not leave the requested 77
    // behind.
    EXPECT_EQ(doc->getRevision(), 88);
}

// A save below 76 and an archive are compound files, whose reader takes at
// most 4,096 elements in one storage and 32,768 directory entries: a project
// beyond either is refused before anything is written, naming the limit,
// rather than written and then refused when opened.
TEST_F(ProjectFiles, OldFormatSavesAndArchivesBeyondTheReadersLimitsAreRefused) {
    // Each case passes one limit alone. 4,100 children in one storage exceed 4,096, but with three
    // entries each they need only about 12,300 directory entries. 3,700 children stay below 4,096
    // in each storage, yet three parents with three entries a child make 3 x 3,700 x 3 = 33,300,
    // more than 32,768.
    struct Case {
        const char* name;
        int parents;
        int children;  // each a storage of two streams and itself
        const char* said;
    };
    for (const Case& c : {Case{"one storage", 1, 4100, "elements, more than the 4096"},
                          Case{"the whole directory", 3, 3700, "entries, more than the 32768"}}) {
        SCOPED_TRACE(c.name);
        restart();
        doc->setStoresTechnicalData(false);
        for (int p = 0; p < c.parents; ++p) {
            IFolder* parent = projectFolder()->createSubfolder(0, "Group " + std::to_string(p));
            for (int i = 0; i < c.children; ++i) {
                parent->createSubfolder(0, "Folder " + std::to_string(i));
            }
        }
        const std::string saved = folder / "big75.tsl";
        const std::string archived = folder / "big-archive.tsl";
        for (const auto& [target, write] : std::vector<std::pair<std::string, std::function<int()>>>{
                 {saved, [&] { return saveProjectAs(saved, *doc, 75); }},
                 {archived, [&] { return doc->archive(archived, 77); }}}) {
            // An existing file lets the test tell a refusal before writing from one that has
            // already emptied or replaced the target.
            testing_support::writeText(target, "previous");
            const Output refused = captured(write);
            EXPECT_EQ(refused.result, 0) << target;
            EXPECT_TRUE(contains(refused.out, "IDS_ERROR_WHILE_SAVING_PROJECT ")) << refused.out;
            EXPECT_TRUE(contains(refused.err, "\"" + target + "\" is not written: ")) << refused.err;
            EXPECT_TRUE(contains(refused.err, c.said)) << refused.err;
            EXPECT_TRUE(contains(refused.err, "would not open again")) << refused.err;
            EXPECT_EQ(testing_support::readText(target), "previous");
        }
        // Both rounds use the same two names, so the list does not grow. A temporary file of a
        // refused write would appear in it.
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"big-archive.tsl", "big75.tsl", "tmp"}));
    }
}

// Saved at 88, at the revision, opened and saved at 88 again: the same bytes
// as a project holding only what the revision can carry.
TEST_F(ProjectFiles, ConversionsThroughEveryReleasedRevisionKeepWhatTheRevisionHolds) {
    // Builds the same project each time but sets only the values the given revision can hold; the
    // others keep the defaults of a new document. With 41 the motiq values, the password and the
    // splitter position stay out, with 42 the first two are set, and from 46 on the splitter
    // position as well.
    const auto build = [&](int revision) {
        restart();
        // In the order in which the old format's reader sorts them.
        addFolder("", "10.0.0.2");
        addFolder("", "Plant");
        addFolder("\\Plant", "Line 1");
        CTesselProject& project = *doc->getProject();
        project.ignoreLevelForRead = 2;
        project.ignoreLevelForWrite = 1;
        project.writeOption = 3;
        if (revision > 25) {
            project.readAllSetups = false;
        }
        if (revision > 41) {
            doc->motiqAskRead = 2;
            doc->motiqAskWrite = 1;
            doc->motiqResetCard = true;
        }
        if (revision >= 42) {
            doc->setProjectPassword("pw");
        }
        if (revision > 45) {
            doc->setSplitterPosition(420);
        }
    };
    for (int revision = 39; revision <= 88; ++revision) {
        if (!isKnownRevision(revision)) {
            continue;
        }
        // The expected bytes come from a project holding no more than the revision can carry,
        // saved at 88. The converted project starts out complete, goes through the revision and is
        // saved at 88 as well. Equal bytes mean that the way through lost what the revision cannot
        // hold and nothing else.
        build(revision);
        const auto expected = readBytes(savedAt("expected.tsl", 88));
        build(88);
        const std::string converted = savedAt("converted.tsl", revision);
        restart();
        const auto opened = open(converted);
        ASSERT_EQ(opened.result, 1) << revision << opened.out << opened.err;
        EXPECT_EQ(doc->getRevision(), revision);
        EXPECT_EQ(readBytes(savedAt("back.tsl", 88)), expected) << revision;
    }
}

// An old project file holding only its version text.
void writeOldFile(const std::string& path, const std::string& version) {
    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> root;
    // The compound file is built in memory; saveMemoryStorage then writes it out whole. It gets
    // the one stream "Version" and no tree.
    CFileHelper::createMemoryStorage(lockBytes, root);
    std::shared_ptr<platform::Stream> stream;
    root->createStream("Version", platform::STGM_CREATE | platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE,
                       stream);
    std::uint32_t written = 0;
    // The length is that of the text, without a terminating null. The tab at the end of "50\t" is
    // part of the version text.
    stream->write(version.data(), static_cast<std::uint32_t>(version.size()), &written);
    CFileHelper::saveMemoryStorage(path, lockBytes);
}

TEST_F(ProjectFiles, OldFilesThatCannotBeReadFailToOpen) {
    // The expected output is compared as a whole. lines() keeps the empty line the program prints
    // between its messages, so it stands in the lists as "".
    struct Case {
        std::string version;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"50\t",
         {"(*): Loading Failed : 0 . ",
          "(#): Log Error : Test build project :  : 0 : 0 : 0 :  :  . ", "IDS_ERROR_LOADING_PROJECT", "",
          "Test-build project"}},
        {"89\t", {"IDS_ERROR_LOADING_PROJECT", "", "IDS_INCOMPATIBLE_DOCUMENT_VERSION 89"}},
    };
    for (const auto& c : cases) {
        // Added in each round, since the failed open before has emptied the project; the check
        // below needs something that can disappear.
        addFolder("", "Before");
        const std::string path = folder / "old.tsl";
        writeOldFile(path, c.version);
        const auto opened = open(path);
        EXPECT_EQ(opened.result, 0);
        EXPECT_EQ(lines(opened.out), c.lines);
        EXPECT_TRUE(projectChildren().empty());
    }
}

TEST_F(ProjectFiles, OldFormatSavesReplaceTheTargetAtomically) {
    addFolder("", "Plant");
    const std::string path = savedAt("old.tsl", 75);
    const auto before = readBytes(path);
    ASSERT_GE(before.size(), 2u);
    // Gzip data begins with these two bytes: an old-format project is a compound file compressed
    // with gzip.
    EXPECT_EQ(before[0], 0x1f);
    EXPECT_EQ(before[1], 0x8b);
    // A file of the old backup name blocks nothing.
    testing_support::writeText(GetTempDirectory() + "oldTesselfile.tsl", "stale");
    addFolder("", "More");
    // With one more folder the contents must differ, which shows that the save replaced the target
    // although a file of the old backup name was lying there.
    EXPECT_NE(readBytes(savedAt("old.tsl", 75)), before);
    // Each rename of the save fails in turn; the drives' package in the work
    // folder comes before the target. A failure of the target's own rename
    // leaves the target as it was.
    auto after = readBytes(path);
    bool targetFailed = false;
    for (int n = 1; n <= 8 && !targetFailed; ++n) {
        platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Rename, n, EIO);
        platform::ScopedFileSystem scoped(failing);
        const auto saved = captured([&] { return saveProjectAs(path, *doc, 75); });
        // The first save that fails is taken to be the one whose target rename failed, since a
        // failure at an earlier rename lets the save succeed.
        if (saved.result == 0) {
            targetFailed = true;
            EXPECT_TRUE(contains(saved.err, "Failed to save as old format: ")) << saved.err;
            EXPECT_TRUE(contains(saved.out, "IDS_ERROR_WHILE_SAVING_PROJECT ")) << saved.out;
            EXPECT_EQ(readBytes(path), after);
        } else {
            // A save that succeeds in spite of a failed rename has written the target again,
            // perhaps with other bytes. The comparison value follows it, so the failing round is
            // measured against the file as it stood just before.
            after = readBytes(path);
        }
    }
    EXPECT_TRUE(targetFailed);
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"old.tsl", "tmp"}));
}

// What an archive prints for a linked document it leaves out: why, as a
// save says it, and that the link is gone from the archive.
std::string leftOutLines(const std::string& path, const std::string& folder, const std::string& reason) {
    // Two lines: the log warning, which a save prints in the same words, and the archive's own
    // line about the removed link. A caller that wants the save's part cuts after the first line
    // break.
    return "(#): Log Warning : Failed To Save Folder : " + path + " : 4294967295 : 0 : 0 : " + folder +
           " : linked document left out: " + reason + " . \nERROR COPYING FILE " + path + " LINK REMOVED.\n";
}

// A file folder below the project folder linking the documents.
CFileFolder* addFileFolder(CFolderTree& tree, const std::string& name, const std::vector<std::string>& links) {
    // The links are set through the text state of the old format, read as of revision 77: class
    // name, folder name, 0, the number of links, then each link behind its length, all parted by
    // tabs. A single link "a.doc" gives 0, 1, 5, a.doc after the name. The folder belongs to the
    // tree, so the returned pointer does not outlast restart().
    IFolder* folder = tree.findProjectFolder()->createSubfolder(4, name);
    CState state;
    state << "CFileFolder\t";
    state.writeCString(name);
    state << 0 << '\t' << links.size() << '\t';
    for (const auto& link : links) {
        state << link.size() << '\t' << link << '\t';
    }
    CState text(state.str());
    folder->setState(text, std::locale::classic(), 77, nullptr);
    return dynamic_cast<CFileFolder*>(folder);
}

// Every element of a gzip-compressed compound file as "path: bytes", the
// bytes as text, read by an independent reader.
std::string listArchive(const testing_support::TempFolder& folder, const std::string& path) {
    // Python's olefile reads the archive, so a mistake shared by the program's own reader and
    // writer would still be noticed. repr() prints a tab as a backslash and a "t", which is why
    // expected texts hold "\\t". Storages are listed with a closing "/", while the streams below
    // the tree storage are passed over.
    const std::string script =
        "import gzip, io, sys, olefile\n"
        "ole = olefile.OleFileIO(io.BytesIO(gzip.open(sys.argv[1]).read()))\n"
        "for entry in sorted(ole.listdir(streams=True, storages=True)):\n"
        "    name = '/'.join(entry)\n"
        "    if ole.get_type(entry) == olefile.STGTY_STORAGE:\n"
        "        print(name + '/')\n"
        "    elif name.startswith('Tree Storage'):\n"
        "        pass\n"
        "    else:\n"
        "        print(name + ': ' + repr(ole.openstream(entry).read().decode('latin-1')))\n";
    testing_support::writeText(folder.path() / "list.py", script);
    // Error output is joined to the listing, so a script that fails shows its reason in the
    // message of the failed check. The paths stand in single quotes and must not contain one. The
    // script stays behind in the test's folder as list.py.
    return testing_support::runCommand("/usr/bin/python3 '" + (folder / "list.py") + "' '" + path + "' 2>&1");
}

TEST_F(ProjectFiles, AnArchiveCarriesTheProjectAndEachLinkedDocumentOnce) {
    doc->setStoresTechnicalData(false);
    // Linked by a folder's text form, documents are embedded from the work
    // folder.
    const fs::path work = GetWorkDirectory();
    const std::string report = work / "report.doc";
    const std::string missing = work / "missing.doc";
    testing_support::writeText(report, "report bytes");
    // The missing document comes first and the report is linked twice. Storage0 for the report
    // therefore shows that a document left out uses up no number, and the absence of Storage1 that
    // the second link is served by the copy already stored.
    addFileFolder(tree(), "Docs1", {missing, report});
    addFileFolder(tree(), "Docs2", {report});
    const std::string target = folder / "arch.tsl";
    const auto archived = captured([&] { return doc->archive(target, 77); });
    ASSERT_EQ(archived.result, 1) << archived.out << archived.err;
    EXPECT_TRUE(contains(archived.out, "ERROR COPYING FILE " + missing + " LINK REMOVED.\n")) << archived.out;

    const std::string listed = listArchive(folder, target);
    EXPECT_TRUE(contains(listed, "ArchiveVersion: '10\\t'\n")) << listed;
    EXPECT_TRUE(contains(listed, "Version: '88\\t0\\t0\\t'\n")) << listed;
    // No project file was opened before, so the archive takes the project's name from the target.
    // When a project has been opened, the name is that of its file.
    EXPECT_TRUE(contains(listed, "ProjectFile Name: 'arch.tsl'\n")) << listed;
    EXPECT_TRUE(contains(listed, "Documents/Storage0/Document: 'report bytes'\n")) << listed;
    EXPECT_TRUE(contains(listed, "Documents/Storage0/Name: 'report.doc'\n")) << listed;
    EXPECT_FALSE(contains(listed, "Storage1")) << listed;
    EXPECT_TRUE(contains(listed, "Tree Storage/\n")) << listed;
    EXPECT_TRUE(contains(listed, "Doc: ")) << listed;

    // The links in memory are those of before, the missing one too.
    const auto links = [&](const char* name) {
        return dynamic_cast<CFileFolder*>(CFolderTree::findFolder("\\root\\Project\\" + std::string(name),
                                                                  tree().getRootFolder()))
            ->getLinks();
    };
    // Storing the documents turns the links into places inside the archive. The archive has to put
    // the former links back, or later saves would look for documents under names that mean nothing
    // on disk.
    EXPECT_EQ(links("Docs1"), (std::vector<std::string>{missing, report}));
    EXPECT_EQ(links("Docs2"), std::vector<std::string>{report});

    // A second archive numbers its storages from 0 again.
    const std::string second = folder / "second.tsl";
    EXPECT_EQ(captured([&] { return doc->archive(second, 77); }).result, 1);
    EXPECT_TRUE(contains(listArchive(folder, second), "Documents/Storage0/Name: 'report.doc'\n"));

    // The archive opens with the project's folders, each link naming a copy
    // of the document the archive carries, in the run's folder.
    restart();
    ASSERT_EQ(open(target).result, 1);
    EXPECT_EQ(projectChildren(), (std::vector<std::string>{"Docs1", "Docs2"}));
    for (const char* name : {"Docs1", "Docs2"}) {
        const auto stored = links(name);
        // Docs1 had two links and comes back with one, as the missing document is not in the
        // archive.
        ASSERT_EQ(stored.size(), 1u) << name;
        // The run's folder is given with a closing separator, so parent_path() strips just that,
        // and both sides name the folder itself.
        EXPECT_EQ(fs::path(stored[0]).parent_path(), fs::path(GetRunDirectory()).parent_path()) << stored[0];
        EXPECT_EQ(testing_support::readText(stored[0]), "report bytes") << stored[0];
    }
}

// The old format holds a linked document as its link alone, which the save
// says for each; an archive carries the documents, says nothing of the
// kind, and its open takes them, under the names they had.
TEST_F(ProjectFiles, OldFormatSavesSayWhichDocumentsTheyHoldAsLinksAndArchivesCarryThem) {
    doc->setStoresTechnicalData(false);
    const fs::path work = GetWorkDirectory();
    // As a project file's open names its copies, and a document of the user's.
    const std::string wiring = work / "0___Wiring.csv";
    const std::string plan = work / "plan.xls";
    testing_support::writeText(wiring, "wiring bytes");
    testing_support::writeText(plan, "plan bytes");
    addFileFolder(tree(), "Docs", {wiring, plan});
    const std::string saying = "holds linked documents as links only";

    const auto saved = captured([&] { return saveProjectAs(folder / "at75.tsl", *doc, 75); });
    ASSERT_EQ(saved.result, 1) << saved.err;
    // The two links come back differently: the copy named "0___Wiring.csv" as the bare
    // "Wiring.csv", without folder and number, the user's own document with its full path.
    for (const std::string& link : {std::string("Wiring.csv"), plan}) {
        EXPECT_TRUE(contains(saved.err, "Revision 75 " + saying +
                                            ": the document of folder \"\\root\\Project\\Docs\" is not embedded "
                                            "and comes back as the link \"" +
                                            link + "\"."))
            << saved.err;
    }
    const auto newest = captured([&] { return saveProjectAs(folder / "at88.tsl", *doc, 88); });
    EXPECT_FALSE(contains(newest.err, saying)) << newest.err;

    for (const int revision : {75, 77}) {
        SCOPED_TRACE(revision);
        const std::string target = folder / ("archive" + std::to_string(revision) + ".tsl");
        const auto archived = captured([&] { return doc->archive(target, revision); });
        ASSERT_EQ(archived.result, 1) << archived.out << archived.err;
        // The archive at 75 uses the same old format as the save above, but carries the documents
        // themselves, so the warning would be wrong here.
        EXPECT_FALSE(contains(archived.err, saying)) << archived.err;
        restart();
        const auto opened = open(target);
        ASSERT_EQ(opened.result, 1) << opened.out << opened.err;
        auto* docs = dynamic_cast<CFileFolder*>(CFolderTree::findFolder("\\root\\Project\\Docs", tree().getRootFolder()));
        ASSERT_NE(docs, nullptr);
        std::vector<std::string> contents;
        std::vector<std::string> names;
        for (const std::string& link : docs->getLinks()) {
            names.push_back(fs::path(link).filename().string());
            contents.push_back(testing_support::readText(link));
        }
        // The opened copies have the plain names, without the "0___" with which the first link
        // went in.
        EXPECT_EQ(names, (std::vector<std::string>{"Wiring.csv", "plan.xls"}));
        EXPECT_EQ(contents, (std::vector<std::string>{"wiring bytes", "plan bytes"}));
        // The document now holds the opened archive, whose links name the copies. The project is
        // built again so that the next revision starts from the same links as the first.
        restart();
        doc->setStoresTechnicalData(false);
        addFileFolder(tree(), "Docs", {wiring, plan});
    }
}

// An archive holds its tree in the old state, which keeps no name for the
// caption folders: it names each whose own name it loses, once, and what it
// comes back as, a name and never a resource key.
TEST_F(ProjectFiles, AnArchiveNamesTheFoldersWhoseNamesItDoesNotKeep) {
    // said holds the messages in the order of the tree, back the names after opening. At 75 the
    // folder of type 29 is neither named in a message nor found again, so the one message and the
    // one name belong to the folder of type 18.
    struct Case {
        int revision;
        std::vector<std::string> said;
        std::vector<std::string> back;
    };
    const std::string safe = "An archive keeps no name for folder \"\\root\\Project\\Safe\": it comes back as "
                             "\"Safety Module\".\n";
    const std::string rule = "An archive keeps no name for folder \"\\root\\Project\\Rflpt\": it comes back as "
                             "\"Ruleflow\".\n";
    for (const Case& c : {Case{77, {safe, rule}, {"Ruleflow", "Safety Module"}}, Case{75, {rule}, {"Ruleflow"}}}) {
        SCOPED_TRACE(c.revision);
        restart();
        doc->setStoresTechnicalData(false);
        projectFolder()->createSubfolder(29, "Safe");
        projectFolder()->createSubfolder(18, "Rflpt");
        const std::string target = folder / ("named" + std::to_string(c.revision) + ".tsl");
        const auto archived = captured([&] { return doc->archive(target, c.revision); });
        ASSERT_EQ(archived.result, 1) << archived.out << archived.err;
        std::string said;
        // Other messages on standard error are passed over. Those about names are joined and
        // compared as one text, so one said twice or in another order fails the test.
        for (const std::string& line : lines(archived.err)) {
            if (contains(line, "keeps no name")) {
                said += line + "\n";
            }
        }
        std::string expected;
        for (const std::string& line : c.said) {
            expected += line;
        }
        EXPECT_EQ(said, expected);
        restart();
        const auto opened = open(target);
        ASSERT_EQ(opened.result, 1) << opened.out << opened.err;
        EXPECT_EQ(opened.err, "");
        EXPECT_EQ(projectChildren(), c.back);
    }
}

// The items of the project folder's children in an archive, in index order.
std::vector<std::string> archivedProjectItems(const std::string& path) {
    std::shared_ptr<platform::Storage> root;
    CFileHelper::openMemoryStorage(root, path);
    std::shared_ptr<platform::Storage> treeStorage;
    EXPECT_EQ(root->openStorage("Tree Storage", platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, treeStorage),
              platform::S_OK);
    std::vector<std::string> items;
    // EXPECT_EQ reports the failure and goes on, so the function has to return here before the
    // null pointer is used.
    if (!treeStorage) {
        return items;
    }
    const auto top = CFolderTree::listFolderStorages(*treeStorage);
    EXPECT_EQ(top.size(), 1u);
    // The tree storage holds a single folder storage, that of the project folder, and the storages
    // inside it are its children. at() throws on an empty list, where the check above would merely
    // report.
    auto children = CFolderTree::listFolderStorages(*top.at(0).storage);
    // The index is stored with each child and need not agree with the order in which the compound
    // file lists the storages.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    for (const auto& child : children) {
        std::shared_ptr<platform::Stream> stream;
        EXPECT_EQ(child.storage->openStream("item", platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, stream),
                  platform::S_OK);
        std::string text(static_cast<std::size_t>(stream->size()), '\0');
        std::uint32_t read = 0;
        stream->read(text.data(), static_cast<std::uint32_t>(text.size()), &read);
        items.push_back(std::to_string(child.index) + ": " + text);
    }
    return items;
}

// The archive writes the old format up to 77: a VKN folder whole from 76,
// where the old-format save flattens it, and a scope note from 77, where the
// save skips it. The scope note's old state is empty, so opening the archive
// drops it; the VKN folder comes back with its children.
TEST_F(ProjectFiles, AnArchiveAt76And77KeepsTheVknFolderWholeAndTheScopeNoteFrom77) {
    for (int revision : {76, 77}) {
        SCOPED_TRACE(revision);
        restart();
        doc->setStoresTechnicalData(false);
        tree().createFolder(projectFolder()->getPath(), 31, "VKN");
        addFolder("\\VKN", "x");
        addFolder("\\VKN", "y");
        tree().createFolder(projectFolder()->getPath(), 32, "Note");
        addFolder("", "Plant");
        const std::string target = folder / ("vkn" + std::to_string(revision) + ".tsl");
        const auto archived = captured([&] { return doc->archive(target, revision); });
        ASSERT_EQ(archived.result, 1) << archived.out << archived.err;
        EXPECT_EQ(doc->getRevision(), revision);
        // Looks at the tree in memory first: writing the folder for an old revision must not have
        // moved or dropped its children in the open document.
        IFolder* vkn = CFolderTree::findFolder("\\root\\Project\\VKN", tree().getRootFolder());
        std::vector<std::string> names;
        for (const IFolder* child : vkn->getSubfolders()) {
            names.push_back(child->getName());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));

        // The index is the folder's place among all children, and a child left out keeps its
        // number. At 76 the list is therefore 0 and 2, at 77 it is 0, 1 and 2, with an empty text
        // for the scope note. The 3 before "VKN" and the 5 before "Plant" are the lengths of the
        // names.
        std::vector<std::string> expected{"0: CVKNFolder\t3\tVKN\t0\t"};
        if (revision >= 77) {
            expected.push_back("1: ");
        }
        expected.push_back("2: CGenericFolder\t5\tPlant\t0\t");
        EXPECT_EQ(archivedProjectItems(target), expected);

        restart();
        const auto opened = open(target);
        ASSERT_EQ(opened.result, 1) << opened.out << opened.err;
        // The scope note is gone at both revisions, and Plant now stands before VKN although it
        // was added after it.
        EXPECT_EQ(projectChildren(), (std::vector<std::string>{"Plant", "VKN"}));
        const IFolder* back = CFolderTree::findFolder("\\root\\Project\\VKN", tree().getRootFolder());
        EXPECT_EQ(back->getType(), 31);
        names.clear();
        for (const IFolder* child : back->getSubfolders()) {
            names.push_back(child->getName());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
    }
}

TEST_F(ProjectFiles, LinkedDocumentsAreStoredOnceAndOnlyTheArchiveLosesUnreadableOnes) {
    const fs::path work = GetWorkDirectory();
    const std::string report = work / "report.doc";
    const std::string missing = work / "missing.doc";
    const std::string pipe = work / "pipe.doc";
    testing_support::writeText(report, "report bytes");
    // Opening a pipe without a writer for reading would normally wait, so the program has to find
    // out what it is without getting stuck.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    CFileFolder* first = addFileFolder(tree(), "Docs1", {missing, report, pipe});
    CFileFolder* second = addFileFolder(tree(), "Docs2", {report});
    ASSERT_TRUE(first && second);
    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> documents;
    CFileHelper::createMemoryStorage(lockBytes, documents);
    CUniqueName names;
    // Calls the storing step by itself and not through archive(), so that the links can be seen
    // between being rewritten and being put back.
    const auto stored = captured([&] {
        storeLinkedDocuments(names, documents, tree().getRootFolder());
        return 1;
    });
    EXPECT_EQ(stored.out, leftOutLines(missing, "Docs1", "not found") + leftOutLines(pipe, "Docs1", "not a regular file"));
    EXPECT_TRUE(contains(stored.err, "Failed to modify file links: ")) << stored.err;
    // Both folders now name the same place in the archive, and the links to the missing document
    // and the pipe are gone from the first.
    EXPECT_EQ(first->getLinks(), std::vector<std::string>{"Documents\\Storage0\\report.doc"});
    EXPECT_EQ(second->getLinks(), std::vector<std::string>{"Documents\\Storage0\\report.doc"});
    // Source path to storage name: this is how the second folder's link finds the copy already
    // stored. Documents left out have no entry.
    EXPECT_EQ(doc->archivedDocuments, (std::map<std::string, std::string>{{report, "Storage0"}}));
    std::vector<platform::ElementInfo> elements;
    documents->enumElements(elements);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].name, "Storage0");
    std::shared_ptr<platform::Storage> storage;
    ASSERT_EQ(documents->openStorage("Storage0", platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, storage), 0);
    for (const auto& [name, content] : {std::pair<std::string, std::string>{"Name", "report.doc"},
                                        std::pair<std::string, std::string>{"Document", "report bytes"}}) {
        std::shared_ptr<platform::Stream> stream;
        ASSERT_EQ(storage->openStream(name, platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, stream), 0);
        std::string read(64, '\0');
        std::uint32_t count = 0;
        stream->read(read.data(), 64, &count);
        // The buffer is longer than either text, so count cuts off the unused rest.
        EXPECT_EQ(read.substr(0, count), content) << name;
    }
    // Putting the links back is a step of its own. It also brings back the links that were
    // dropped, in their former order.
    CDrivesExplorerDoc::restoreFileLinks(tree().getRootFolder());
    EXPECT_EQ(first->getLinks(), (std::vector<std::string>{missing, report, pipe}));
    EXPECT_EQ(second->getLinks(), std::vector<std::string>{report});
}

// The archive embeds what a save embeds: a link read from an old project
// file only from the project's folder or the work folder. A link to a file
// elsewhere is left out of both, with the same words.
TEST_F(ProjectFiles, AnArchiveLeavesOutTheLinksASaveLeavesOut) {
    doc->setStoresTechnicalData(false);
    const std::string inside = folder.path() / "plant" / "notes.txt";
    const std::string secret = folder.path() / "elsewhere" / "secret.key";
    fs::create_directories(folder.path() / "plant");
    fs::create_directories(folder.path() / "elsewhere");
    testing_support::writeText(inside, "notes");
    testing_support::writeText(secret, "key bytes");
    addFileFolder(tree(), "Docs", {secret, inside});
    // Saved at 75, the project keeps its links as mere text, and after opening they count as read
    // from an old file. The project's folder is then "plant", which holds notes.txt but not
    // secret.key.
    const std::string old = folder.path() / "plant" / "plant.tsl";
    ASSERT_EQ(captured([&] { return saveProjectAs(old, *doc, 75); }).result, 1);

    restart();
    doc->setStoresTechnicalData(false);
    ASSERT_EQ(open(old).result, 1);
    const std::string target = folder / "arch.tsl";
    const auto archived = captured([&] { return doc->archive(target, 77); });
    ASSERT_EQ(archived.result, 1) << archived.out << archived.err;
    const std::string said = leftOutLines(secret, "Docs", "outside the project folder and the work folder");
    EXPECT_TRUE(contains(archived.out, said)) << archived.out;
    const std::string listed = listArchive(folder, target);
    // The refused document came first in the folder, yet the notes have Storage0, so the refusal
    // took no number.
    EXPECT_TRUE(contains(listed, "Documents/Storage0/Document: 'notes'\n")) << listed;
    EXPECT_FALSE(contains(listed, "Storage1")) << listed;
    EXPECT_FALSE(contains(listed, "key bytes")) << listed;

    // The save says it in the same line.
    const auto saved = captured([&] { return saveProjectAs(folder / "again.tsl", *doc, 88); });
    ASSERT_EQ(saved.result, 1) << saved.out << saved.err;
    // Takes the first of the two lines, up to and including its line break; the second, about the
    // removed link, is the archive's own.
    EXPECT_TRUE(contains(saved.out, said.substr(0, said.find('\n') + 1))) << saved.out;
}

// The file system of a hostile neighbour: the name of one document becomes
// a pipe just as it is opened, and the reading of another fails.
class HostileFileSystem : public platform::FileSystem {
public:
    HostileFileSystem(std::string swapped, std::string pipe, std::string failing)
        : m_swapped(std::move(swapped)), m_pipe(std::move(pipe)), m_failing(std::move(failing)) {}
    // The exchange happens after any earlier look at the name and just before the real open. A
    // check made on the name has then seen a regular file, and only one made on the opened
    // descriptor can notice the pipe.
    int open(const char* path, int flags, mode_t mode) override {
        // Once the rename has succeeded it is not tried again, and swappedIn lets the test confirm
        // that the exchange took place.
        if (path == m_swapped && !swappedIn) {
            swappedIn = ::rename(m_pipe.c_str(), path) == 0;
        }
        const int fd = FileSystem::open(path, flags, mode);
        // The descriptor is noted so that read() can recognise the document; the open itself
        // succeeds. A failed open stores -1, which read() does not match.
        if (path == m_failing) {
            m_failingFd = fd;
        }
        return fd;
    }
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        if (fd >= 0 && fd == m_failingFd) {
            errno = EIO;
            return -1;
        }
        return FileSystem::read(fd, buffer, count);
    }
    int close(int fd) override {
        // The system gives a closed descriptor's number to the next file opened. Unless it is
        // forgotten here, the reads of an unrelated document would fail as well.
        if (fd == m_failingFd) {
            m_failingFd = -1;
        }
        return FileSystem::close(fd);
    }
    bool swappedIn = false;

private:
    std::string m_swapped;
    std::string m_pipe;
    std::string m_failing;
    int m_failingFd = -1;
};

// A linked document is read from the one open that was checked, within the
// size a save embeds; one refused, or whose reading fails, leaves nothing
// of itself in the archive.
TEST_F(ProjectFiles, ADocumentLeftOutOfAnArchiveLeavesNothingOfItself) {
    const fs::path work = GetWorkDirectory();
    const std::string first = work / "first.txt";
    const std::string big = work / "big.bin";
    const std::string swapped = work / "swapped.txt";
    const std::string failing = work / "failing.txt";
    const std::string last = work / "last.txt";
    for (const std::string& path : {first, swapped, failing, last}) {
        testing_support::writeText(path, fs::path(path).filename().string());
    }
    {
        std::ofstream(big, std::ios::binary).put('x');
        // One byte above the limit is the smallest size to be refused.
        fs::resize_file(big, CFileFolder::MaxDocumentSize + 1);  // sparse
    }
    const std::string pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    addFileFolder(tree(), "Docs", {first, big, swapped, failing, last});

    // Storing runs in a child process because a plain open of the pipe would wait for a writer
    // that never comes. finish() waits 20 seconds at most, and the signal checked below tells a
    // child that ended by itself from one that had to be stopped.
    testing_support::ForkedChild child([&](const testing_support::ForkedChild::Report& report) {
        std::shared_ptr<platform::LockBytes> lockBytes;
        std::shared_ptr<platform::Storage> documents;
        CFileHelper::createMemoryStorage(lockBytes, documents);
        CUniqueName names;
        HostileFileSystem hostile(swapped, pipe, failing);
        Output stored;
        {
            // The replaced file system is in force for the storing alone. The storages are listed
            // afterwards without it.
            platform::ScopedFileSystem scoped(hostile);
            stored = captured([&] {
                storeLinkedDocuments(names, documents, tree().getRootFolder());
                return 1;
            });
        }
        // The report opens with whether the exchange took place, since the refusal as "not a
        // regular file" proves the check on the opened file only if the name was regular until
        // then.
        std::string text = std::string(hostile.swappedIn ? "swapped" : "not swapped") + "\n" + stored.out;
        std::vector<platform::ElementInfo> elements;
        documents->enumElements(elements);
        // Lists every storage with all its streams, so a storage without streams, or one holding a
        // name but no document, would show up in the text.
        for (const platform::ElementInfo& element : elements) {
            text += element.name;
            std::shared_ptr<platform::Storage> storage;
            documents->openStorage(element.name, platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, storage);
            std::vector<platform::ElementInfo> inside;
            storage->enumElements(inside);
            for (const platform::ElementInfo& stream : inside) {
                std::shared_ptr<platform::Stream> in;
                storage->openStream(stream.name, platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, in);
                std::string bytes(static_cast<std::size_t>(in->size()), '\0');
                std::uint32_t read = 0;
                in->read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read);
                text += " " + stream.name + "=" + bytes;
            }
            text += "\n";
        }
        report(text);
    });
    // last.txt follows as Storage1 directly on first.txt, although three documents between them
    // were refused. None of the three used up a number or left an empty storage, and the failures
    // did not stop the storing. Each document holds its own file name as its text, so a mix-up of
    // contents would show too.
    const std::string expected =
        "swapped\n" + leftOutLines(big, "Docs", "larger than 16000000 bytes") +
        leftOutLines(swapped, "Docs", "not a regular file") + leftOutLines(failing, "Docs", "cannot be read") +
        "Storage0 Name=first.txt Document=first.txt\nStorage1 Name=last.txt Document=last.txt\n";
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), expected);
    EXPECT_EQ(child.signal(), 0) << "still waiting on the pipe";
}

TEST_F(ProjectFiles, AnArchiveWithoutFileFoldersHasAnEmptyDocumentsStorage) {
    doc->setStoresTechnicalData(false);
    addFolder("", "Plant");
    // Saved and opened again so that the project has a file name of its own. The archive then
    // records "named.tsl" and not the name of its target.
    const std::string project = savedAt("named.tsl", 88);
    restart();
    ASSERT_EQ(open(project).result, 1);
    const std::string target = folder / "arch.tsl";
    ASSERT_EQ(captured([&] { return doc->archive(target, 76); }).result, 1);
    const std::string listed = listArchive(folder, target);
    EXPECT_TRUE(contains(listed, "Documents/\n")) << listed;
    EXPECT_FALSE(contains(listed, "Documents/Storage")) << listed;
    EXPECT_TRUE(contains(listed, "ProjectFile Name: 'named.tsl'\n")) << listed;
    // The project file made for the archive bears that name too and must not stay in the work
    // folder.
    EXPECT_FALSE(fs::exists(GetWorkDirectory() + "named.tsl"));
}

// The data of each user file of a saved project file, in order.
std::vector<std::string> embeddedDocuments(const std::string& path) {
    const tlv::Document saved(fs::path(path).wstring());
    const auto files = saved.getSubArray(USER_FILE_ARRAY);
    std::vector<std::string> data;
    for (std::uint32_t i = 0; i < files->size(); ++i) {
        const auto& bytes = files->getRecord(i)->getBinary(FILE_DATA);
        data.emplace_back(bytes.begin(), bytes.end());
    }
    return data;
}

// A "TSX..." folder left in the work folder or the run's folder.
bool holdsArchiveFolder(const fs::path& work) {
    for (const fs::path& folder : {work, fs::path(GetRunDirectory())}) {
        const auto names = namesIn(folder);
        if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("TSX"); })) {
            return true;
        }
    }
    return false;
}

TEST_F(ProjectFiles, AnEmbeddedDocumentThatCannotBeWrittenBackCostsOnlyItsOwnLink) {
    doc->setStoresTechnicalData(false);
    // Linked by a folder's text form, documents are embedded from the work
    // folder.
    const fs::path work = GetWorkDirectory();
    std::vector<std::string> links;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        links.push_back(work / name);
        testing_support::writeText(links.back(), std::string("document ") + name);
    }
    // Fixes the number that goes in front of the names of this folder's copies, so that the second
    // document is known to be written back as "3___b.txt".
    CFileFolder::setNextInstanceNumber(3);
    addFileFolder(tree(), "Docs", links);
    const std::string path = savedAt("plant.tsl", 88);
    restart();
    doc->setStoresTechnicalData(false);
    // A folder has taken the name of the second document in the run's
    // folder, where the open writes the documents back.
    const fs::path copies = GetRunDirectory();
    // A folder under that name makes the open for writing fail with "Is a directory", for this one
    // document.
    fs::create_directories(copies / "3___b.txt");
    const auto opened = open(path);
    ASSERT_EQ(opened.result, 1) << opened.out << opened.err;
    // The folder's name is read after its documents, so the record has none.
    EXPECT_TRUE(contains(opened.out, "(#): Log Warning : Invalid Folder Record : 3___b.txt : 4294967295 : 0 : 0 : "
                                     " : linked document left out: cannot be written: Is a directory . \n"))
        << opened.out;
    EXPECT_TRUE(contains(opened.out, "(*): Loaded : 0 . \n")) << opened.out;
    ASSERT_EQ(projectChildren(), std::vector<std::string>{"Docs"});
    const auto* docs = dynamic_cast<CFileFolder*>(projectFolder()->getSubfolders().front());
    // The two links left point to the copies in the run's folder, in their former order. The
    // failed document leaves no link behind that a later save would stumble over.
    EXPECT_EQ(docs->getLinks(), (std::vector<std::string>{copies / "3___a.txt", copies / "3___c.txt"}));
    // The next save keeps the folder and its other documents.
    EXPECT_EQ(embeddedDocuments(savedAt("again.tsl", 88)),
              (std::vector<std::string>{"document a.txt", "document c.txt"}));
}

TEST_F(ProjectFiles, AnArchiveLeavesTheFilesOfTheWorkFolderThatHaveTheProjectsName) {
    doc->setStoresTechnicalData(false);
    const fs::path work = GetWorkDirectory();
    addFolder("", "Plant");
    // A project opened from the work folder, as project files embedded in
    // other projects are.
    const std::string inWork = work / "inwork.tsl";
    ASSERT_EQ(captured([&] { return saveProjectAs(inWork, *doc, 88); }).result, 1);
    const auto before = readBytes(inWork);
    restart();
    doc->setStoresTechnicalData(false);
    ASSERT_EQ(open(inWork).result, 1);
    const std::string first = folder / "first.tsl";
    const auto archived = captured([&] { return doc->archive(first, 77); });
    ASSERT_EQ(archived.result, 1) << archived.out << archived.err;
    // The archive includes a project file with the name of the opened one. Written straight into
    // the work folder, it would have replaced this very file.
    EXPECT_EQ(readBytes(inWork), before);
    EXPECT_TRUE(contains(listArchive(folder, first), "ProjectFile Name: 'inwork.tsl'\n"));
    // Whatever folder the archive used to keep its files apart has to be gone again, here and
    // after the second archive.
    EXPECT_FALSE(holdsArchiveFolder(work));

    // A document of the work folder that has the opened project's name.
    const std::string project = savedAt("plant.tsl", 88);
    restart();
    doc->setStoresTechnicalData(false);
    ASSERT_EQ(open(project).result, 1);
    const std::string document = work / "plant.tsl";
    // The document is written after the open, under the same name as the project but in another
    // folder, so project file and linked document would collide if both were collected in the work
    // folder.
    testing_support::writeText(document, "document bytes");
    addFileFolder(tree(), "Docs", {document});
    const std::string second = folder / "second.tsl";
    ASSERT_EQ(captured([&] { return doc->archive(second, 77); }).result, 1);
    EXPECT_EQ(testing_support::readText(document), "document bytes");
    const std::string listed = listArchive(folder, second);
    EXPECT_TRUE(contains(listed, "ProjectFile Name: 'plant.tsl'\n")) << listed;
    EXPECT_TRUE(contains(listed, "Documents/Storage0/Document: 'document bytes'\n")) << listed;
    EXPECT_FALSE(holdsArchiveFolder(work));
    // A save after the archive still embeds the document, so both its link and its file came
    // through unharmed.
    EXPECT_EQ(embeddedDocuments(savedAt("later.tsl", 88)), std::vector<std::string>{"document bytes"});
}

TEST_F(ProjectFiles, ATargetThatIsNoRegularFileIsRefusedAndLeftAlone) {
    doc->setStoresTechnicalData(false);
    addFolder("", "Plant");
    const fs::path special = folder.path() / "special";
    fs::create_directories(special);
    const std::string pipe = special / "pipe.tsl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    const std::string link = special / "link.tsl";
    fs::create_symlink(pipe, link);
    std::vector<std::string> targets{pipe, link};
    // A copy of the null device; only a privileged process can make one.
    const std::string device = special / "null.tsl";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        targets.push_back(device);
    }
    // lstat() looks at the name itself, so a symbolic link counts as a link and not as the pipe
    // behind it. A save that replaced the link with a regular file would be noticed. A name that
    // is gone gives 0.
    const auto kindOf = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    const auto names = namesIn(special);
    for (const std::string& target : targets) {
        const auto kind = kindOf(target);
        // 88 and 76 are written as TLV and 75 in the old format; the archive follows below. All of
        // these ways must refuse the target without waiting on the pipe.
        for (const int revision : {88, 76, 75}) {
            const auto saved = captured([&] { return saveProjectAs(target, *doc, revision); });
            EXPECT_EQ(saved.result, 0) << target << " at " << revision;
        }
        EXPECT_EQ(captured([&] { return doc->archive(target, 77); }).result, 0) << target;
        EXPECT_EQ(kindOf(target), kind) << target;
        // The same names as before also mean that no refused save left a temporary file beside the
        // target.
        EXPECT_EQ(namesIn(special), names);
    }
    // Looks at the pipe once more after the round for the link, in which a save following the link
    // might have replaced what it points to.
    EXPECT_EQ(kindOf(pipe), static_cast<mode_t>(S_IFIFO));
}

}  // namespace
