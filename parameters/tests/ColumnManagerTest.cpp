/*
 * Checks CColumnManager, an ordered list of columns that each have a display name, an
 * international name, a visibility and a width. Columns are looked up by international name, while
 * duplicates are refused by display name. The list is stored in two ways, as a TLV array of
 * records and as the older tab-separated state, and the tests send a standard list through both
 * and compare it column by column. Malformed input is tried as well, to fix what the manager holds
 * afterwards.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "TLV/TLV_Error.h"
#include "common/ProjectFileTags.h"
#include "parameters/ColumnManager.h"
#include "parameters/tests/ParametersTestUtil.h"

namespace {

// The registry is reset before and after each test, so neither earlier suites nor these tests
// influence one another through it.
class ColumnManager : public ::testing::Test {
protected:
    void SetUp() override { CEnumeratedString::resetRegistry(); }
    void TearDown() override { CEnumeratedString::resetRegistry(); }

    // The third column differs in its two names, has a non-ASCII display name and is hidden; the
    // fourth has width -1. A round trip that mixes up names or loses one of these shows in
    // expectSame.
    static CColumnManager standard() {
        CColumnManager m;
        m.addColumn("ID", "ID", ColumnVisibility::Visible, ColumnWidth(50));
        m.addColumn("Name", "Name", ColumnVisibility::Visible, ColumnWidth(200));
        m.addColumn("Drehzahl \xC2\xB5/min", "Setup 1", ColumnVisibility::Hidden, ColumnWidth(80));
        m.addColumn("Setup 2", "Setup 2", ColumnVisibility::Visible, ColumnWidth(-1));
        return m;
    }

    static void expectSame(const std::vector<CColumn>& a, const std::vector<CColumn>& b) {
        // A failed ASSERT leaves only this helper, which keeps the loop from indexing past the
        // shorter list; the calling test goes on.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].getName(), b[i].getName()) << i;
            EXPECT_EQ(a[i].getInternationalName(), b[i].getInternationalName()) << i;
            EXPECT_EQ(a[i].isVisible(), b[i].isVisible()) << i;
            EXPECT_EQ(a[i].getWidth(), b[i].getWidth()) << i;
        }
    }
};

// A swapped call (width before visibility) must not compile.
template <class M>
concept SwappedAddColumnCompiles = requires(M m) { m.addColumn("a", "b", ColumnWidth(1), ColumnVisibility::Visible); };
template <class M>
concept PlainAddColumnCompiles = requires(M m) { m.addColumn("a", "b", true, 1); };
// Checked when the file is compiled: the build fails if addColumn ever accepts swapped arguments
// or a plain bool and int.
static_assert(!SwappedAddColumnCompiles<CColumnManager>);
static_assert(!PlainAddColumnCompiles<CColumnManager>);

}  // namespace

TEST_F(ColumnManager, AddFindAndNames) {
    CColumnManager m = standard();
    m.addColumn("ID", "Other", ColumnVisibility::Visible, ColumnWidth(1));  // same display name: ignored
    m.addColumn("id", "Other", ColumnVisibility::Visible, ColumnWidth(1));  // differs in case: added
    ASSERT_EQ(m.getColumns().size(), 5u);
    EXPECT_EQ(m.findColumn("Setup 1"), 2);
    // Of the two columns offered as "Other" only the second was added, behind the four standard
    // ones, so its index is 4.
    EXPECT_EQ(m.findColumn("Other"), 4);
    EXPECT_EQ(m.findColumn("setup 1"), -1);
    EXPECT_EQ(m.findColumn("Drehzahl \xC2\xB5/min"), -1);  // display names are not searched
    EXPECT_EQ(m.getColumnName("Setup 1"), "Drehzahl \xC2\xB5/min");
    EXPECT_EQ(m.getColumnName("Unit"), "");
}

TEST_F(ColumnManager, TlvRoundTrip) {
    const CColumnManager m = standard();
    const tlv::ArrayPtr array = m.serialize();
    EXPECT_EQ(array->tag(), projectfile::COLUMN_ARRAY);
    CColumnManager back;
    // Put there to be replaced: deserialize must drop the columns held before and not append to
    // them.
    back.addColumn("gone", "gone", ColumnVisibility::Visible, ColumnWidth(1));
    back.deserialize(paramtest::throughWire<tlv::Array>(*array));
    expectSame(back.getColumns(), m.getColumns());

    CColumnManager empty;
    empty.deserialize(paramtest::throughWire<tlv::Array>(*CColumnManager().serialize()));
    EXPECT_TRUE(empty.getColumns().empty());
}

TEST_F(ColumnManager, RecordFieldsAndBadInput) {
    using namespace projectfile;
    auto record = CColumn("Name", "Name", ColumnVisibility::Visible, ColumnWidth(7)).serialize();
    EXPECT_EQ(record->getUnsigned32(COLUMN_VISIBLE), 1u);
    // Any number fits the field, but 2 does not count as visible.
    record->setUnsigned32(COLUMN_VISIBLE, 2);
    EXPECT_FALSE(CColumn(record).isVisible());

    EXPECT_TRUE(paramtest::throwsWith<std::runtime_error>(
        [] { CColumn(std::make_shared<tlv::Record>(FILE_RECORD)); },
        "Invalid record type at CColumn::CColumn( tlv::RecordConstPtr columnRecord )"));

    CColumnManager m = standard();
    EXPECT_TRUE(paramtest::throwsWith<std::runtime_error>(
        [&] { m.deserialize(std::make_shared<tlv::Array>(FILE_ARRAY)); },
        "Invalid record type at CColumnManager::deserialize( tlv::ArrayConstPtr columnArray )"));
    // The tag of the array is checked before the list is touched, so the four columns are still
    // there.
    EXPECT_EQ(m.getColumns().size(), 4u);

    // A broken second record: the first column stays read.
    auto array = std::make_shared<tlv::Array>(COLUMN_ARRAY);
    array->push_back(CColumn("A", "A").serialize());
    auto broken = std::make_shared<tlv::Record>(COLUMN_RECORD);
    // The record gets a visibility but no names, so reading it fails in the middle of the array.
    // By then the old columns are gone and "A" has been added.
    broken->setUnsigned32(COLUMN_VISIBLE, 1);
    array->push_back(broken);
    EXPECT_THROW(m.deserialize(array), tlv::Error);
    ASSERT_EQ(m.getColumns().size(), 1u);
    EXPECT_EQ(m.getColumns()[0].getName(), "A");
}

TEST_F(ColumnManager, OldStateRoundTripAndFixedNames) {
    const CColumnManager m = standard();
    CState state;
    m.getState(state, std::locale::classic(), 40, nullptr);
    // The text starts with the number of columns. Each column follows as length and display name,
    // length and international name, visibility and width: 2 ID 2 ID 1 50.
    EXPECT_TRUE(state.str().starts_with("4\t2\tID\t2\tID\t1\t50\t4\tName\t4\tName\t1\t200\t")) << state.str();
    CColumnManager back;
    back.setState(state, std::locale::classic(), 40, nullptr);
    expectSame(back.getColumns(), m.getColumns());

    // Fixed columns show their international name, whatever was stored.
    CColumnManager named;
    named.addColumn("Einheit", "unit", ColumnVisibility::Visible, ColumnWidth(3));
    named.addColumn("Werk", "FACTORY SETUP", ColumnVisibility::Visible, ColumnWidth(3));
    named.addColumn("Wert", "Setup 1", ColumnVisibility::Visible, ColumnWidth(3));
    CState namedState;
    named.getState(namedState, std::locale::classic(), 40, nullptr);
    CColumnManager read;
    read.setState(namedState, std::locale::classic(), 40, nullptr);
    ASSERT_EQ(read.getColumns().size(), 3u);
    // "unit" and "FACTORY SETUP" are fixed columns and lose their stored display names on reading,
    // while "Setup 1" keeps "Wert".
    EXPECT_EQ(read.getColumns()[0].getName(), "unit");
    EXPECT_EQ(read.getColumns()[1].getName(), "FACTORY SETUP");
    EXPECT_EQ(read.getColumns()[2].getName(), "Wert");
}

TEST_F(ColumnManager, OldStateCountsThatGiveNoColumns) {
    // Zero, negative, missing, and a huge count with no column data behind it: each must end
    // without an exception and leave the list empty, although it held four columns before.
    for (const char* text : {"0\t", "-3\t", "", "2000000000\t"}) {
        CColumnManager m = standard();
        CState state{std::string(text)};
        m.setState(state, std::locale::classic(), 40, nullptr);
        EXPECT_TRUE(m.getColumns().empty()) << text;
    }
}

TEST_F(ColumnManager, RenameColumnsSkipsMissingColumns) {
    CColumnManager m = standard();
    // The key n stands for the column with the international name "Setup n". Only 1 and 2 exist in
    // the standard list; 3, 4 and 5 must be passed over, whether their text is filled or empty.
    const std::map<int, CEnumeratedString> names{
        {1, CEnumeratedString(std::string("Fast"))},
        {2, CEnumeratedString(std::string("Slow"))},
        {3, CEnumeratedString(std::string("Nowhere"))},  // no "Setup 3" column
        {4, CEnumeratedString()},
        {5, CEnumeratedString(std::string(""))},
    };
    m.renameColumns(names);
    // Only the display name changes; the column is still found under its international name.
    EXPECT_EQ(m.getColumnName("Setup 1"), "Fast");
    EXPECT_EQ(m.getColumnName("Setup 2"), "Slow");
    EXPECT_EQ(m.getColumnName("ID"), "ID");
}
