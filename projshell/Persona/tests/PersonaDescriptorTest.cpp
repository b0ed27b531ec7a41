/*
 * Checks persona descriptors: the table between voltage codes and texts, the option list a
 * descriptor carries, and the choice of a descriptor class by the family number in a stored
 * record. The option tests compare slots in list order, because setOption replaces an option in
 * the same slot while deserializeOptions appends without looking. The tests of the class choice go
 * through a project reader whose handler records events, so that a refusal can be checked for its
 * exception and for what was reported.
 */
#include <gtest/gtest.h>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "parameters/DriveRatings.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"
#include "projshell/Persona/tests/PersonaTestUtil.h"

using namespace personatest;
using namespace projectfile;

namespace {

// Keeps the order of the list and any slot that occurs twice; the tests depend on both.
std::vector<int> locations(const IPersonaDescriptor& descriptor) {
    std::vector<int> result;
    for (const auto& option : descriptor.getOptions()) {
        result.push_back(option.getLocation());
    }
    return result;
}

// The options go in through setOption, so a slot given twice would end up in the list once. The
// option for slot 4 is named Card 4.
CWellspringPersonaDescriptor withOptions(std::initializer_list<int> slots) {
    CWellspringPersonaDescriptor descriptor;
    for (int slot : slots) {
        descriptor.setOption(CDriveOption("Card " + std::to_string(slot), slot));
    }
    return descriptor;
}

}  // namespace

TEST(VoltageTable, CodesAndTextsBothWays) {
    EXPECT_EQ(voltageCodeFromText(L""), 0);
    EXPECT_EQ(voltageTextFromCode(0), L"");
    EXPECT_EQ(voltageTextFromCode(13), L"380-500V");
    EXPECT_EQ(voltageCodeFromText(L"220V-240V 1P"), 8);
    // The way there and back works only while no two codes share a text, so a duplicate added to
    // the table fails here.
    for (const auto& [code, text] : voltageNames()) {
        EXPECT_EQ(voltageCodeFromText(voltageTextFromCode(code)), code);
    }
    // Codes without an entry throw; they do not give the empty text, which belongs to code 0.
    for (int code : {15, 19, -1}) {
        EXPECT_TRUE(throwsWith<std::runtime_error>([&] { voltageTextFromCode(code); }, "Invalid voltage")) << code;
    }
    // Texts must match exactly: blanks around the dash, small letters or a leading blank are
    // refused.
    for (const wchar_t* text : {L"380V - 480V", L"380v-480v", L" 480V"}) {
        EXPECT_TRUE(throwsWith<std::runtime_error>([&] { voltageCodeFromText(text); }, "Invalid voltage"));
    }
}

TEST(PersonaDescriptorOptions, ReplacedOptionMovesToTheEnd) {
    auto descriptor = withOptions({3, 4, 5});
    descriptor.setOption(CDriveOption("DeviceNet", 4));
    EXPECT_EQ(locations(descriptor), (std::vector<int>{3, 5, 4}));
    EXPECT_EQ(descriptor.getOption(4).getName(), "DeviceNet");

    auto shorter = withOptions({3, 5});
    // Slot 4 is free here, so nothing is removed; the resulting order is the same as after the
    // replacement above.
    shorter.setOption(CDriveOption("DeviceNet", 4));
    EXPECT_EQ(locations(shorter), (std::vector<int>{3, 5, 4}));
}

TEST(PersonaDescriptorOptions, LookupsAndErrors) {
    CWellspringPersonaDescriptor empty;
    EXPECT_FALSE(empty.hasOption5());
    EXPECT_TRUE(throwsWith<std::range_error>(
        [&] { empty.getOption(5); },
        "Option not found at IPersonaDescriptor::getOption( OptionLocation optionLocation ) "));
    // The question is whether an option sits in slot 5, not how many there are: 3, 4 and 6 are
    // three options, none of them there.
    EXPECT_TRUE(withOptions({3, 5}).hasOption5());
    EXPECT_FALSE(withOptions({3, 4, 6}).hasOption5());
}

TEST(PersonaDescriptorOptions, ArraysAreAppended) {
    auto descriptor = withOptions({3});
    // An empty array adds nothing and, more to the point, does not clear the options already held.
    descriptor.deserializeOptions(std::make_shared<tlv::Array>(OPTION_ARRAY));
    EXPECT_EQ(locations(descriptor), (std::vector<int>{3}));

    const auto array = throughWire<tlv::Array>(*withOptions({4, 5}).serializeOptions());
    // Reading the same array twice doubles slots 4 and 5. A caller that wants to replace options
    // must start with a fresh descriptor.
    descriptor.deserializeOptions(array);
    descriptor.deserializeOptions(array);
    EXPECT_EQ(locations(descriptor), (std::vector<int>{3, 4, 5, 4, 5}));
    EXPECT_EQ(descriptor.getOption(4).getName(), "Card 4");

    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { descriptor.deserializeOptions(std::make_shared<tlv::Array>(DEVICE_ARRAY)); },
        "Invalid array at IPersonaDescriptor::deserializeOptions( tlv::ArrayConstPtr optionArray )"));
    // The tag of the array is checked before anything is added, so the list still has its five
    // entries.
    EXPECT_EQ(descriptor.getOptions().size(), 5u);

    // A bad element: the options before it stay.
    auto mixed = std::make_shared<tlv::Array>(OPTION_ARRAY);
    mixed->push_back(CDriveOption("Card 6", 6).serialize());
    // This record has a name and nothing else, so reading it as an option fails with tlv::Error.
    auto broken = std::make_shared<tlv::Record>(OPTION_RECORD);
    broken->setWString(OPTION_NAME, L"X");
    mixed->push_back(broken);
    EXPECT_THROW(descriptor.deserializeOptions(mixed), tlv::Error);
    EXPECT_EQ(locations(descriptor), (std::vector<int>{3, 4, 5, 4, 5, 6}));
}

class CreateDescriptor : public ::testing::Test {
protected:
    // Must stay declared before reader: members are initialized in the order of declaration, and
    // the reader is made with this handler.
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::unique_ptr<Reader> reader = emptyProjectReader(88, handler);

    PersonaDescriptorPtr create(tlv::RecordConstPtr record) {
        return IPersonaDescriptor::createDescriptor(*reader, std::move(record));
    }
};

TEST_F(CreateDescriptor, MakesTheKindOfTheFamily) {
    CWellspringPersonaDescriptor wellspring;
    wellspring.setSeries("KX-807");
    wellspring.setVersion("01.20");
    wellspring.setPower("1.50kW (P1K5)");
    wellspring.setVoltage("380-500V");
    EXPECT_NE(std::dynamic_pointer_cast<CWellspringPersonaDescriptor>(create(wellspring.serialize(88))), nullptr);

    COrrinDialogPersonaDescriptor orrin;
    orrin.setSeries("Orrin 7300");
    EXPECT_NE(std::dynamic_pointer_cast<COrrinDialogPersonaDescriptor>(create(orrin.serialize(88))), nullptr);

    // Tokens that are not set below stay empty.
    std::vector<std::string> tokens(14);
    tokens[CXMLPersonaDescriptor::D] = "KX-404";
    tokens[CXMLPersonaDescriptor::R] = "01.00";
    tokens[CXMLPersonaDescriptor::F] = "2";
    tokens[CXMLPersonaDescriptor::B] = "KX-404";
    tokens[CXMLPersonaDescriptor::M] = "Model";
    const auto xml = create(CXMLPersonaDescriptor(tokens).serialize(88));
    EXPECT_NE(std::dynamic_pointer_cast<CXMLPersonaDescriptor>(xml), nullptr);
    EXPECT_EQ(xml->getDeviceFamily(), 2);
    EXPECT_TRUE(handler->entries.empty());
}

TEST_F(CreateDescriptor, UnknownFamilyIsLoggedThenRefused) {
    // The families 1 to 3 have a descriptor class; 0 and 4 are the nearest numbers on either side.
    for (std::uint32_t family : {0u, 4u}) {
        handler->entries.clear();
        auto record = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
        record->setUnsigned32(DEVICE_FAMILY, family);
        EXPECT_TRUE(throwsWith<std::runtime_error>(
            [&] { create(record); }, "Invalid device family at IPersonaDescriptor::createDescriptor( tlv::RecordPtr )"));
        ASSERT_EQ(handler->entries.size(), 1u);
        EXPECT_EQ(handler->entries[0].event, Event::UnknownDeviceFamily);
        // The number is compared as well as the name, so moving an event within its enumeration
        // fails here.
        EXPECT_EQ(static_cast<int>(handler->entries[0].event), 16);
        EXPECT_EQ(handler->entries[0].level, Level::Error);
        // createDescriptor gets a reader and a record but no device number, so the report can name
        // no device.
        EXPECT_EQ(handler->entries[0].number, NoDevice);
    }
}

TEST_F(CreateDescriptor, OtherRecordsAreRefused) {
    EXPECT_TRUE(throwsWith<std::runtime_error>(
        [&] { create(std::make_shared<tlv::Record>(DEVICE_RECORD)); },
        "Invalid record at IPersonaDescriptor::createDescriptor( tlv::RecordConstPtr )"));
    ASSERT_EQ(handler->entries.size(), 1u);
    // A record with the wrong tag is reported as event 9, whereas an unknown family is event 16.
    EXPECT_EQ(static_cast<int>(handler->entries[0].event), 9);

    handler->entries.clear();
    // The tag is right but the family is missing. That comes out as tlv::Error from reading the
    // record, without an event.
    EXPECT_THROW(create(std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD)), tlv::Error);
    EXPECT_TRUE(handler->entries.empty());

    // Without a handler nothing is reported, the refusal stays.
    const auto quiet = emptyProjectReader(88, nullptr);
    auto record = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
    record->setUnsigned32(DEVICE_FAMILY, 0);
    EXPECT_THROW(IPersonaDescriptor::createDescriptor(*quiet, record), std::runtime_error);
}
