/*
 * Tests reading and writing project files through real files in a temporary folder. Hand-made hex
 * files check the format test, the revision probe and the Reader's refusals; a Writer filled with
 * records, saved and opened again checks the round trip. Later tests cover bytes kept in place of
 * records: insertDevice and RecordBytes serialize early, and the result must equal what the
 * records themselves would write, or fail in the expected way on deep nesting, shared references
 * or exhausted memory. Handlers are optional, so many tests pass nullptr, and one checks the
 * events with a mock.
 */
#include "common/ProjectFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "ProgressTestUtil.h"
#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"
#include "TLV/tests/TlvTestUtil.h"
#include "common/ProjectFileTags.h"
#include "platform/Utf.h"

namespace {

using namespace projectfile;
using tlvtest::bytes;
using tlvtest::hex;
using ::testing::_;

// Runs f and checks that it throws exactly E with the text.
template <typename E, typename F>
::testing::AssertionResult throwsWith(F f, const std::string& what) {
    // The handler for E stands first, or the std::exception one would take it. The catch is by
    // reference, so types derived from E match too, and the text must be equal in full. Something
    // that is no std::exception passes on to the test framework.
    try {
        f();
    } catch (const E& e) {
        if (what == e.what()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "text \"" << e.what() << "\"";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "other exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "no exception";
}

// gtest builds a new fixture, and with it a new m_dir, for each test; within one test the same
// name means the same file.
class ProjectFileTest : public ::testing::Test {
protected:
    // An empty name gives the folder itself, which the test of unopenable files uses.
    std::wstring path(const char* name) const { return platform::fromPath(m_dir.path() / name); }

    std::wstring file(const char* name, const std::string& hexBytes) const {
        const std::wstring p = path(name);
        const auto b = bytes(hexBytes);
        // The stream is a temporary: it is closed at the end of this statement, so the bytes are
        // written out before the path is returned. An existing file is truncated, which lets a
        // test reuse one name.
        std::ofstream(platform::toPath(p), std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                   static_cast<std::streamsize>(b.size()));
        return p;
    }

    static std::string fileHex(const std::wstring& p) {
        std::ifstream in(platform::toPath(p), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return hex(std::vector<std::uint8_t>(content.begin(), content.end()));
    }

    testing_support::TempFolder m_dir;
};

using progresstest::MockHandler;

tlv::RecordPtr record(tlv::Tag tag) { return std::make_shared<tlv::Record>(tag); }

tlv::RecordPtr support(const std::wstring& series, const std::wstring& version) {
    auto r = record(DEVICE_SUPPORT_RECORD);
    r->setWString(DEVICE_SERIES, series);
    r->setWString(DEVICE_SW_VERSION, version);
    return r;
}

// Numbers are little-endian. The root 0x01000001 has length 0x24 = 36: three empty arrays of 8
// bytes, 24 in all, then the revision element of 8 + 4 bytes holding 0x58 = 88. With the root's
// own 8-byte head the file has 44 bytes.
const char* const EmptyProject88 =
    "01 00 00 01 24 00 00 00 14 00 00 03 00 00 00 00 1C 00 00 03 00 00 00 00 "
    "1D 00 00 03 00 00 00 00 02 00 00 05 04 00 00 00 58 00 00 00";

TEST_F(ProjectFileTest, EmptyProjectIsSavedWithItsRevisionAndThreeArrays) {
    Writer writer(88, nullptr);
    EXPECT_EQ(writer.getRevision(), 88u);
    writer.save(path("empty.tsl"));
    EXPECT_EQ(fileHex(path("empty.tsl")), EmptyProject88);

    EXPECT_TRUE(isValidFormat(path("empty.tsl")));
    EXPECT_EQ(getDocumentRevision(path("empty.tsl")), 88u);
    EXPECT_EQ(fileSize(path("empty.tsl")), 44u);
    Reader reader(path("empty.tsl"), nullptr);
    EXPECT_EQ(reader.revision, 88u);
    EXPECT_EQ(reader.getDevices()->size(), 0u);
    EXPECT_EQ(reader.getDeviceSupportCount(), 0u);
    EXPECT_EQ(reader.getProjectPassword(), L"");
}

TEST_F(ProjectFileTest, RevisionProbeReadsOnlyTheTopLevel) {
    // The revision comes first; the record behind it is garbage the reader
    // refuses, so only a probe that steps over it can answer.
    const std::wstring p = file("probe.tsl",
                                "01 00 00 01 20 00 00 00 "
                                "02 00 00 05 04 00 00 00 58 00 00 00 "
                                "FF 00 00 02 0C 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF");
    // The root's length 0x20 = 32 is 12 bytes of revision plus 20 of the broken record, so the
    // outer frame is correct and only the record's content is bad.
    EXPECT_EQ(getDocumentRevision(p), 88u);
    EXPECT_THROW(Reader(p, nullptr), tlv::Error);
}

TEST_F(ProjectFileTest, RevisionProbeOfHandMadeFiles) {
    struct Case {
        const char* name;
        const char* bytes;
        bool valid;
        std::uint32_t revision;
    };
    // The root's length must be the file size less 8: for a 16-byte file 8 is right, 7 and 9 are
    // not. A revision inside a record does not count, so that case gives 76. In the last case the
    // child's content starts at offset 16, and 16 + 0xFFFFFFF0 wraps to 0 in 32 bits; the probe
    // must not follow it back to the start and has to answer 76.
    const Case cases[] = {
        {"root only", "01 00 00 01 00 00 00 00", true, 76},
        {"settings then revision",
         "01 00 00 01 14 00 00 00 04 00 00 02 00 00 00 00 02 00 00 05 04 00 00 00 58 00 00 00", true, 88},
        {"settings, no revision", "01 00 00 01 08 00 00 00 04 00 00 02 00 00 00 00", true, 76},
        {"u16 before revision",
         "01 00 00 01 16 00 00 00 D3 00 00 0B 02 00 00 00 01 00 02 00 00 05 04 00 00 00 4F 00 00 00", true, 79},
        {"revision inside a record",
         "01 00 00 01 14 00 00 00 04 00 00 02 0C 00 00 00 02 00 00 05 04 00 00 00 58 00 00 00", true, 76},
        {"length one short", "01 00 00 01 07 00 00 00 04 00 00 02 00 00 00 00", false, 0},
        {"length one long", "01 00 00 01 09 00 00 00 04 00 00 02 00 00 00 00", false, 0},
        {"not a document", "01 00 00 02 00 00 00 00", false, 0},
        {"other document id", "05 00 00 01 00 00 00 00", true, 76},
        {"child length past the end", "01 00 00 01 0C 00 00 00 04 00 00 02 F0 FF FF FF 00 00 00 00", true, 76},
    };
    for (const Case& c : cases) {
        const std::wstring p = file("case.tsl", c.bytes);
        EXPECT_EQ(isValidFormat(p), c.valid) << c.name;
        EXPECT_EQ(getDocumentRevision(p), c.revision) << c.name;
    }
}

TEST_F(ProjectFileTest, RevisionOfAnotherSizeFails) {
    // The revision element has length 2 instead of 4. The root's length 0x14 = 20 covers it and
    // the ten-byte element after it, so the frame is consistent and enough bytes follow for a read
    // of four; the size itself must be refused.
    const std::wstring p = file("short.tsl", "01 00 00 01 14 00 00 00 02 00 00 05 02 00 00 00 58 00 D3 00 00 0B 02 00 00 00 01 00");
    try {
        getDocumentRevision(p);
        ADD_FAILURE() << "no exception";
    } catch (const tlv::Error& e) {
        EXPECT_EQ(e.code(), 2);
    }
}

TEST_F(ProjectFileTest, FilesThatCannotBeProbed) {
    // A head is 8 bytes, tag and length, so five bytes can be opened but not read in full; the
    // texts differ from those of a failed open.
    const std::wstring fiveBytes = file("five.tsl", "01 00 00 01 00");
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { isValidFormat(fiveBytes); },
                                               "Failed to read file at bool isValidFormat( const std::wstring& filePath )"));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { getDocumentRevision(fiveBytes); },
                                               "Failed to read file type for checking TLV document revision."));

    const std::wstring missing = path("missing.tsl");
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { isValidFormat(missing); },
                                               "Failed to open file at bool isValidFormat( const std::wstring& filePath )"));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { getDocumentRevision(missing); },
                                               "Failed to open file for checking TLV document revision."));
    // A folder is no file to open.
    const std::wstring folder = path("");
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { isValidFormat(folder); },
                                               "Failed to open file at bool isValidFormat( const std::wstring& filePath )"));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { getDocumentRevision(folder); },
                                               "Failed to open file for checking TLV document revision."));
    for (const std::wstring& p : {missing, path("")}) {
        EXPECT_TRUE(throwsWith<std::runtime_error>([&] { fileSize(p); },
                                                   "Failed to open file at size_t fileSize( const std::wstring& filePath )"));
    }
}

TEST_F(ProjectFileTest, ReaderRefusesOtherDocuments) {
    const std::wstring p = file("other.tsl", "05 00 00 01 00 00 00 00");
    // The format test looks at the tag's type and the length, not at the id, so document id 5
    // passes here and only the Reader, which wants PROJECT_DOCUMENT, refuses it.
    EXPECT_TRUE(isValidFormat(p));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { Reader(p, nullptr); }, "Invalid/corrupted project file"));
    EXPECT_THROW(Reader(path("missing.tsl"), nullptr), tlv::Error);
}

TEST_F(ProjectFileTest, ProjectRoundTrip) {
    Writer writer(88, nullptr);
    auto ui = record(UI_SETTINGS_RECORD);
    ui->setSigned32(SPLITTER_POSITION, 300);
    writer.insert(ui);
    writer.insert(record(APP_OPTIONS_RECORD));
    writer.insert(record(FOLDER_TREE_RECORD));
    writer.setProjectPassword(L"s\u00e9same");

    auto device = record(DEVICE_RECORD);
    device->setWString(DEVICE_ADDRESS, L"5");
    writer.insertDevice(device, 12);
    writer.insertDeviceSupport(support(L"KX-807", L"06.64"));
    EXPECT_EQ(writer.getUserFileCount(), 0u);
    auto userFile = record(FILE_RECORD);
    userFile->setWString(FILE_NAME, L"notes.txt");
    writer.insertUserFile(userFile);
    EXPECT_EQ(writer.getUserFileCount(), 1u);
    writer.save(path("full.tsl"));

    EXPECT_EQ(getDocumentRevision(path("full.tsl")), 88u);
    Reader reader(path("full.tsl"), nullptr);
    EXPECT_EQ(reader.getRevision(), 88u);
    EXPECT_EQ(reader.getUiSettings()->getSigned32(SPLITTER_POSITION), 300);
    EXPECT_TRUE(reader.getAppOptions()->children().empty());
    EXPECT_TRUE(reader.getFolderTree()->children().empty());
    EXPECT_EQ(reader.getProjectPassword(), L"s\u00e9same");
    ASSERT_EQ(reader.getDevices()->size(), 1u);
    EXPECT_EQ(reader.getDevices()->getRecord(0)->getWString(DEVICE_ADDRESS), L"5");
    ASSERT_EQ(reader.getDeviceSupportCount(), 1u);
    EXPECT_EQ(reader.getDeviceSupport(0)->getWString(DEVICE_SERIES), L"KX-807");
    EXPECT_EQ(reader.getUserFile(0)->getWString(FILE_NAME), L"notes.txt");
    // Reading past the last user file throws; callers without a count can use that to stop.
    EXPECT_THROW(reader.getUserFile(1), tlv::Error);
}

TEST_F(ProjectFileTest, ReaderOfAFileWithoutTheArrays) {
    // A root with no children: the revision falls back to 76 and the support count to 0, but
    // asking for an absent element throws. The file of a new Writer differs, as it holds empty
    // arrays and getDevices succeeds.
    Reader reader(file("bare.tsl", "01 00 00 01 00 00 00 00"), nullptr);
    EXPECT_EQ(reader.revision, 76u);
    EXPECT_EQ(reader.getDeviceSupportCount(), 0u);
    EXPECT_TRUE(tlvtest::throwsTlv([&] { reader.getUserFile(0); }, 4, "tlv::Record::at: Did not find."));
    EXPECT_THROW(reader.getDevices(), tlv::Error);
    EXPECT_THROW(reader.getUiSettings(), tlv::Error);
}

TEST_F(ProjectFileTest, ReaderMapsDevicePositionsToIndices) {
    Reader reader(file("bare.tsl", "01 00 00 01 00 00 00 00"), nullptr);
    reader.setDeviceIndex(0, 5);
    reader.setDeviceIndex(2, 9);
    // A second index for the same position replaces the first, so position 0 ends at 6. Position 1
    // was skipped and stays unknown although 2 is set.
    reader.setDeviceIndex(0, 6);
    EXPECT_EQ(reader.getDeviceIndex(0), 6u);
    EXPECT_EQ(reader.getDeviceIndex(2), 9u);
    EXPECT_TRUE(throwsWith<std::range_error>([&] { reader.getDeviceIndex(1); },
                                             "Out of range at size_t Reader::getDeviceIndex( size_t deviceInFile ) const"));
    const ReaderWithDeviceInfo info{6, reader};
    // The struct refers to the reader rather than copying it, so the reader must outlive it.
    EXPECT_EQ(&info.reader, &reader);
}

TEST_F(ProjectFileTest, WriterKeepsDevicesByTheirIds) {
    Writer writer(88, nullptr);
    // Positions follow insertion, 7 at 0 and 3 at 1, while getDeviceIds sorts. Inserting id 7
    // again appends a third record and moves the id to position 2; the first record stays in the
    // array.
    writer.insertDevice(record(DEVICE_RECORD), 7);
    writer.insertDevice(record(DEVICE_RECORD), 3);
    EXPECT_EQ(writer.getDeviceIds(), (std::vector<std::uint32_t>{3, 7}));
    EXPECT_EQ(writer.getDeviceIndex(7), 0u);
    EXPECT_EQ(writer.getDeviceIndex(3), 1u);
    writer.insertDevice(record(DEVICE_RECORD), 7);
    EXPECT_EQ(writer.getDeviceIndex(7), 2u);
    EXPECT_EQ(writer.getDocument().getSubArray(DEVICE_ARRAY)->size(), 3u);
    EXPECT_TRUE(throwsWith<std::range_error>([&] { writer.getDeviceIndex(4); }, "no such device"));
}

TEST_F(ProjectFileTest, WriterRefusesRecordsOfTheWrongKind) {
    Writer writer(88, nullptr);
    // A device needs an id, so insert turns it away and names the method that takes one.
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { writer.insert(record(DEVICE_RECORD)); }, "use insertDevice"));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { writer.insertDevice(record(FILE_RECORD), 1); },
                                               "Invalid record type"));
    EXPECT_TRUE(throwsWith<std::runtime_error>([&] { writer.insertDevice(nullptr, 1); }, "Invalid record type"));
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { writer.insertDeviceSupport(record(DEVICE_RECORD)); },
        "Invalid record type at Writer::insertDeviceSupport( tlv::RecordPtr fileRecord )"));
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { writer.insertUserFile(record(DEVICE_SUPPORT_RECORD)); },
        "Invalid record type at Writer::insertUserFile( tlv::RecordPtr fileRecord )"));
    EXPECT_THROW(writer.insert(nullptr), tlv::Error);
    // The refused calls must not have changed the document: it still has the bytes of a new
    // project.
    EXPECT_EQ(hex(writer.getDocument().toBytes()), EmptyProject88);
}

TEST_F(ProjectFileTest, InsertReplacesAnElementOfTheSameTag) {
    Writer writer(88, nullptr);
    auto first = record(UI_SETTINGS_RECORD);
    first->setSigned32(SPLITTER_POSITION, 1);
    auto second = record(UI_SETTINGS_RECORD);
    second->setSigned32(SPLITTER_POSITION, 2);
    writer.insert(first);
    writer.insert(second);
    EXPECT_EQ(writer.getDocument().getSubRecord(UI_SETTINGS_RECORD)->getSigned32(SPLITTER_POSITION), 2);
    // Three arrays, the revision and one settings record; a second settings record would make six.
    EXPECT_EQ(writer.getDocument().children().size(), 5u);
}

TEST_F(ProjectFileTest, DeviceSupportIsKeptOncePerSeriesAndVersion) {
    Writer writer(88, nullptr);
    // Five inserts leave three: the second and the fifth repeat both texts of an earlier record.
    // One matching text is not enough, and the first-seen order is kept.
    writer.insertDeviceSupport(support(L"KX-807", L"06.64"));
    writer.insertDeviceSupport(support(L"KX-807", L"06.64"));
    writer.insertDeviceSupport(support(L"KX-807", L"06.70"));
    writer.insertDeviceSupport(support(L"KX-808", L"06.64"));
    writer.insertDeviceSupport(support(L"KX-807", L"06.70"));
    const auto supports = writer.getDocument().getSubArray(DEVICE_SUPPORT_ARRAY);
    ASSERT_EQ(supports->size(), 3u);
    EXPECT_EQ(supports->getRecord(1)->getWString(DEVICE_SW_VERSION), L"06.70");
    EXPECT_EQ(supports->getRecord(2)->getWString(DEVICE_SERIES), L"KX-808");
    // A record without its texts cannot be compared.
    EXPECT_THROW(writer.insertDeviceSupport(record(DEVICE_SUPPORT_RECORD)), tlv::Error);
}

TEST_F(ProjectFileTest, EventsGoToTheHandlerWhenThereIsOne) {
    auto handler = std::make_shared<MockHandler>();
    {
        ::testing::InSequence order;
        // The sequence holds for the calls made after this block too, so reader and writer events
        // must arrive in just this order.
        EXPECT_CALL(*handler, log(LogEntry{1, Event::StartedDeviceLoading, Level::Info, "a", 2, 3, "b", "c"}));
        EXPECT_CALL(*handler, reportStage(Stage::LoadingDevice, 4u, "KX-807"));
        EXPECT_CALL(*handler, reportStage(Stage::DeviceLoaded, 4u));
        // The log call without numbers must fill both number fields of the entry with 0.
        EXPECT_CALL(*handler, log(LogEntry{1, Event::SkippingDevice, Level::Warning, "a", 0, 0, "b", "c"}));
        EXPECT_CALL(*handler, reportStage(Stage::SavingDevice, 5u, "KX-808"));
        EXPECT_CALL(*handler, reportStage(Stage::DeviceSaved, 5u));
    }
    Reader reader(file("bare.tsl", "01 00 00 01 00 00 00 00"), handler);
    EXPECT_EQ(reader.getHandler(), handler);
    reader.log(1, Event::StartedDeviceLoading, Level::Info, "a", 2, 3, "b", "c");
    reader.reportDeviceLoading(4, "KX-807");
    reader.reportStage(Stage::DeviceLoaded, 4);
    Writer writer(88, handler);
    EXPECT_EQ(writer.getHandler(), handler);
    writer.log(1, Event::SkippingDevice, Level::Warning, "a", "b", "c");
    writer.reportDeviceSaving(5, "KX-808");
    writer.reportStage(Stage::DeviceSaved, 5);

    // With no handler the same calls must do nothing instead of dereferencing a null pointer.
    Reader silentReader(file("bare.tsl", "01 00 00 01 00 00 00 00"), nullptr);
    silentReader.log(1, Event::Invalid, Level::Info);
    silentReader.reportDeviceLoading(1, "x");
    silentReader.reportStage(Stage::Loaded, 0);
    Writer silentWriter(88, nullptr);
    silentWriter.log(1, Event::Invalid, Level::Info);
    silentWriter.reportDeviceSaving(1, "x");
    silentWriter.reportStage(Stage::Loaded, 0);
}

TEST_F(ProjectFileTest, ProjectPasswordIsNeverPrinted) {
    std::string printed;
    {
        // Has to be created before the progressor and the writer, so that nothing they print is
        // missed.
        progresstest::CapturedOutput out;
        auto progressor = converter::createProgressor();
        Writer writer(88, progressor);
        writer.setProjectPassword(L"hunter2");
        writer.reportStage(Stage::SavingProject, 0);
        writer.save(path("secret.tsl"));
        Reader reader(path("secret.tsl"), progressor);
        reader.reportStage(Stage::LoadingProject, reader.revision);
        EXPECT_EQ(reader.getProjectPassword(), L"hunter2");
        // Copied before the capture ends, as out and its buffer are gone after this block.
        printed = out.text();
    }
    // Proves that something was captured; without it the search below would pass on an empty text.
    EXPECT_NE(printed, "");
    EXPECT_EQ(printed.find("hunter2"), std::string::npos);
}

// What a project's save hands the writer, in its order: the devices while the
// folder tree is written, then the tree, the settings, supports and files.
struct Content {
    const char* name;
    int devices;
    bool support;
    bool password;
    std::uint32_t binarySize;  // of a value in each device and in the tree
};

// Returns the device records as well, in insertion order, so a test can compare the kept bytes
// with the records they came from.
std::vector<tlv::RecordPtr> fill(Writer& writer, const Content& c) {
    std::vector<tlv::RecordPtr> devices;
    for (int i = 0; i < c.devices; ++i) {
        auto device = record(DEVICE_RECORD);
        device->setWString(DEVICE_ADDRESS, std::to_wstring(i));
        auto inner = record(tlv::Tag(tlv::type::Record, 0x72));
        inner->setUnsigned32(tlv::Tag(tlv::type::Unsigned32, 0x73), static_cast<std::uint32_t>(i));
        device->setSubRecord(inner);
        if (c.binarySize != 0) {
            device->setBinary(tlv::Tag(tlv::type::Binary, 0x70),
                              std::vector<std::uint8_t>(c.binarySize, static_cast<std::uint8_t>(i)));
        }
        devices.push_back(device);
        // Ids fall from 10 while positions rise from 0, so devices written in id order instead of
        // insertion order would be noticed.
        writer.insertDevice(device, static_cast<std::uint32_t>(10 - i));
    }
    auto tree = record(FOLDER_TREE_RECORD);
    if (c.binarySize != 0) {
        tree->setBinary(tlv::Tag(tlv::type::Binary, 0x71), std::vector<std::uint8_t>(c.binarySize, 0x42));
    }
    writer.insert(tree);
    auto ui = record(UI_SETTINGS_RECORD);
    ui->setSigned32(SPLITTER_POSITION, 300);
    writer.insert(ui);
    if (c.support) {
        writer.insertDeviceSupport(support(L"KX-807", L"06.64"));
    }
    if (c.password) {
        writer.setProjectPassword(L"open sesame");
    }
    auto userFile = record(FILE_RECORD);
    userFile->setWString(FILE_NAME, L"notes.txt");
    writer.insertUserFile(userFile);
    return devices;
}

// The writer keeps each device as the bytes it is saved as; the document
// saves as it would with the records themselves.
TEST_F(ProjectFileTest, DevicesKeptAsBytesSaveAsTheirRecords) {
    for (const Content& c : {Content{"no devices", 0, false, false, 0}, Content{"one device", 1, false, false, 0},
                             Content{"several devices", 4, true, false, 0},
                             Content{"password", 2, false, true, 0},
                             Content{"large values", 3, true, true, 300 * 1024}}) {
        SCOPED_TRACE(c.name);
        Writer writer(88, nullptr);
        const std::vector<tlv::RecordPtr> records = fill(writer, c);
        writer.save(path("kept.tsl"));
        const std::string saved = fileHex(path("kept.tsl"));

        auto array = std::make_shared<tlv::Array>(DEVICE_ARRAY);
        for (const auto& r : records) array->push_back(r);
        // The new array takes the place of the one with the same tag, and getDocument gives access
        // to the writer's own document, so the next toBytes writes the records.
        writer.getDocument().setArray(array);
        // Compared inside EXPECT_TRUE so a mismatch does not print both texts: the largest case
        // has four binaries of 307200 bytes, over a megabyte before it becomes hex.
        EXPECT_TRUE(saved == hex(writer.getDocument().toBytes()));
        Reader reader(path("kept.tsl"), nullptr);
        ASSERT_EQ(reader.getDevices()->size(), records.size());
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(reader.getDevices()->getRecord(i)->getWString(DEVICE_ADDRESS), std::to_wstring(i));
        }
    }
}

// A device fails the save where its record would have: nested too deeply
// only inside the document, or inserted twice.
TEST_F(ProjectFileTest, DevicesFailTheSaveAsTheirRecordsWould) {
    Writer writer(88, nullptr);
    auto device = record(DEVICE_RECORD);
    // With the array and the device, one level more than writing accepts.
    tlv::RecordPtr innermost = device;
    // Starting at 2 counts the device as level 1, so the device alone has MaxNestingDepth levels
    // and the array above it adds the one too many.
    for (std::uint32_t depth = 2; depth <= tlv::MaxNestingDepth; ++depth) {
        auto inner = record(tlv::Tag(tlv::type::Record, 0x72));
        innermost->setSubRecord(inner);
        innermost = inner;
    }
    // The excess shows only inside the document, so insertDevice accepts the device and the error
    // comes at the save.
    EXPECT_NO_THROW(writer.insertDevice(device, 1));
    EXPECT_TRUE(tlvtest::throwsTlv([&] { writer.save(path("deep.tsl")); }, 5,
                                   "tlv::Target::Nesting: Elements nested too deeply."));
    // A save that fails while serializing must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(platform::toPath(path("deep.tsl"))));

    Writer twice(88, nullptr);
    auto same = record(DEVICE_RECORD);
    twice.insertDevice(same, 1);
    // Though the first insert kept bytes, the same record object must be recognised on the second,
    // with the array's own code and text. It is the object that counts: equal records in separate
    // objects are accepted.
    EXPECT_TRUE(tlvtest::throwsTlv([&] { twice.insertDevice(same, 2); }, 7,
                                   "tlv::Array::push_back: Inserting exactly same element several times."));
}

// What a record writes, held as bytes, writes as the record itself wherever
// it stands; where the bytes could differ inside the containers they were
// written for, or could not be written there, there is nothing to hold. One
// holder serves the whole table, as one serves a drive's parameters.
TEST_F(ProjectFileTest, RecordsWrittenAsBytesWriteAsThemselves) {
    const tlv::Tag inner(tlv::type::Record, 0x72);
    const auto chain = [inner](std::uint32_t records) {
        auto outer = record(PARAMETER_RECORD);
        tlv::RecordPtr innermost = outer;
        for (std::uint32_t depth = 2; depth <= records; ++depth) {
            auto next = record(inner);
            innermost->setSubRecord(next);
            innermost = next;
        }
        return outer;
    };
    const auto parameter = [] {
        auto r = record(PARAMETER_RECORD);
        auto id = record(PARAMETER_ID_RECORD);
        id->setSigned32(PARAMETER_NUMBER, 1234);
        r->setSubRecord(id);
        auto setups = std::make_shared<tlv::Array>(SETUP_ARRAY);
        for (std::int32_t n = 1; n <= 6; ++n) {
            auto setup = record(SETUP_RECORD);
            setup->setSigned32(SETUP_NUMBER, n);
            setup->setDouble(tlv::Tag(tlv::type::Double, 0x74), n * 0.5);
            setups->push_back(setup);
        }
        r->setArray(setups);
        r->setWString(PARAMETER_NAME, L"Motor speed");
        return r;
    };
    // Document > array > a shared reference to a u32 written inline.
    const tlv::Document withShared = [] {
        tlv::Document d(tlv::Tag(tlv::type::Document, 1));
        // Length 0x20 = 32 covers the array's head of 8 and its content of 0x18 = 24. The
        // reference's value 0x1C = 28 is the offset of the u32 behind it: 8 + 8 + 8 + 4. Such a
        // value depends on where it stands in the file, so bytes written elsewhere need not match.
        const auto b = bytes(
            "01 00 00 01 20 00 00 00 01 00 00 03 18 00 00 00 "
            "01 00 00 0F 10 00 00 00 1C 00 00 00 01 00 00 05 04 00 00 00 2A 00 00 00");
        d.fromBytes(b.data(), b.size());
        return d;
    }();
    // The holder's three containers and the record's own levels add up.
    const std::uint32_t fits = tlv::MaxNestingDepth - 3;
    // kept says that the holder gives nothing back and the caller has to keep the record itself.
    struct Case {
        const char* name;
        std::function<tlv::RecordPtr()> make;
        bool kept;
    };
    // The order is part of the test, since one holder runs through it: a small record after a
    // large one must not show old bytes, and the empty one must work after a failure. fits is
    // MaxNestingDepth - 3, so three containers and fits levels reach the limit exactly and fits +
    // 1 passes it.
    const Case cases[] = {
        {"values, arrays and a text", parameter, false},
        {"a value past the large-append size",
         [] {
             auto r = record(PARAMETER_RECORD);
             r->setBinary(tlv::Tag(tlv::type::Binary, 0x70), std::vector<std::uint8_t>(100 * 1024, 0x5A));
             return r;
         },
         false},
        {"small after large", parameter, false},
        {"a shared reference",
         [&withShared] {
             auto r = record(PARAMETER_RECORD);
             r->setTriplet(withShared.getSubArray(tlv::Tag(tlv::type::Array, 1))->at(0));
             return r;
         },
         true},
        {"nested as deep as fits", [&] { return chain(fits); }, false},
        {"one level deeper", [&] { return chain(fits + 1); }, true},
        {"empty, after a failed one", [] { return record(PARAMETER_RECORD); }, false},
    };
    // The tags are the containers the record will stand in, outermost first; they add three levels
    // to the record's own.
    RecordBytes holder({DEVICE_ARRAY, DEVICE_RECORD, PARAMETER_ARRAY});
    const auto writing = [](const tlv::RecordPtr& r) {
        // Holds the shared pointer by value, so the record lives as long as the callback.
        return [r](tlv::Target& target, std::uint32_t& position) { r->serialize(target, position); };
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tlv::RecordPtr r = c.make();
        const std::string alone = hex(tlvtest::write(*r));
        const tlv::TripletPtr written = holder.written(r->tag(), writing(r));
        if (c.kept) {
            EXPECT_FALSE(written);
            continue;
        }
        ASSERT_TRUE(written);
        EXPECT_EQ(written->tag(), r->tag());
        EXPECT_TRUE(hex(tlvtest::write(*written)) == alone);
        EXPECT_TRUE(hex(tlvtest::write(*written->clone())) == alone);
        // The hint may be too high but not lower than the number of bytes really written.
        EXPECT_GE(written->serializedSizeHint(), bytes(alone).size());
        written->clear();
        EXPECT_EQ(hex(tlvtest::write(*written)), hex(tlvtest::write(*record(PARAMETER_RECORD))));
    }
    // A callback that throws gives null, even with a thrown int that is no std::exception; only
    // std::bad_alloc is treated differently, as the next test shows. The holder must still work
    // afterwards, which the last write checks.
    EXPECT_FALSE(holder.written(PARAMETER_RECORD, [](tlv::Target&, std::uint32_t&) { throw std::runtime_error("no"); }));
    EXPECT_FALSE(holder.written(PARAMETER_RECORD, [](tlv::Target&, std::uint32_t&) { throw 42; }));
    const tlv::RecordPtr built = parameter();
    EXPECT_EQ(hex(tlvtest::write(*holder.written(PARAMETER_RECORD, writing(built)))), hex(tlvtest::write(*built)));
}

// Memory running out is not a record that cannot be written: it reaches the
// save, from a parameter's bytes and from a device's.
TEST_F(ProjectFileTest, MemoryRunningOutPassesThroughTheBytes) {
    RecordBytes holder({DEVICE_ARRAY, DEVICE_RECORD, PARAMETER_ARRAY});
    EXPECT_THROW(
        holder.written(PARAMETER_RECORD, [](tlv::Target&, std::uint32_t&) { throw std::bad_alloc(); }),
        std::bad_alloc);
    // The holder is usable again after the failure passed through it.
    EXPECT_TRUE(holder.written(PARAMETER_RECORD, [](tlv::Target& target, std::uint32_t& position) {
        record(PARAMETER_RECORD)->serialize(target, position);
    }));

    // An element whose writing runs out of memory, inside a device.
    class Exhausting final : public tlv::Triplet {
    public:
        Exhausting() : Triplet(tlv::Tag(tlv::type::Binary, 0x70)) {}
        tlv::TripletPtr clone() const override { return std::make_shared<Exhausting>(); }
        void clear() override {}
        void serialize(tlv::Target&, std::uint32_t&) const override { throw std::bad_alloc(); }
        std::uint64_t serializedSizeHint() const override { return 8; }
    };
    auto device = record(DEVICE_RECORD);
    device->setTriplet(std::make_shared<Exhausting>());
    Writer writer(88, nullptr);
    // insertDevice writes the device's bytes at once, so the failure comes from here and not from
    // a save. The nesting error above is different: it is held back until the save.
    EXPECT_THROW(writer.insertDevice(device, 1), std::bad_alloc);
}

}  // namespace
