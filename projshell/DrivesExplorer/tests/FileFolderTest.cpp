/*
 * Checks how a file folder embeds its linked documents in a project file and writes them back to
 * disk on open, with the names, limits and log records involved. The usual path is to fill a
 * CFileFolder from old state text with loadLinks, save it with saveAndOpen and read the result
 * into a second folder. craftedFile bypasses the folder's own save, so a project file can hold
 * stored names that the folder would not write itself. OpenedProject redirects the temporary
 * directory, so it has to exist before a test asks for the work or run folder. Instance numbers
 * are shared between folders, so tests that compare a numbered prefix set the next number before
 * they build the folder.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/Directories.h"
#include "common/StringHelpers.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"
#include "platform/Folders.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"
#include "testsupport/ChildProcess.h"

using namespace foldertest;
using namespace projectfile;
namespace fs = std::filesystem;

namespace {

// A document context that names the project file being opened, and a
// private temporary folder (so a private work folder) while it lives.
class OpenedProject : public TestContext {
public:
    // m_temp is already built when this body runs, so its path can be used here.
    OpenedProject() { platform::setTempDirectoryOverride(m_temp.path() / "tmp"); }
    // The override is cleared while m_temp still exists, since members are destroyed after this
    // body. Otherwise the override would briefly name a folder that is being destroyed.
    ~OpenedProject() override { platform::setTempDirectoryOverride(std::nullopt); }
    std::string getOpenedProjectPath() const override { return projectPath; }

    fs::path root() const { return m_temp.path(); }
    fs::path work() const { return fs::path(GetWorkDirectory()); }
    // Where an open writes the documents back: the run's own folder.
    fs::path copies() const { return fs::path(GetRunDirectory()); }
    // Creates missing parent folders and replaces an existing file, which lets a test change a
    // document between two saves. The temporary stream closes at the end of its statement, so the
    // bytes are in the file before the path is returned for use as a link.
    std::string write(const fs::path& path, const std::string& bytes) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Empty until a test sets it. A save embeds documents found below this file's folder or below
    // the work folder, so a test that embeds documents from elsewhere than the work folder has to
    // set it first.
    std::string projectPath;

private:
    testing_support::TempFolder m_temp;
};

// The old state text of a file folder with these links.
std::string linksState(const std::vector<std::string>& links) {
    // The fields are the class name, the folder name, the expanded flag, the link count and the
    // links. writeCString puts the length before each text, so a single link "report.doc" ends the
    // state with 1, 10 and report.doc, each followed by a tab.
    CState state;
    state << "CFileFolder\t";
    state.writeCString("Docs");
    state << 1 << '\t' << links.size() << '\t';
    for (const auto& link : links) {
        state.writeCString(link);
    }
    return state.str();
}

// Loading replaces the links the folder had, so a test can call this again on the same folder. The
// links go through setState and get its treatment, such as completing a relative path.
void loadLinks(CFileFolder& folder, const std::vector<std::string>& links) {
    CState state(linksState(links));
    folder.setState(state, std::locale::classic(), 75, nullptr);
}

// Uses the same number and locale as loadLinks, so the text can be given back to setState.
std::string stateOf(const CFileFolder& folder) {
    CState state;
    folder.getState(state, std::locale::classic(), 75, nullptr);
    return state.str();
}

// The data record holds the positions of the linked files, while names and bytes come from the
// reader. The two belong together: a position means nothing in another project file.
struct Saved {
    std::unique_ptr<Reader> reader;
    tlv::RecordPtr data;
};

// Writes the folder data at the revision into a project file and opens it.
Saved saveAndOpen(const OpenedProject& project, const IFolder& folder, std::uint32_t revision,
                  std::shared_ptr<RecordingHandler> handler = nullptr, std::uint32_t filesBefore = 0) {
    // The handler is given to the writer, so it collects what the save reports; the reader below
    // gets none. craftedFile does it the other way round.
    Writer writer(revision, handler);
    for (std::uint32_t i = 0; i < filesBefore; ++i) {
        // These fillers take the first positions, so that a document's position differs from its
        // index among the links. With five of them the first document is stored at position 5 and
        // the second at 6.
        auto other = std::make_shared<tlv::Record>(FILE_RECORD);
        other->setWString(FILE_NAME, L"other.bin");
        writer.insertUserFile(other);
    }
    Saved saved;
    // Serializing has to come before the save, because it is what inserts the linked documents
    // into the writer.
    saved.data = folder.doFolderDataSerialize(writer);
    // The name depends on the revision alone, so a second save at one revision overwrites the
    // first file. At 88 the path is "saved88.tsl", which a test can also open again by itself.
    const fs::path file = project.root() / ("saved" + std::to_string(revision) + ".tsl");
    writer.save(file.wstring());
    saved.reader = std::make_unique<Reader>(file.wstring(), nullptr);
    return saved;
}

// A folder data record linking user files named as given, read back from a
// project file.
Saved craftedFile(const OpenedProject& project, const std::vector<std::pair<std::wstring, std::string>>& files,
                  std::shared_ptr<RecordingHandler> handler = nullptr, std::uint32_t revision = 88) {
    // No handler here: what a test wants to see is reported while the file is read, so the handler
    // goes to the reader.
    Writer writer(revision, nullptr);
    auto data = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    auto array = std::make_shared<tlv::Array>(FILE_LINK_ARRAY);
    for (const auto& [name, bytes] : files) {
        auto link = std::make_shared<tlv::Record>(FILE_LINK_RECORD);
        // The count is taken before the file is inserted and is therefore the position the file is
        // about to get: 0 for the first, 1 for the second.
        link->setUnsigned32(INSTANCE_ID, writer.getUserFileCount());
        array->push_back(link);
        auto file = std::make_shared<tlv::Record>(FILE_RECORD);
        file->setWString(FILE_NAME, name);
        file->setBinary(FILE_DATA, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
        writer.insertUserFile(file);
    }
    data->setArray(array);
    // Each call writes to the same path. The extension matters to the test that walks the whole
    // temporary tree and leaves ".tsl" files out.
    const fs::path path = project.root() / "crafted.tsl";
    writer.save(path.wstring());
    return {std::make_unique<Reader>(path.wstring(), handler), data};
}

std::wstring storedNameAt(const Reader& reader, std::uint32_t position) {
    return reader.getUserFile(position)->getWString(FILE_NAME);
}

}  // namespace

TEST(FileFolder, StoredNamesFollowTheRevision) {
    struct Case {
        const char* link;
        int revision;
        std::uint32_t userFiles;
        int instance;
        const char* stored;
    };
    // From 79 on the folder's instance number leads the name and the user file count plays no
    // part; below 79 the count goes in front of the last extension, as in "a.b~0.txt". A prefix
    // from an earlier save is dropped first either way: "3___report.doc" becomes "7___report.doc"
    // at 88 and "report~4.doc" at 78.
    const Case cases[] = {
        {"C:\\docs\\report.doc", 78, 2, 5, "report~2.doc"},
        {"C:\\docs\\report.doc", 79, 2, 5, "5___report.doc"},
        {"C:\\tmp\\3___report.doc", 88, 0, 7, "7___report.doc"},
        {"C:\\tmp\\3___report.doc", 78, 4, 7, "report~4.doc"},
        {"/home/u/notes", 88, 0, 1, "1___notes"},
        {"/home/u/a.b.txt", 76, 0, 1, "a.b~0.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileFolderStoredName(c.link, c.revision, c.userFiles, c.instance), c.stored) << c.link;
    }
}

// Below 79 the writer stores "<base>~<count><ext>"; its reader takes that
// count off again, and nothing else, so a document keeps its name through
// any number of trips while the writer's bytes stay as they are.
TEST(FileFolder, TheCountAnOldRevisionStoresIsTakenOffAgainAndOnlyThat) {
    OpenedProject project;
    project.projectPath = (project.root() / "plant" / "plant.tsp").string();
    const std::string wiring = project.write(project.root() / "plant" / "Wiring.csv", "wiring");
    const std::string plan = project.write(project.root() / "plant" / "Plan~3.csv", "plan");
    // Compares names without their folders, because the opened documents lie in the run's folder
    // and not where they came from.
    const auto fileNames = [](const CFileFolder& folder) {
        std::vector<std::string> names;
        for (const std::string& link : folder.getLinks()) {
            names.push_back(fs::path(link).filename().string());
        }
        return names;
    };
    for (const std::uint32_t revision : {76u, 77u, 78u}) {
        SCOPED_TRACE(revision);
        CFileFolder folder;
        loadLinks(folder, {wiring, plan});
        // Five fillers put the documents at positions 5 and 6. "Plan~3.csv" already ends in
        // something that looks like a count, so it is stored as "Plan~3~6.csv" and must lose only
        // the "~6" when read.
        auto saved = saveAndOpen(project, folder, revision, nullptr, 5);
        EXPECT_EQ(storedNameAt(*saved.reader, 5), L"Wiring~5.csv");
        EXPECT_EQ(storedNameAt(*saved.reader, 6), L"Plan~3~6.csv");
        CFileFolder opened;
        opened.doFolderDataDeserialize(saved.data, *saved.reader);
        EXPECT_EQ(fileNames(opened), (std::vector<std::string>{"Wiring.csv", "Plan~3.csv"}));
        // A second trip stores the same names again, not "~5~0".
        auto again = saveAndOpen(project, opened, revision);
        // There are no fillers this time, so the counts are 0 and 1. Had the reader left the old
        // count on, the name here would be "Wiring~5~0.csv" and would grow with every trip.
        EXPECT_EQ(storedNameAt(*again.reader, 0), L"Wiring~0.csv");
        EXPECT_EQ(storedNameAt(*again.reader, 1), L"Plan~3~1.csv");
        CFileFolder twice;
        twice.doFolderDataDeserialize(again.data, *again.reader);
        EXPECT_EQ(fileNames(twice), (std::vector<std::string>{"Wiring.csv", "Plan~3.csv"}));
    }

    // Only the count of the file's own instance id goes, and only below 79.
    struct Case {
        std::uint32_t revision;
        std::vector<std::wstring> stored;  // instance ids 0, 1, ...
        std::vector<std::string> read;
    };
    // The count must equal the file's own position exactly. "b~0.txt" sits at position 1 and keeps
    // its ending, "c~1~2.txt" at position 2 loses only the "~2", and "a~00.txt" is not "~0". "~1"
    // stays although it matches, since nothing would be left of the name. At 79 the names are read
    // as they stand.
    const Case cases[] = {
        {77, {L"a~0.txt", L"b~0.txt", L"c~1~2.txt"}, {"a.txt", "b~0.txt", "c~1.txt"}},
        {78, {L"notes~0", L"~1", L"x.y~2.doc"}, {"notes", "~1", "x.y.doc"}},
        {76, {L"a~00.txt", L"b~1"}, {"a~00.txt", "b"}},
        {79, {L"a~0.txt", L"b~1"}, {"a~0.txt", "b~1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        std::vector<std::pair<std::wstring, std::string>> files;
        for (const std::wstring& name : c.stored) {
            files.emplace_back(name, "x");
        }
        auto crafted = craftedFile(project, files, nullptr, c.revision);
        CFileFolder folder;
        folder.doFolderDataDeserialize(crafted.data, *crafted.reader);
        EXPECT_EQ(fileNames(folder), c.read);
    }
}

TEST(FileFolder, OldStateDropsTheStoredPrefixAndKeepsWindowsLinks) {
    OpenedProject project;
    CFileFolder folder;
    loadLinks(folder, {"C:\\tmp\\3___report.doc", "C:\\docs\\plan.xls"});
    EXPECT_EQ(folder.getName(), "Docs");
    EXPECT_TRUE(folder.isExpanded());
    EXPECT_EQ(folder.getLinks(), (std::vector<std::string>{"C:\\tmp\\3___report.doc", "C:\\docs\\plan.xls"}));
    // A link with a stored prefix is written as its bare name, without folder or prefix, so
    // "C:\tmp\3___report.doc" shrinks to the ten characters of "report.doc". A link without a
    // prefix keeps its full path, here 16 characters. The folder's own list is not changed by
    // this.
    EXPECT_EQ(stateOf(folder), "CFileFolder\t4\tDocs\t1\t2\t10\treport.doc\t16\tC:\\docs\\plan.xls\t");

    // A relative link is taken from the current folder.
    loadLinks(folder, {"report.doc"});
    EXPECT_EQ(folder.getLinks(), (std::vector<std::string>{(fs::current_path() / "report.doc").string()}));

    // A count the text cannot hold ends the read.
    CState crafted("CFileFolder\t1\tx\t0\t4000000000\t3\tabc\t");
    EXPECT_THROW(folder.setState(crafted, std::locale::classic(), 75, nullptr), std::runtime_error);
}

TEST(FileFolder, DocumentsTravelInsideTheFileAndAreWrittenBackToTheRunsFolder) {
    OpenedProject project;
    project.projectPath = (project.root() / "plant" / "plant.tsp").string();
    const std::string report = project.write(project.root() / "plant" / "docs" / "report.doc", "report bytes");
    const std::string empty = project.write(project.root() / "plant" / "empty.txt", "");
    // A folder takes its number when it is built, so this has to come before the declaration
    // below. The number shows up as the "5___" prefix of both stored names.
    CFileFolder::setNextInstanceNumber(5);
    CFileFolder folder;
    loadLinks(folder, {report, empty});

    // Three fillers come first, so the links point at positions 3 and 4.
    auto saved = saveAndOpen(project, folder, 88, nullptr, 3);
    const auto links = saved.data->getSubArray(FILE_LINK_ARRAY);
    ASSERT_EQ(links->size(), 2u);
    EXPECT_EQ(links->getRecord(0)->getUnsigned32(INSTANCE_ID), 3u);
    EXPECT_EQ(links->getRecord(1)->getUnsigned32(INSTANCE_ID), 4u);
    EXPECT_EQ(storedNameAt(*saved.reader, 3), L"5___report.doc");
    EXPECT_EQ(storedNameAt(*saved.reader, 4), L"5___empty.txt");
    // An empty document is still stored, with no bytes, and comes back below as a file of size 0
    // instead of vanishing.
    EXPECT_TRUE(saved.reader->getUserFile(4)->getBinary(FILE_DATA).empty());

    CFileFolder opened;
    // The opened folder has an instance number of its own, but the copies keep the names found in
    // the file, so they still begin with "5___".
    opened.doFolderDataDeserialize(saved.data, *saved.reader);
    const auto work = project.copies();
    EXPECT_EQ(work.parent_path().parent_path(), project.work().parent_path()) << "directly below the work folder";
    EXPECT_EQ(opened.getLinks(),
              (std::vector<std::string>{(work / "5___report.doc").string(), (work / "5___empty.txt").string()}));
    EXPECT_EQ(testing_support::readText(work / "5___report.doc"), "report bytes");
    EXPECT_TRUE(fs::is_regular_file(work / "5___empty.txt"));
    EXPECT_EQ(fs::file_size(work / "5___empty.txt"), 0u);

    // The written-back copies are embedded again on the next save.
    auto again = saveAndOpen(project, opened, 88);
    // The copies lie outside the project's folder "plant". They are embedded because the run's
    // folder is below the work folder, which a save accepts as well.
    EXPECT_EQ(again.data->getSubArray(FILE_LINK_ARRAY)->size(), 2u);
}

// Every save embeds the document as it is then, and a save leaves the
// folder able to embed it again.
TEST(FileFolder, EachSaveEmbedsTheDocumentAsItIsThen) {
    OpenedProject project;
    project.projectPath = (project.root() / "plant" / "plant.tsp").string();
    const std::string report = project.write(project.root() / "plant" / "report.doc", "first bytes");
    CFileFolder folder;
    loadLinks(folder, {report});
    // Each call makes a complete save and reads the file back, so nothing is carried over from the
    // call before except the folder itself. The bytes are copied into a string because the reader
    // is gone when the lambda returns.
    const auto embedded = [&] {
        const auto saved = saveAndOpen(project, folder, 88);
        const auto& bytes = saved.reader->getUserFile(0)->getBinary(FILE_DATA);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(embedded(), "first bytes");
    EXPECT_EQ(embedded(), "first bytes");
    project.write(report, "changed since");
    EXPECT_EQ(embedded(), "changed since");
    // The save only reads the document; the file in the project folder is left as it was.
    EXPECT_EQ(testing_support::readText(report), "changed since");
}

TEST(FileFolder, NoLinksWriteAnEmptyArrayAndAWrongRecordIsRefused) {
    OpenedProject project;
    CFileFolder folder;
    auto saved = saveAndOpen(project, folder, 76);
    // The array is present even when it has no entries, so an empty folder differs from a record
    // that lacks the array.
    ASSERT_TRUE(saved.data->contains(FILE_LINK_ARRAY));
    EXPECT_EQ(saved.data->getSubArray(FILE_LINK_ARRAY)->size(), 0u);
    // The reader is a good one, so the refusal comes from the record's type alone: a file record
    // where a folder data record is expected.
    EXPECT_THROW(folder.doFolderDataDeserialize(std::make_shared<tlv::Record>(FILE_RECORD), *saved.reader),
                 std::runtime_error);
}

TEST(FileFolder, ReplacedLinksAreRestoredAndOthersAreDropped) {
    OpenedProject project;
    CFileFolder folder;
    loadLinks(folder, {"/a/one", "/a/two", "/a/three"});
    // Links 0 and 2 are replaced and link 1 is not. Restoring brings back the originals of the
    // replaced ones and drops the rest, so "/a/two" is gone and two links remain.
    folder.replaceLink(0, "Documents\\Storage0\\one");
    folder.replaceLink(2, "Documents\\Storage1\\three");
    EXPECT_EQ(folder.getLinks()[2], "Documents\\Storage1\\three");
    folder.restoreLinks();
    EXPECT_EQ(folder.getLinks(), (std::vector<std::string>{"/a/one", "/a/three"}));

    // Without replaced links the folder keeps its list.
    folder.restoreLinks();
    EXPECT_EQ(folder.size(), 2u);
    // An index just past the end is ignored by removeLink, whereas replaceLink throws for one, as
    // the last line of the test shows with index 1 in a list of one.
    folder.removeLink(folder.size());
    EXPECT_EQ(folder.size(), 2u);
    folder.removeLink(0);
    EXPECT_EQ(folder.getLinks(), (std::vector<std::string>{"/a/three"}));
    EXPECT_THROW(folder.replaceLink(1, "x"), std::out_of_range);
}

TEST(FileFolder, StoredNamesNeverLeadOutOfTheWorkFolder) {
    OpenedProject project;
    // Both kinds of slash separate, and only the last part of a name counts: the first three names
    // become "x", "a/b" becomes "b", and the eighth becomes "y" because its colon is in a part
    // that is dropped. The empty name, the two dot names, the one with a null character and "ab:c"
    // are refused. The null case needs its explicit length, or the string would end at "n".
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"../x", "1"}, {L"..\\x", "2"}, {L"/etc/x", "3"}, {L"a/b", "4"}, {L"", "5"},
        {L".", "6"},    {L"..", "7"},    {L"C:\\a\\..\\..\\y", "8"}, {std::wstring(L"n\0ul", 4), "9"},
        {L"ab:c", "10"},
    };
    auto crafted = craftedFile(project, files);
    CFileFolder folder;
    folder.doFolderDataDeserialize(crafted.data, *crafted.reader);
    const auto work = project.copies();
    // The reduced names: x three times, b and y; the others are refused.
    EXPECT_EQ(folder.getLinks(),
              (std::vector<std::string>{(work / "x").string(), (work / "x (2)").string(), (work / "x (3)").string(),
                                        (work / "b").string(), (work / "y").string()}));
    // Walks the whole temporary tree, not just the run's folder, so a copy that landed elsewhere
    // in it is found. The crafted project file lies in the root and is skipped by its extension.
    for (const auto& entry : fs::recursive_directory_iterator(project.root())) {
        if (entry.is_regular_file() && entry.path().extension() != ".tsl") {
            // The run folder's path ends with a separator, so parent_path removes only that and
            // still names the folder itself.
            EXPECT_EQ(entry.path().parent_path(), work.parent_path()) << entry.path();
        }
    }
    EXPECT_EQ(testing_support::readText(work / "x (3)"), "3");
}

// Documents of one stored name are written back under the first name not
// yet taken in the same open, " (2)", " (3)", ... before the extension.
TEST(FileFolder, DocumentsOfOneNameGetTheFirstFreeNumber) {
    OpenedProject project;
    struct Case {
        std::vector<std::wstring> stored;
        std::vector<std::string> written;
    };
    // Names already taken in the open decide the number, whether they were stored that way or made
    // here. In the second row "a (2).txt" comes first, so the repeated "a.txt" goes on to 3. In
    // the third, a stored "a (2).txt" finds its name taken and becomes "a (2) (2).txt". Case
    // counts, so "A.txt" and "a.txt" do not collide. ".cfg" has no extension, so its number goes
    // at the end.
    const Case cases[] = {
        {{L"a.txt", L"a.txt", L"a.txt"}, {"a.txt", "a (2).txt", "a (3).txt"}},
        {{L"a (2).txt", L"a.txt", L"a.txt", L"a.txt"}, {"a (2).txt", "a.txt", "a (3).txt", "a (4).txt"}},
        {{L"a.txt", L"a.txt", L"a (3).txt", L"a.txt", L"a (2).txt", L"a (3).txt"},
         {"a.txt", "a (2).txt", "a (3).txt", "a (4).txt", "a (2) (2).txt", "a (3) (2).txt"}},
        {{L"x.doc", L"y.doc", L"x.doc", L"y.doc", L"x.doc"},
         {"x.doc", "y.doc", "x (2).doc", "y (2).doc", "x (3).doc"}},
        {{L"A.txt", L"a.txt", L"a.TXT", L"a.txt", L"A.txt"}, {"A.txt", "a.txt", "a.TXT", "a (2).txt", "A (2).txt"}},
        {{L"notes", L"notes", L".cfg", L".cfg", L"a.b.txt", L"a.b.txt"},
         {"notes", "notes (2)", ".cfg", ".cfg (2)", "a.b.txt", "a.b (2).txt"}},
        {{L"5___r.doc", L"dir\\5___r.doc", L"5___r (2).doc"}, {"5___r.doc", "5___r (2).doc", "5___r (2) (2).doc"}},
    };
    // The cases share one run folder, where copies from the case before may still lie. They do not
    // affect the numbers, since only names taken in the same open count; a file already there is
    // replaced.
    for (const Case& c : cases) {
        std::vector<std::pair<std::wstring, std::string>> files;
        for (const std::wstring& name : c.stored) {
            files.emplace_back(name, "x");
        }
        auto crafted = craftedFile(project, files);
        CFileFolder folder;
        folder.doFolderDataDeserialize(crafted.data, *crafted.reader);
        std::vector<std::string> written;
        for (const std::string& link : folder.getLinks()) {
            written.push_back(fs::path(link).filename().string());
        }
        EXPECT_EQ(written, c.written) << c.written.back();
    }
}

TEST(FileFolder, StoredNamesHoldingAColonAreRefusedWhole) {
    // An empty result means the name is refused. A colon matters only in the last part, so
    // "C:\docs\z.txt" passes as "z.txt" while "dir\C:y.txt" does not. Prefixes and counts such as
    // "5___" and "~2" are left alone by this function.
    const std::pair<std::string, std::string> cases[] = {
        {"a:b:c", ""},          {"C:x.txt", ""},        {"dir\\C:y.txt", ""}, {"x:", ""},
        {"C:\\docs\\z.txt", "z.txt"}, {"/home/u/a.b.txt", "a.b.txt"}, {"5___report.doc", "5___report.doc"},
        {"report~2.doc", "report~2.doc"},
    };
    for (const auto& [stored, safe] : cases) {
        EXPECT_EQ(safeDocumentName(stored), safe) << stored;
    }
}

TEST(FileFolder, ADocumentThatCannotBeWrittenCostsOnlyItsOwnLink) {
    OpenedProject project;
    // A folder standing at a document's name in the run's folder.
    fs::create_directories(project.copies() / "taken.txt");
    auto handler = std::make_shared<RecordingHandler>();
    auto crafted = craftedFile(project,
                               {{L"first.txt", "1"},
                                {L"taken.txt", "3"},
                                {L"full.txt", "4"},
                                {L"last.txt", "5"}},
                               handler);
    CFileFolder folder;
    folder.setName("Docs");
    {
        // The disk fills while the fourth document is written.
        platform::FailingFileSystem failing(platform::FailingFileSystem::Op::Write, 2, ENOSPC);
        // In force only for the read, so that the checks below use the real file system again.
        platform::ScopedFileSystem scoped(failing);
        ASSERT_NO_THROW(folder.doFolderDataDeserialize(crafted.data, *crafted.reader));
        EXPECT_TRUE(failing.fired());
    }
    const auto work = project.copies();
    // The links that remain keep their order and leave no gap for the two that failed, so an index
    // here is not a position in the project file.
    EXPECT_EQ(folder.getLinks(), (std::vector<std::string>{(work / "first.txt").string(), (work / "last.txt").string()}));
    EXPECT_EQ(testing_support::readText(work / "last.txt"), "5");
    // The folder in the way is not removed to make room, and the failed write leaves no partial
    // file under the document's name.
    EXPECT_TRUE(fs::is_directory(work / "taken.txt"));
    EXPECT_FALSE(fs::exists(work / "full.txt"));

    // Failures are reported in the order of the documents. Each record carries the document's
    // name, the folder's name and a reason that ends in the system's own error text.
    const std::pair<std::string, std::string> expected[] = {{"taken.txt", "Is a directory"},
                                                            {"full.txt", "No space left on device"}};
    ASSERT_EQ(handler->entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const LogEntry& entry = handler->entries[i];
        EXPECT_EQ(entry.event, Event::InvalidFolderRecord);
        EXPECT_EQ(entry.level, Level::Warning);
        EXPECT_EQ(entry.text, expected[i].first);
        EXPECT_EQ(entry.secondText, "Docs");
        EXPECT_EQ(entry.thirdText, "linked document left out: cannot be written: " + expected[i].second);
    }
}

// A name of 100 CJK characters (300 bytes, a name Windows holds) is over
// what a Linux file name holds: the copy takes a shorter name, and the
// saves and the archive keep the stored one.
TEST(FileFolder, ANameLongerThanTheFileSystemHoldsIsKept) {
    OpenedProject project;
    std::wstring wide;
    for (int i = 0; i < 100; ++i) {
        wide += static_cast<wchar_t>(0x9805 + i);
    }
    // With the prefix and the extension the name takes 4 + 300 + 4 = 308 bytes in UTF-8, against
    // the 255 a file name may have.
    const std::wstring stored = L"5___" + wide + L".pdf";
    auto handler = std::make_shared<RecordingHandler>();
    auto crafted = craftedFile(project, {{stored, "one"}, {stored, "two"}, {L"short.txt", "three"}}, handler);
    CFileFolder::setNextInstanceNumber(7);
    CFileFolder folder;
    folder.doFolderDataDeserialize(crafted.data, *crafted.reader);
    // Shortening a name is not a failure, so nothing is reported.
    EXPECT_TRUE(handler->entries.empty());
    const std::vector<std::string> links = folder.getLinks();
    ASSERT_EQ(links.size(), 3u);
    // The two long names would be cut to the same text, so "~1" and "~2" keep the copies apart.
    // The cut has to fall between characters: one inside a three-byte character would leave
    // invalid UTF-8.
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string name = fs::path(links[i]).filename().string();
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.ends_with("~" + std::to_string(i + 1) + ".pdf")) << name;
        EXPECT_TRUE(platform::isValidUtf8(name)) << name;
    }
    EXPECT_EQ(testing_support::readText(links[0]), "one");
    EXPECT_EQ(testing_support::readText(links[1]), "two");
    const std::string full = WStringToString(wide);
    // documentName gives the full name behind a shortened copy, with the " (2)" a repeated name
    // gets. It is empty for "short.txt", whose copy bears its own name.
    EXPECT_EQ(folder.documentName(0), "5___" + full + ".pdf");
    EXPECT_EQ(folder.documentName(1), "5___" + full + " (2).pdf");
    EXPECT_EQ(folder.documentName(2), "");

    auto saved = saveAndOpen(project, folder, 88);
    // The save goes by the full name and not by the name on disk. Its old prefix "5___" is
    // exchanged for this folder's number, 7, and the third document, stored without a prefix, gets
    // one too.
    EXPECT_EQ(storedNameAt(*saved.reader, 0), L"7___" + wide + L".pdf");
    EXPECT_EQ(storedNameAt(*saved.reader, 1), L"7___" + wide + L" (2).pdf");
    EXPECT_EQ(storedNameAt(*saved.reader, 2), L"7___short.txt");
}

// Without a run's folder the documents are left out, each with its record,
// and none is written into the work folder that every run shares.
TEST(FileFolder, WithoutARunFolderNoDocumentGoesToTheSharedWorkFolder) {
    OpenedProject project;
    auto handler = std::make_shared<RecordingHandler>();
    auto crafted = craftedFile(project, {{L"first.txt", "1"}, {L"second.txt", "2"}}, handler);
    const fs::path work = project.work();
    CFileFolder folder;
    folder.setName("Docs");
    {
        // With mkdtemp failing on every call the run's folder cannot be made. The test must not
        // call copies() before this, as that would ask for the folder while it can still be
        // created.
        platform::FailingFileSystem noFolders(platform::FailingFileSystem::Op::Mkdtemp,
                                              platform::FailingFileSystem::EveryCall, EACCES);
        platform::ScopedFileSystem scoped(noFolders);
        ASSERT_NO_THROW(folder.doFolderDataDeserialize(crafted.data, *crafted.reader));
        EXPECT_TRUE(noFolders.fired());
    }
    EXPECT_TRUE(folder.getLinks().empty());
    // The folder has to be completely empty: neither a document nor a run folder may have been
    // left in it.
    EXPECT_TRUE(fs::is_empty(work));
    ASSERT_EQ(handler->entries.size(), 2u);
    for (const LogEntry& entry : handler->entries) {
        EXPECT_EQ(entry.event, Event::InvalidFolderRecord);
        EXPECT_EQ(entry.level, Level::Warning);
        EXPECT_TRUE(entry.thirdText.starts_with("linked document left out: cannot be written: ")) << entry.thirdText;
    }
}

TEST(FileFolder, TwoDocumentsWithOneStoredNameKeepTheirOwnContents) {
    OpenedProject project;
    project.projectPath = (project.root() / "p.tsp").string();
    const std::string first = project.write(project.root() / "a" / "report.doc", "first");
    const std::string second = project.write(project.root() / "b" / "report.doc", "second");
    CFileFolder::setNextInstanceNumber(5);
    CFileFolder folder;
    loadLinks(folder, {first, second});
    auto saved = saveAndOpen(project, folder, 88);
    // The prefix is the folder's number and not the document's, so two documents named
    // "report.doc" are stored under one name. Their positions tell them apart in the file.
    EXPECT_EQ(storedNameAt(*saved.reader, 0), storedNameAt(*saved.reader, 1));

    CFileFolder opened;
    opened.doFolderDataDeserialize(saved.data, *saved.reader);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.getLinks()[1], (project.copies() / "5___report (2).doc").string());
    EXPECT_EQ(testing_support::readText(opened.getLinks()[0]), "first");
    EXPECT_EQ(testing_support::readText(opened.getLinks()[1]), "second");

    // A link standing at the target is replaced, not followed.
    const std::string outside = project.write(project.root() / "outside.txt", "keep");
    fs::remove(project.copies() / "5___report.doc");
    fs::create_symlink(outside, project.copies() / "5___report.doc");
    // The record holds only positions, so it can be used with any reader of the same file. This
    // second open writes "5___report.doc" again, now with the symbolic link in its place.
    auto reopened = std::make_unique<Reader>((project.root() / "saved88.tsl").wstring(), nullptr);
    CFileFolder third;
    third.doFolderDataDeserialize(saved.data, *reopened);
    EXPECT_EQ(testing_support::readText(outside), "keep");
    EXPECT_FALSE(fs::is_symlink(project.copies() / "5___report.doc"));
    EXPECT_EQ(testing_support::readText(project.copies() / "5___report.doc"), "first");
}

// An old-format file records a written-back document where the work folder
// had it before each run got a folder of its own, so its bytes stay as they
// were; read back in the same run, the link is the run's copy again.
TEST(FileFolder, OldStateRecordsACopyUnderTheWorkFoldersName) {
    OpenedProject project;
    // The file is written at 88, where no count is taken off, so "report~0.doc" keeps its name.
    // The second name has a stored prefix and is therefore recorded differently below.
    auto crafted = craftedFile(project, {{L"report~0.doc", "first"}, {L"4___plan.xls", "second"}});
    CFileFolder folder;
    folder.doFolderDataDeserialize(crafted.data, *crafted.reader);
    const fs::path copies = project.copies();
    const fs::path work = project.work();
    ASSERT_NE(copies, work);
    EXPECT_EQ(folder.getLinks(),
              (std::vector<std::string>{(copies / "report~0.doc").string(), (copies / "4___plan.xls").string()}));
    const std::string recorded = (work / "report~0.doc").string();
    const std::string state = stateOf(folder);
    // The state ends with the link count 2, the first link under the work folder instead of the
    // run's, and "plan.xls" in eight characters, since a link with a stored prefix is written as
    // its bare name.
    EXPECT_TRUE(state.ends_with("\t2\t" + std::to_string(recorded.size()) + "\t" + recorded + "\t8\tplan.xls\t"))
        << state;

    CFileFolder back;
    CState text(state);
    back.setState(text, std::locale::classic(), 75, nullptr);
    // The first link leads to the run's folder again because the copy is there. The bare
    // "plan.xls" is a relative link and is completed with the current folder, so it no longer
    // points at the copy.
    EXPECT_EQ(back.getLinks(), (std::vector<std::string>{(copies / "report~0.doc").string(),
                                                         (fs::current_path() / "plan.xls").string()}));
    // Only the first link is compared: it is recorded with the same bytes after the trip, while
    // the second has become a full path.
    EXPECT_NE(stateOf(back).find("\t2\t" + std::to_string(recorded.size()) + "\t" + recorded + "\t"),
              std::string::npos)
        << stateOf(back);
    // A name of the work folder the run holds no copy of stays as it is.
    loadLinks(back, {(work / "other.doc").string()});
    EXPECT_EQ(back.getLinks(), std::vector<std::string>{(work / "other.doc").string()});
}

TEST(FileFolder, OnlyTheDocumentsThatCannotBeEmbeddedAreLeftOut) {
    OpenedProject project;
    project.projectPath = (project.root() / "plant" / "plant.tsp").string();
    const std::string good = project.write(project.root() / "plant" / "good.txt", "good");
    const std::string inWork = project.write(project.work() / "w.txt", "work");
    const std::string outside = project.write(project.root() / "elsewhere" / "id_key", "secret");
    fs::create_directories(project.root() / "plant" / "folder");
    const fs::path fifo = project.root() / "plant" / "pipe";
    // Opening a pipe for reading normally waits until someone opens it for writing. A save that
    // did so here would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path escape = project.root() / "plant" / "escape";
    fs::create_symlink(outside, escape);
    const fs::path big = project.root() / "plant" / "big.bin";
    {
        // One byte is written and the file is then stretched to one byte over the limit, so the
        // test need not write all its contents.
        std::ofstream(big, std::ios::binary).put('x');
        fs::resize_file(big, CFileFolder::MaxDocumentSize + 1);
    }
    const std::vector<std::string> links = {
        "C:\\docs\\report.doc", good, "/dev/zero", fifo.string(), (project.root() / "plant" / "folder").string(),
        outside, escape.string(), big.string(), inWork, (project.root() / "plant" / "missing.txt").string(),
    };
    CFileFolder folder;
    loadLinks(folder, links);
    auto handler = std::make_shared<RecordingHandler>();
    auto saved = saveAndOpen(project, folder, 88, handler);
    // Two of the ten links are embedded, "good.txt" and the one in the work folder. They take
    // positions 0 and 1, with no gaps for the links that were left out.
    ASSERT_EQ(saved.data->getSubArray(FILE_LINK_ARRAY)->size(), 2u);
    EXPECT_EQ(saved.reader->getUserFile(0)->getBinary(FILE_DATA), (std::vector<std::uint8_t>{'g', 'o', 'o', 'd'}));
    EXPECT_EQ(saved.reader->getUserFile(1)->getBinary(FILE_DATA), (std::vector<std::uint8_t>{'w', 'o', 'r', 'k'}));
    std::vector<std::string> named;
    for (const auto& entry : handler->entries) {
        EXPECT_EQ(entry.event, Event::FailedToSaveFolder);
        named.push_back(entry.text);
    }
    // The records come in the order of the links. Indexes 1 and 8 are absent because those
    // documents were embedded.
    EXPECT_EQ(named, (std::vector<std::string>{links[0], links[2], links[3], links[4], links[5], links[6], links[7],
                                                links[9]}));
}

// A neighbour who may write the project's folder swaps a document for a
// link to a file elsewhere just as it is opened for the save.
class SwappingFileSystem : public platform::FileSystem {
public:
    SwappingFileSystem(fs::path document, fs::path elsewhere)
        : m_document(std::move(document)), m_elsewhere(std::move(elsewhere)) {}
    // The swap takes place inside the call that opens the document, after any check made on its
    // path before. Only a check of the file that was really opened can notice it. The flag limits
    // the swap to the first open, and other paths pass straight through.
    int open(const char* path, int flags, mode_t mode) override {
        if (path == m_document && !swapped) {
            fs::remove(m_document);
            fs::create_symlink(m_elsewhere, m_document);
            swapped = true;
        }
        return FileSystem::open(path, flags, mode);
    }
    // Lets the test make sure that the swap took place; without it, a document left out before it
    // was opened would look like a success.
    bool swapped = false;

private:
    fs::path m_document;
    fs::path m_elsewhere;
};

TEST(FileFolder, ADocumentSwappedForALinkWhileSavedIsLeftOut) {
    OpenedProject project;
    project.projectPath = (project.root() / "plant" / "plant.tsp").string();
    const std::string document = project.write(project.root() / "plant" / "notes.txt", "notes");
    const std::string outside = project.write(project.root() / "elsewhere" / "id_key", "secret");
    CFileFolder folder;
    loadLinks(folder, {document});
    auto handler = std::make_shared<RecordingHandler>();
    SwappingFileSystem swapping(document, outside);
    Saved saved;
    {
        // Covers the save only, so the document was written and linked through the real file
        // system.
        platform::ScopedFileSystem scoped(swapping);
        saved = saveAndOpen(project, folder, 88, handler);
    }
    EXPECT_TRUE(swapping.swapped);
    EXPECT_EQ(saved.data->getSubArray(FILE_LINK_ARRAY)->size(), 0u);
    ASSERT_EQ(handler->entries.size(), 1u);
    EXPECT_EQ(handler->entries[0].text, document);
    // The reason given is the place of the file, which shows that the link's target was judged and
    // not the name inside the project folder.
    EXPECT_EQ(handler->entries[0].thirdText, "linked document left out: outside the project folder and the work folder");
}

// Without /proc (a chroot, a build root) the place of a linked document of
// an old file is told by its name's device and inode: a document inside
// the project folder is still embedded, one outside still left out.
TEST(FileFolder, WithoutProcTheDocumentsPlaceIsStillChecked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can hide /proc in a mount namespace of its own";
    }
    OpenedProject project;
    project.projectPath = (project.root() / "plant" / "plant.tsp").string();
    const std::string good = project.write(project.root() / "plant" / "good.txt", "good");
    const std::string outside = project.write(project.root() / "elsewhere" / "id_key", "secret");
    const fs::path escape = project.root() / "plant" / "escape";
    fs::create_symlink(outside, escape);
    // The mounts are changed in a forked child, so the test process keeps its /proc. A failed
    // expectation in the child would not reach this process, so the child reports text and the
    // parent compares it.
    testing_support::ForkedChild child([&](const auto& report) {
        // Making all mounts private has to come before the tmpfs is mounted, or the mount could
        // spread to the namespace outside. The empty tmpfs then covers /proc.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            report("no mount namespace");
            return;
        }
        std::error_code error;
        // Reports nothing when /proc is hidden as intended. Otherwise the extra text makes the
        // comparison at the end fail and says why.
        report(fs::exists("/proc/self/fd", error) ? "/proc still there; " : "");
        CFileFolder folder;
        loadLinks(folder, {good, escape.string()});
        auto handler = std::make_shared<RecordingHandler>();
        auto saved = saveAndOpen(project, folder, 88, handler);
        report("embedded " + std::to_string(saved.data->getSubArray(FILE_LINK_ARRAY)->size()));
        for (const auto& entry : handler->entries) {
            report("; " + entry.text + ": " + entry.thirdText);
        }
    });
    const std::string reported = child.finish();
    // The child sends exactly this text and stops when it cannot set up the mounts, which is a
    // limit of the environment and so a skip.
    if (reported == "no mount namespace") {
        GTEST_SKIP() << "no mount namespace of its own here";
    }
    // The pieces arrive joined in the order they were reported. One document is embedded, and the
    // link "escape" is left out because its target lies outside the project folder.
    EXPECT_EQ(reported, "embedded 1; " + escape.string() +
                            ": linked document left out: outside the project folder and the work folder");
}

TEST(FileFolder, TheFactoryBuildsItByTypeAndClassName) {
    // The order of these two lines matters to the last check: each new folder takes the next
    // instance number, so the one built by name is one ahead of the one built by type.
    std::unique_ptr<IFolder> byType(CFolderFactory::createFolderOfType(4));
    std::unique_ptr<IFolder> byName(CFolderFactory::createFolder("CFileFolder"));
    EXPECT_EQ(byType->getType(), 4);
    EXPECT_EQ(byName->getType(), 4);
    EXPECT_EQ(dynamic_cast<CFileFolder*>(byName.get())->getInstanceNumber(),
              dynamic_cast<CFileFolder*>(byType.get())->getInstanceNumber() + 1);
}
