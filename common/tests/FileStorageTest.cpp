/*
 * Checks the stored form of a single file: its name, extension and bytes, read from and written to
 * a tagged record or the older tab-separated state text. Two helpers build input for the tests,
 * one a record and the other a storage read from state text. Names are reduced to a plain file
 * name on the way in, and sizes are checked against a limit and against the bytes really there.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "TLV/TLV_Error.h"
#include "common/FileStorage.h"
#include "common/ProjectFileTags.h"

namespace {

tlv::RecordPtr fileRecord(const std::wstring& name, std::vector<std::uint8_t> data = {}) {
    auto r = std::make_shared<tlv::Record>(projectfile::FILE_RECORD);
    r->setWString(projectfile::FILE_NAME, name);
    r->setBinary(projectfile::FILE_DATA, data.data(), static_cast<std::uint32_t>(data.size()));
    return r;
}

// The arguments match those in fromState, so text written here can be read back there.
std::string stateOf(const CFileStorage& f) {
    CState s;
    f.getState(s, std::locale::classic(), 75, nullptr);
    return s.str();
}

// The caller has read a number last; the storage skips its TAB first.
CFileStorage fromState(const std::string& text) {
    CState s("1\t" + text);
    int before = 0;
    s >> before;
    CFileStorage f;
    f.setState(s, std::locale::classic(), 75, nullptr);
    return f;
}

}  // namespace

TEST(FileStorage, NamesFromRecords) {
    // The name is split at its last dot and joined with a dot again on writing, so noext comes
    // back as "noext." and a.b.cnf unchanged.
    struct Case {
        std::wstring stored;
        std::string name, extension;
        std::wstring written;
    } cases[] = {
        {L"prog.cnf", "prog", "cnf", L"prog.cnf"},
        {L"C:\\dir\\prog.cnf", "prog", "cnf", L"prog.cnf"},
        {L"/srv/dir/prog.cnf", "prog", "cnf", L"prog.cnf"},
        {L"noext", "noext", "", L"noext."},
        {L"a.b.cnf", "a.b", "cnf", L"a.b.cnf"},
        {L"..\\..\\evil.cnf", "evil", "cnf", L"evil.cnf"},
    };
    for (const auto& c : cases) {
        CFileStorage f(fileRecord(c.stored, {1, 2}));
        EXPECT_EQ(f.getName(), c.name);
        EXPECT_EQ(f.getExtension(), c.extension);
        EXPECT_EQ(f.getData(), (std::vector<std::uint8_t>{1, 2}));
        EXPECT_EQ(f.serialize()->getWString(projectfile::FILE_NAME), c.written);
    }
}

TEST(FileStorage, RecordFormAndRefusals) {
    CFileStorage f("Default", "cnf");
    f.setData({1, 2, 3});
    auto r = f.serialize();
    EXPECT_EQ(r->tag(), projectfile::FILE_RECORD);
    ASSERT_EQ(r->children().size(), 2u);
    EXPECT_EQ(r->getBinary(projectfile::FILE_DATA), (std::vector<std::uint8_t>{1, 2, 3}));

    // The persona's four-child form reads through FILE_NAME and FILE_DATA.
    auto full = fileRecord(L"drive.pud", {9});
    full->setUnsigned32(projectfile::FILE_TYPE, 3);
    full->setUnsigned32(projectfile::FILE_FLAGS, 1);
    // The two extra children are passed over, not refused.
    EXPECT_EQ(CFileStorage(full).getName(), "drive");

    try {
        CFileStorage bad(std::make_shared<tlv::Record>(tlv::Tag(tlv::type::Record, 0x18)));
        ADD_FAILURE();
    } catch (const tlv::Error&) {
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid record at CFileStorage::CFileStorage( tlv::RecordConstPtr fileRecord )");
    }
    auto noData = std::make_shared<tlv::Record>(projectfile::FILE_RECORD);
    noData->setWString(projectfile::FILE_NAME, L"x.y");
    EXPECT_THROW(CFileStorage{noData}, tlv::Error);
    // The name has 264 characters with its extension and is refused for its length.
    EXPECT_THROW(CFileStorage(fileRecord(std::wstring(260, L'n') + L".cnf")), std::runtime_error);
}

TEST(FileStorage, OldStateText) {
    CFileStorage f("Default", "cnf");
    f.setData({1, 2, 3});
    // The 17 bytes are Default, cnf and 3 with a TAB after each, 14 in all, then the three raw
    // bytes with nothing behind them.
    EXPECT_EQ(stateOf(f), std::string("Default\tcnf\t3\t\x01\x02\x03", 17));

    // The 7 stands for a following field; the reader has to stop by count after three bytes, as no
    // TAB marks the end of the data.
    CFileStorage back = fromState(stateOf(f) + "7\t");
    EXPECT_EQ(back.getName(), "Default");
    EXPECT_EQ(back.getExtension(), "cnf");
    EXPECT_EQ(back.getData(), (std::vector<std::uint8_t>{1, 2, 3}));

    CFileStorage empty = fromState("n\te\t0\t");
    EXPECT_TRUE(empty.getData().empty());
    EXPECT_EQ(empty.getName(), "n");

    CFileStorage limit = fromState("n\te\t1000000\t" + std::string(1'000'000, 'z'));
    EXPECT_EQ(limit.getData().size(), 1'000'000u);
    try {
        // No data follows, so the count alone, one above the accepted 1000000, has to cause the
        // refusal.
        fromState("n\te\t1000001\t");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CFileStorage::setState -- file buffer size exceeds limit");
    }
    // A count above the bytes there allocates nothing and fails the stream.
    CState s("1\tn\te\t900000\tabc");
    int before;
    s >> before;
    CFileStorage shortData;
    // 900000 is within the limit, so the size check lets it through; the shortage shows in the
    // stream's state, which the caller has to test, and not as an exception.
    shortData.setState(s, std::locale::classic(), 75, nullptr);
    EXPECT_TRUE(s.fail());
    EXPECT_TRUE(shortData.getData().empty());
}

TEST(FileStorage, PlainFileNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"prog.cnf", "prog.cnf"}, {"C:\\a\\b.txt", "b.txt"}, {"a/b/c", "c"}, {"D:x.bin", "x.bin"},
        {"..", ""},               {".", ""},                 {"a\\..", ""}, {"", ""}, {"dir\\", ""}};
    // Dot names and text ending in a separator give an empty name, so callers have to expect one.
    for (const auto& [stored, plain] : cases) EXPECT_EQ(plainFileName(stored), plain) << stored;
}
