/*
 * Checks the drive descriptor's text setters, its writing to and reading from TLV records at
 * several file revisions, and its older tab-separated state text. Descriptors store their texts as
 * handles into static tables shared by all of them, and a handle depends on the order in which
 * texts arrive, so the fixture empties the tables around each test. full() gives a descriptor with
 * both options set, record() a minimal device record, and the tests pass these through one format
 * or the other and compare.
 */
#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;

namespace {

class OrrinDescriptor : public ::testing::Test {
protected:
    void SetUp() override { COrrinDialogPersonaDescriptor::resetTextTablesForTests(); }
    void TearDown() override { COrrinDialogPersonaDescriptor::resetTextTablesForTests(); }

    // The series already carries the type name that version 12 stands for, so writing doesn't
    // change it and round trips can be compared exactly. The blank before "Cascade" is deliberate:
    // the application option keeps it.
    static COrrinDialogPersonaDescriptor full() {
        COrrinDialogPersonaDescriptor d;
        d.setSeries("Orrin 6000 Flux");
        d.setVersion("12");
        d.setDriveType("OR6K-P1K5");
        d.setVoltage("380V-480V");
        d.setCommunicationOption("Profibus DP V1");
        d.setCommunicationOptionVersion("2.1");
        d.setApplicationOption(" Cascade");
        d.setApplicationOptionVersion("1.04");
        return d;
    }

    // Has no option array, so a descriptor read from it has no options. Voltage code 2 reads back
    // as "380V-480V".
    static tlv::RecordPtr record(const std::wstring& series, const std::wstring& version) {
        auto r = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
        r->setUnsigned32(DEVICE_FAMILY, 3);
        r->setWString(DEVICE_SERIES, series);
        r->setWString(DEVICE_SW_VERSION, version);
        r->setUnsigned32(DEVICE_VOLTAGE, 2);
        r->setWString(DEVICE_TYPE, L"T");
        return r;
    }
};

}  // namespace

TEST_F(OrrinDescriptor, TextsAreInterned) {
    // Building a descriptor first stores the empty text as handle 0, so the first series read
    // becomes 1. The second descriptor finds the same text and reuses its handle; a new series
    // gets 2.
    const COrrinDialogPersonaDescriptor a(record(L"Orrin 7300", L"1"));
    const COrrinDialogPersonaDescriptor b(record(L"Orrin 7300", L"2"));
    EXPECT_EQ(a.seriesHandle(), b.seriesHandle());
    EXPECT_EQ(a.seriesHandle(), 1u) << "the empty text of a new descriptor came first";
    const COrrinDialogPersonaDescriptor c(record(L"Orrin 7400", L"1"));
    EXPECT_EQ(c.seriesHandle(), 2u);
    EXPECT_EQ(a.getVersion(), "1");
    EXPECT_EQ(b.getVersion(), "2");
    EXPECT_EQ(a.getVoltage(), "380V-480V");

    const COrrinDialogPersonaDescriptor copy = c;
    EXPECT_EQ(copy.getSeries(), "Orrin 7400");
    EXPECT_EQ(COrrinDialogPersonaDescriptor().getSeries(), "");
}

TEST_F(OrrinDescriptor, OneLeadingBlankOfTheCommunicationOptionIsDropped) {
    COrrinDialogPersonaDescriptor d;
    d.setCommunicationOption(" Profibus DP V1");
    EXPECT_EQ(d.getCommunicationOption(), "Profibus DP V1");
    // Only one blank is removed, so two leave one behind. The application option further down
    // loses none.
    d.setCommunicationOption("  Profibus DP V1");
    EXPECT_EQ(d.getCommunicationOption(), " Profibus DP V1");
    d.setApplicationOption(" Cascade");
    EXPECT_EQ(d.getApplicationOption(), " Cascade");
}

TEST_F(OrrinDescriptor, SeriesIsWrittenAsTheTypeName) {
    // The version selects the type name: 3.12 gives Standard, 12 Flux, 20 Crane and 22 D-C. The
    // family name is matched without regard to case, and a 7300 is written as it stands.
    const std::tuple<const char*, const char*, const wchar_t*> cases[] = {
        {"Orrin 6000", "12", L"Orrin 6000 Flux"},   {"Orrin 6000", "3.12", L"Orrin 6000 Standard"},
        {"Orrin 6000", "22", L"Orrin 6000 D-C"},    {"orrin 6000", "20", L"Orrin 6000 Crane"},
        {"Orrin 7300", "12", L"Orrin 7300"},
    };
    for (const auto& [series, version, written] : cases) {
        COrrinDialogPersonaDescriptor d;
        d.setSeries(series);
        d.setVersion(version);
        const auto record = d.serialize(88);
        EXPECT_EQ(record->getWString(DEVICE_SERIES), written) << series << ' ' << version;
        // Reading a series that already has its type name must not append it a second time.
        EXPECT_EQ(COrrinDialogPersonaDescriptor(record).getSeries(), narrowString(written));
    }
    // The bare family name gains the type name on reading.
    EXPECT_EQ(COrrinDialogPersonaDescriptor(record(L"Orrin 6000", L"14")).getSeries(), "Orrin 6000 Winder");
}

TEST_F(OrrinDescriptor, RevisionGatesAndOptions) {
    COrrinDialogPersonaDescriptor d;
    d.setSeries("Orrin 7300");
    // Revision 80 still writes the regional settings, with value 0, and revision 81 no longer
    // does. Without options the array is left out altogether instead of being written empty.
    auto at80 = d.serialize(80);
    ASSERT_TRUE(at80->contains(DEVICE_REGIONAL_SETTINGS));
    EXPECT_EQ(at80->getUnsigned32(DEVICE_REGIONAL_SETTINGS), 0u);
    EXPECT_FALSE(d.serialize(81)->contains(DEVICE_REGIONAL_SETTINGS));
    EXPECT_FALSE(at80->contains(OPTION_ARRAY));
    EXPECT_FALSE(at80->contains(DEVICE_POWER));

    d.setApplicationOption("Cascade");
    d.setApplicationOptionVersion("1.0");
    auto options = d.serialize(88)->getSubArray(OPTION_ARRAY);
    ASSERT_EQ(options->size(), 1u);
    EXPECT_EQ(options->getRecord(0)->getUnsigned32(OPTION_SLOT), 1u);
    EXPECT_FALSE(options->getRecord(0)->contains(OPTION_HW_VERSION));

    // The application option uses slot 1 and the communication option slot 2, yet the array starts
    // with slot 2. A reader therefore has to go by the slot and not by the position.
    d.setCommunicationOption("Profibus");
    options = d.serialize(88)->getSubArray(OPTION_ARRAY);
    ASSERT_EQ(options->size(), 2u);
    EXPECT_EQ(options->getRecord(0)->getUnsigned32(OPTION_SLOT), 2u) << "the communication option comes first";
    EXPECT_EQ(options->getRecord(0)->getWString(OPTION_NAME), L"Profibus");
}

TEST_F(OrrinDescriptor, ReadingOptionsBySlot) {
    auto r = record(L"Orrin 7300", L"1");
    auto options = std::make_shared<tlv::Array>(OPTION_ARRAY);
    const auto add = [&](std::uint32_t slot, const std::wstring& name, const std::wstring& version) {
        auto o = std::make_shared<tlv::Record>(OPTION_RECORD);
        o->setUnsigned32(OPTION_SLOT, slot);
        o->setWString(OPTION_NAME, name);
        o->setWString(OPTION_SW_VERSION, version);
        options->push_back(o);
    };
    // Slot 3 belongs to neither option and is skipped. Slot 2 occurs twice, and the later entry
    // replaces both name and version of the earlier one.
    add(3, L"Ignored", L"9");
    add(2, L" Profibus", L"1");
    add(1, L"Cascade", L"2");
    add(2, L"DeviceNet", L"3");
    r->setArray(options);
    const COrrinDialogPersonaDescriptor d(r);
    EXPECT_EQ(d.getCommunicationOption(), "DeviceNet");
    EXPECT_EQ(d.getCommunicationOptionVersion(), "3");
    EXPECT_EQ(d.getApplicationOption(), "Cascade");
    EXPECT_EQ(d.getApplicationOptionVersion(), "2");

    // A record of another type is refused with an exception instead of being read as an empty
    // description.
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [] { COrrinDialogPersonaDescriptor(std::make_shared<tlv::Record>(DEVICE_RECORD)); },
        "Invalid record type at COrrinDialogPersonaDescriptor::deserialize( tlv::RecordConstPtr descriptionRecord )"));
}

TEST_F(OrrinDescriptor, OldStateText) {
    COrrinDialogPersonaDescriptor empty;
    empty.setDescriptorFlag(true);
    // The state starts with the descriptor flag and a 0, followed by eight texts, each as its
    // length, a tab, the text and a tab. An empty text is therefore a 0 and two tabs, and "Orrin
    // 6000 Flux" is preceded by 15.
    std::string expected = "1\t0\t";
    for (int i = 0; i < 8; ++i) {
        expected += "0\t\t";
    }
    EXPECT_EQ(stateOf(empty, 75), expected);

    const auto d = full();
    EXPECT_EQ(stateOf(d, 75),
              "0\t0\t15\tOrrin 6000 Flux\t9\tOR6K-P1K5\t9\t380V-480V\t2\t12\t14\tProfibus DP V1\t3\t2.1\t8\t Cascade\t4\t"
              "1.04\t");
    // Writing, reading and writing again must give the same text, and the flag has to survive in
    // both of its states.
    const auto read = fromState<COrrinDialogPersonaDescriptor>(stateOf(d, 75), 75);
    EXPECT_EQ(stateOf(read, 75), stateOf(d, 75));
    EXPECT_FALSE(read.getDescriptorFlag());
    EXPECT_TRUE(fromState<COrrinDialogPersonaDescriptor>(expected, 75).getDescriptorFlag());

    // No type name is derived from the old state.
    COrrinDialogPersonaDescriptor bare;
    bare.setSeries("Orrin 6000");
    bare.setVersion("12");
    EXPECT_EQ(fromState<COrrinDialogPersonaDescriptor>(stateOf(bare, 75), 75).getSeries(), "Orrin 6000");
}

TEST_F(OrrinDescriptor, WrittenReadWrittenIsTheSameAtEveryGate) {
    // 80 and 81 lie on the two sides of the change in the regional settings.
    for (int revision : {76, 80, 81, 88}) {
        const auto first = full().serialize(revision);
        const COrrinDialogPersonaDescriptor read(throughWire<tlv::Record>(*first));
        // Equal bytes alone would not reveal a text lost in both writings, so the state is also
        // compared with that of the original descriptor.
        EXPECT_EQ(hexOf(*read.serialize(revision)), hexOf(*first)) << revision;
        EXPECT_EQ(stateOf(read, 75), stateOf(full(), 75)) << revision;
    }
}
