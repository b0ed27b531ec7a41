/*
 * Checks that the folders which hold a drive's files keep their contents in both storage forms,
 * the old tab-separated text and the records of a saved project file. stateOf and readInto do the
 * text round trip; saveAndOpen passes a folder through a Writer, saves a real file and returns a
 * Reader on it, so that the folder's record and the user files it links to can be read together.
 * The tests compare exact text as well as objects, because field order, lengths and revision steps
 * belong to the format. Impossible counts or lengths and records of the wrong type must throw
 * std::runtime_error.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "projshell/DrivesExplorer/FlashFiles.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/MotiqFolders.h"
#include "projshell/DrivesExplorer/SmallFolders.h"
#include "projshell/DrivesExplorer/tests/FolderTestUtil.h"

using namespace foldertest;
using namespace projectfile;

namespace {

std::vector<std::uint8_t> bytesFrom(std::size_t count, std::uint8_t first = 0) {
    // The values count up from first and wrap past 255, since std::iota increments a std::uint8_t:
    // bytesFrom(8, 250) gives 250 to 255, then 0 and 1. Neighbouring bytes therefore differ, and a
    // lost or swapped byte shows.
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::string stateOf(const IMemento& object, int revision) {
    // The classic locale keeps digit grouping out of the numbers, so the tests can compare the
    // text character by character.
    CState state;
    object.getState(state, std::locale::classic(), revision, nullptr);
    return state.str();
}

void readInto(IMemento& object, const std::string& text, int revision) {
    CState state(text);
    object.setState(state, std::locale::classic(), revision, nullptr);
}

// The folder data written at the revision, with the project file that holds
// its user files.
struct Saved {
    std::unique_ptr<Reader> reader;
    tlv::RecordPtr data;
};

Saved saveAndOpen(const IFolder& folder, std::uint32_t revision, std::uint32_t filesBefore = 0) {
    // One temporary folder serves all calls until the program ends, and each call writes the same
    // file name in it, so a later call replaces the file of an earlier one.
    static testing_support::TempFolder temp;
    Writer writer(revision, nullptr);
    // User files get their instance ids in order of insertion, counted from 0. The extra files
    // take the first ids, so the folder's own begin at filesBefore; a link that held a mere
    // position in the folder would then be noticed.
    for (std::uint32_t i = 0; i < filesBefore; ++i) {
        writer.insertUserFile(CFileStorage("other", "bin").serialize());
    }
    // The folder must be serialized before the save, because this step puts its user files into
    // the writer. The reader can be opened only once the file is on disk, so it starts out null.
    Saved saved{nullptr, folder.doFolderDataSerialize(writer)};
    const auto file = temp.path() / "drive-files.tsl";
    writer.save(file.wstring());
    saved.reader = std::make_unique<Reader>(file.wstring(), nullptr);
    return saved;
}

CFlashFile flashFile(const std::string& name, std::uint32_t type, std::vector<std::uint8_t> data) {
    CFlashFile file;
    file.setName(name);
    file.setType(type);
    file.setData(std::move(data));
    return file;
}

CMotiqProgramStorage program(std::int32_t number, const std::string& name, std::vector<std::uint8_t> data,
                             bool autoStart = false) {
    CMotiqProgramStorage storage;
    storage.setFileName(name, "prg");
    storage.setData(std::move(data));
    storage.setProgramNumber(number);
    storage.setAutoStart(autoStart);
    return storage;
}

std::vector<std::int32_t> numbersOf(const CMotiqProgramFolder& folder) {
    // Keeps the order in which programs() iterates, so the tests see the folder's ordering and not
    // just its contents.
    std::vector<std::int32_t> numbers;
    for (const auto& storage : folder.programs()) {
        numbers.push_back(storage.getProgramNumber());
    }
    return numbers;
}

}  // namespace

// A full line is 76 characters, made from 57 bytes, and only a full line gets CR LF: 57 bytes give
// 76 + 2 = 78 characters, 58 give 78 + 4 = 82 with nothing after the last four, and 114 give two
// lines of 78.
TEST(FlashFile, Base64LinesBreakAfterEveryCompleteLine) {
    const std::string full = base64Lines(bytesFrom(57));
    EXPECT_EQ(full.size(), 78u);
    EXPECT_EQ(full.substr(76), "\r\n");
    const std::string more = base64Lines(bytesFrom(58));
    EXPECT_EQ(more.size(), 82u);
    EXPECT_EQ(more.substr(76, 2), "\r\n");
    // The 58th byte is 57, or 0x39. Its bits 001110 and 01, the latter filled up with zeros, are
    // the values 14 and 16, so O and Q, and two padding signs follow.
    EXPECT_EQ(more.substr(78), "OQ==");
    EXPECT_EQ(base64Lines({'M', 'a', 'n'}), "TWFu");
    EXPECT_EQ(base64Lines({'M'}), "TQ==");
    EXPECT_EQ(base64Lines({}), "");
    EXPECT_EQ(base64Lines(bytesFrom(114)).size(), 2u * 78u);

    // The counts cover empty input, each padding length and sizes at and beyond a line break.
    // Starting at 250 brings high bytes and the wrap to 0 into the data.
    for (std::size_t count : {0u, 1u, 2u, 3u, 57u, 58u, 114u, 200u}) {
        EXPECT_EQ(decodeBase64Lenient(base64Lines(bytesFrom(count, 250))), bytesFrom(count, 250)) << count;
    }
    // Line ends, a stray asterisk and even an equals sign in the middle are skipped instead of
    // ending the data, which leaves TWFu.
    EXPECT_EQ(decodeBase64Lenient("T\r\nW=F*u"), (std::vector<std::uint8_t>{'M', 'a', 'n'}));
}

// The text holds name length, name, type, Base64 length and Base64. Without data there is no first
// byte to give a type, so the stored 3 survives; with data the stored 3 gives way to the first
// byte, here 7.
TEST(FlashFile, OldStateWritesBase64AndTakesTheTypeFromTheFirstByte) {
    const CFlashFile empty = flashFile("boot.cfg", 3, {});
    EXPECT_EQ(stateOf(empty, 60), "8\tboot.cfg\t3\t0\t");
    CFlashFile back;
    readInto(back, stateOf(empty, 60), 60);
    EXPECT_EQ(back.getName(), "boot.cfg");
    EXPECT_EQ(back.getType(), 3u);
    EXPECT_TRUE(back.getData().empty());

    const CFlashFile typed = flashFile("a", 3, bytesFrom(58, 7));
    const std::string text = stateOf(typed, 60);
    // The length in the text counts Base64 characters, not bytes: 58 bytes make 82 characters,
    // including one line end.
    EXPECT_EQ(text.substr(0, 9), "1\ta\t3\t82\t");
    readInto(back, text, 60);
    EXPECT_EQ(back.getType(), 7u);
    EXPECT_EQ(back.getData(), bytesFrom(58, 7));

    // A Base64 length beyond the text ends the read.
    EXPECT_THROW(readInto(back, "1\ta\t3\t999999\tTWFu\t", 60), std::runtime_error);
}

TEST(FlashFileFolder, BothFormatsKeepTheFilesInOrder) {
    CFlashFileFolder folder;
    folder.setName("Other");
    // The name is fixed, so setName does not change what getName returns.
    EXPECT_EQ(folder.getName(), "Drive File System");
    folder.setExpanded(true);
    folder.files() = {flashFile("one", 1, {1, 2}), flashFile("two", 2, {}), flashFile("three", 9, {9})};
    const std::string text = stateOf(folder, 60);
    // After the class name come the expanded flag 1, the file count 3 and the length 3 of the
    // first file's name.
    EXPECT_EQ(text.substr(0, 22), "CFlashFileFolder\t1\t3\t3");
    CFlashFileFolder back;
    readInto(back, text, 60);
    ASSERT_EQ(back.files().size(), 3u);
    EXPECT_EQ(back.files()[1].getName(), "two");
    EXPECT_EQ(back.files()[2].getData(), (std::vector<std::uint8_t>{9}));
    EXPECT_TRUE(back.isExpanded());
    EXPECT_THROW(readInto(back, "CFlashFileFolder\t0\t4000000000\t", 60), std::runtime_error);

    // Two other user files go in first, so the links must carry 2, 3 and 4, and user file 4 is the
    // third file, whose type is 9.
    auto saved = saveAndOpen(folder, 88, 2);
    const auto links = saved.data->getSubArray(FILE_LINK_ARRAY);
    ASSERT_EQ(links->size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(links->getRecord(i)->getUnsigned32(INSTANCE_ID), 2 + i);
    }
    EXPECT_EQ(saved.reader->getUserFile(4)->getUnsigned32(FILE_TYPE), 9u);
    CFlashFileFolder opened;
    opened.doFolderDataDeserialize(saved.data, *saved.reader);
    ASSERT_EQ(opened.files().size(), 3u);
    EXPECT_EQ(opened.files()[0].getData(), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(opened.files()[2].getName(), "three");
    // A folder refuses a file record, and below a file refuses a folder record, instead of reading
    // fields that are not there.
    EXPECT_THROW(opened.doFolderDataDeserialize(std::make_shared<tlv::Record>(FILE_RECORD), *saved.reader),
                 std::runtime_error);
    EXPECT_THROW(CFlashFile(std::make_shared<tlv::Record>(FOLDER_DATA_RECORD)), std::runtime_error);
}

TEST(J900FlashFileFolder, KeepsItsNameAndItsFilesInTlvOnly) {
    CJ900FlashFileFolder folder;
    folder.setName("x");
    EXPECT_EQ(folder.getName(), "Drive File System");
    folder.files() = {flashFile("a", 4, {4, 5})};
    // This folder writes nothing in the old text form; its files live in the record format alone.
    EXPECT_EQ(stateOf(folder, 70), "");
    auto saved = saveAndOpen(folder, 88, 1);
    EXPECT_EQ(saved.data->getSubArray(FILE_LINK_ARRAY)->getRecord(0)->getUnsigned32(INSTANCE_ID), 1u);
    CJ900FlashFileFolder opened;
    opened.doFolderDataDeserialize(saved.data, *saved.reader);
    ASSERT_EQ(opened.files().size(), 1u);
    EXPECT_EQ(opened.files()[0].getType(), 4u);

    CJ900FlashFileFolder empty;
    // An empty folder still writes its link array, with no entries, rather than leaving the field
    // out.
    EXPECT_EQ(saveAndOpen(empty, 88).data->getSubArray(FILE_LINK_ARRAY)->size(), 0u);
}

// Programs go in as 3, then 1, and must come out by number in the text, in the links and after
// reading. From revision 70 the folder name is preceded by its length, 8 for Programs; at 69 it is
// not, so only the heads of the two texts differ.
TEST(MotiqProgramFolder, ProgramsAreWrittenByNumberInBothFormats) {
    for (int revision : {69, 70}) {
        CMotiqProgramFolder folder;
        folder.setName("Programs");
        folder.programs().insert(program(3, "lift", {'3', '3'}, true));
        folder.programs().insert(program(1, "feed", {}));
        folder.entries().push_back({7, "entry", 'Y'});
        const std::string text = stateOf(folder, revision);
        const std::string head = revision == 69 ? "CMotiqProgramFolder\tPrograms\tCMotiqProgramFolder\t0\t2\t"
                                                : "CMotiqProgramFolder\t8\tPrograms\tCMotiqProgramFolder\t0\t2\t";
        EXPECT_EQ(text.substr(0, head.size()), head) << revision;
        // The auto start flag follows the data without a tab: 331 is the data bytes 33 and the
        // flag 1, and then comes the program number 3. Only the length 2 in front tells where the
        // data ends. Behind the programs stand the entry count 1, the entry's 7, its name length 5
        // and the name with its flag Y directly attached.
        EXPECT_EQ(text.substr(head.size()), "feed\tprg\t0\t0\t1\tlift\tprg\t2\t331\t3\t1\t7\t5\tentryY\t");

        CMotiqProgramFolder back;
        readInto(back, text, revision);
        EXPECT_EQ(back.getName(), "Programs");
        EXPECT_EQ(numbersOf(back), (std::vector<std::int32_t>{1, 3}));
        EXPECT_TRUE(back.programs().rbegin()->getAutoStart());
        EXPECT_EQ(back.programs().rbegin()->getData(), (std::vector<std::uint8_t>{'3', '3'}));
        ASSERT_EQ(back.entries().size(), 1u);
        EXPECT_EQ(back.entries()[0].name, "entry");
        EXPECT_EQ(back.entries()[0].flag, 'Y');

        // Old text to TLV and back: the programs stay, the entries do not.
        auto saved = saveAndOpen(back, 88, 1);
        const auto links = saved.data->getSubArray(MOTIQ_PROGRAM_LINK_ARRAY);
        ASSERT_EQ(links->size(), 2u);
        EXPECT_EQ(links->getRecord(0)->getSigned32(PROGRAM_NUMBER), 1);
        EXPECT_EQ(links->getRecord(1)->getWString(PROGRAM_NAME), L"lift.prg");
        // One other user file took id 0 and feed took 1, so lift has 2.
        EXPECT_EQ(links->getRecord(1)->getUnsigned32(INSTANCE_ID), 2u);
        CMotiqProgramFolder opened;
        opened.doFolderDataDeserialize(saved.data, *saved.reader);
        EXPECT_EQ(numbersOf(opened), (std::vector<std::int32_t>{1, 3}));
        EXPECT_TRUE(opened.entries().empty());
        EXPECT_TRUE(opened.programs().rbegin()->getAutoStart());
        EXPECT_FALSE(opened.programs().begin()->getAutoStart());
    }
}

TEST(MotiqProgramFolder, NetworkTextsLongNamesAndShortTexts) {
    CMotiqProgramFolder folder;
    // The second class name decides: for CNetworkMotiqFolder the rest is not taken over, so
    // neither the name x nor the program p reaches the folder, although the text is complete.
    readInto(folder, "CMotiqProgramFolder\t1\tx\tCNetworkMotiqFolder\t1\t1\tp\tprg\t0\t0\t1\t0\t", 70);
    EXPECT_EQ(folder.getName(), "Programs");
    EXPECT_TRUE(folder.programs().empty());
    EXPECT_TRUE(folder.entries().empty());

    const std::string longName(30, 'n');
    // The name is cut to 24 characters, but the reader still passes over all 30 to reach the flag.
    // Stopping at 24 would take an n for it.
    readInto(folder, "CMotiqProgramFolder\t0\t\tCMotiqProgramFolder\t0\t0\t1\t4\t30\t" + longName + "Z\t", 70);
    ASSERT_EQ(folder.entries().size(), 1u);
    EXPECT_EQ(folder.entries()[0].name, std::string(24, 'n'));
    EXPECT_EQ(folder.entries()[0].flag, 'Z');

    // A program count of 3000000000 with nothing behind it and, below, a name length of 900 with
    // two characters left must both throw.
    EXPECT_THROW(readInto(folder, "CMotiqProgramFolder\t0\t\tCMotiqProgramFolder\t0\t3000000000\t", 70),
                 std::runtime_error);
    EXPECT_THROW(readInto(folder, "CMotiqProgramFolder\t0\t\tCMotiqProgramFolder\t0\t0\t1\t4\t900\tab", 70),
                 std::runtime_error);
    EXPECT_THROW(folder.doFolderDataDeserialize(std::make_shared<tlv::Record>(FILE_RECORD),
                                                *saveAndOpen(folder, 88).reader),
                 std::runtime_error);
}

TEST(MotiqFolders, PlainFoldersAndTheConfigurationFolder) {
    CNetworkMotiqFolder network;
    network.setName("Motion");
    network.setExpanded(true);
    EXPECT_EQ(stateOf(network, 69), "CNetworkMotiqFolder\tMotion\tCNetworkMotiqFolder\t1\t");
    EXPECT_EQ(stateOf(network, 70), "CNetworkMotiqFolder\t6\tMotion\tCNetworkMotiqFolder\t1\t");
    CProjectMotiqFolder project;
    readInto(project, "CProjectMotiqFolder\t6\tMotion\tCProjectMotiqFolder\t1\t", 70);
    EXPECT_EQ(project.getName(), "Motion");
    EXPECT_TRUE(project.isExpanded());
    // A null result means that the folder has no data of its own for the record format.
    EXPECT_EQ(project.doFolderDataSerialize(*std::make_unique<Writer>(88, nullptr)), nullptr);

    CMotiqConfigurationFolder config;
    EXPECT_EQ(config.getStorage().getName(), "Default");
    EXPECT_EQ(config.getStorage().getExtension(), "cnf");
    config.setName("Arrays");
    config.setFileName("axis");
    config.getStorage().setData({1, 2, 3});
    // The three data bytes follow their length as they are, without Base64 and without a closing
    // tab.
    EXPECT_EQ(stateOf(config, 70), std::string("CMotiqConfigurationFolder\t6\tArrays\t0\taxis\tcnf\t3\t") + "\x01\x02\x03");
    CMotiqConfigurationFolder back;
    readInto(back, stateOf(config, 70), 70);
    EXPECT_EQ(back.getName(), "Arrays");
    EXPECT_EQ(back.getStorage().getName(), "axis");
    EXPECT_EQ(back.getStorage().getData(), (std::vector<std::uint8_t>{1, 2, 3}));

    auto saved = saveAndOpen(config, 88, 2);
    // With a single file there is no link array; the folder's own record carries the instance id,
    // 2 after two other files.
    EXPECT_EQ(saved.data->getUnsigned32(INSTANCE_ID), 2u);
    CMotiqConfigurationFolder opened;
    opened.doFolderDataDeserialize(saved.data, *saved.reader);
    EXPECT_EQ(opened.getStorage().getName(), "axis");
    EXPECT_EQ(opened.getStorage().getData(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_THROW(opened.doFolderDataDeserialize(std::make_shared<tlv::Record>(FILE_RECORD), *saved.reader),
                 std::runtime_error);
}

TEST(SensorlessFolder, HexTextAndDataRecord) {
    CSensorlessFolder folder;
    EXPECT_EQ(stateOf(folder, 71), "CSensorlessFolder\t0\t");
    folder.setData({0x0A, 0xFF});
    // The old state begins at revision 71. At 70 the folder writes nothing even though it has
    // data.
    EXPECT_EQ(stateOf(folder, 70), "");
    EXPECT_EQ(stateOf(folder, 71), "CSensorlessFolder\t0\t1\t19\tSENSORLESS_PUMPDATA\t4\t0AFF\t\t");

    // Digits are read in pairs, in either case, and an odd last digit is dropped. The last two
    // rows fit a character outside the hex digits counting as -1: G0 gives -1 * 16 + 0 = -16, kept
    // as 0xF0, and ZZ gives -16 - 1 = -17, kept as 0xEF.
    const std::pair<const char*, std::vector<std::uint8_t>> values[] = {
        {"0AFF", {0x0A, 0xFF}}, {"0aff", {0x0A, 0xFF}}, {"0AF", {0x0A}}, {"G0", {0xF0}}, {"ZZ", {0xEF}},
    };
    for (const auto& [text, bytes] : values) {
        CSensorlessFolder back;
        CState state;
        state << "CSensorlessFolder\t1\t";
        CStateBlock block;
        block.add("SENSORLESS_PUMPDATA", text);
        block.write(state);
        back.setState(state, std::locale::classic(), 71, nullptr);
        EXPECT_EQ(back.getData(), bytes) << text;
        EXPECT_TRUE(back.isExpanded());
    }

    Writer writer(88, nullptr);
    CSensorlessFolder none;
    const auto empty = none.doFolderDataSerialize(writer);
    EXPECT_FALSE(empty->contains(SENSORLESS_DATA));
    auto saved = saveAndOpen(folder, 88);
    CSensorlessFolder opened;
    // The record without data is read while the folder is still empty, so hasData shows that a
    // missing field adds nothing. The same folder then takes the real record.
    opened.doFolderDataDeserialize(empty, *saved.reader);
    EXPECT_FALSE(opened.hasData());
    opened.doFolderDataDeserialize(saved.data, *saved.reader);
    EXPECT_EQ(opened.getData(), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_THROW(opened.doFolderDataDeserialize(std::make_shared<tlv::Record>(FILE_RECORD), *saved.reader),
                 std::runtime_error);
}

TEST(VKNFolder, SupportedFrom76AndNoData) {
    CVKNFolder folder;
    EXPECT_FALSE(folder.isSupportedInRevision(75));
    EXPECT_TRUE(folder.isSupportedInRevision(76));
    folder.setName("VKN");
    // getState does not ask isSupportedInRevision: at 70 it writes the full text although support
    // begins at 76. Leaving the folder out of an older file is up to the caller.
    EXPECT_EQ(stateOf(folder, 70), "CVKNFolder\t3\tVKN\t0\t");
    CVKNFolder back;
    readInto(back, "CVKNFolder\t3\tVKN\t1\t", 70);
    EXPECT_EQ(back.getName(), "VKN");
    EXPECT_TRUE(back.isExpanded());
    Writer writer(88, nullptr);
    EXPECT_EQ(folder.doFolderDataSerialize(writer), nullptr);
}

TEST(DriveFileFolders, TheFactoryBuildsThemByTypeAndClassName) {
    const std::pair<const char*, int> rows[] = {
        {"CProjectMotiqFolder", 5}, {"CMotiqConfigurationFolder", 6}, {"CMotiqProgramFolder", 7},
        {"CNetworkMotiqFolder", 13}, {"CFlashFileFolder", 17}, {"CSensorlessFolder", 28},
        {"CVKNFolder", 31}, {"CJ900FlashFileFolder", 34},
    };
    for (const auto& [name, type] : rows) {
        // The factory returns plain pointers, and the test takes ownership of both. The name and
        // the number must lead to the same folder type.
        std::unique_ptr<IFolder> byName(CFolderFactory::createFolder(name));
        std::unique_ptr<IFolder> byType(CFolderFactory::createFolderOfType(static_cast<std::uint32_t>(type)));
        EXPECT_EQ(byName->getType(), type) << name;
        EXPECT_EQ(byType->getType(), type) << name;
    }
}
