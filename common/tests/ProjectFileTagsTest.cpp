/*
 * Pins down the table of project file tags: the numeric values, the names and the order. A tag
 * holds its type in the top byte and its id below, and one id may serve two types, so lookups are
 * checked with both parts. Several tests walk the list that getAllTags fills; one expands the tag
 * macro instead, and both ways must arrive at the same total, 214.
 */
#include "common/ProjectFileTags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace projectfile;

// Filled by a dynamic initialiser of this translation unit: the vocabulary must
// already be usable then, whatever order the linker put the objects in.
const std::string nameSeenBeforeMain = getTagName(PARAMETER_RECORD);
const std::uint32_t tagSeenBeforeMain = TIME_READ_RECORD.value();

// The constants are compile-time values.
static_assert(PROJECT_DOCUMENT.value() == 0x01000001u);
// Type 0x07 in the top byte and id 0xd4 = 212 below it, the highest id in the table.
static_assert(PUD_FILE_NAME.value() == 0x070000d4u);

std::vector<tlv::Tag> allTags() {
    std::vector<tlv::Tag> tags;
    getAllTags(tags);
    return tags;
}

TEST(ProjectFileTags, UsableFromStaticInitialisers) {
    EXPECT_EQ(nameSeenBeforeMain, "PARAMETER_RECORD");
    EXPECT_EQ(tagSeenBeforeMain, 0x020000abu);
}

TEST(ProjectFileTags, CountOfEachKind) {
    // The counts add up to 214; comparing whole maps also catches a kind that is not listed here.
    const std::map<std::uint32_t, int> expected{
        {tlv::type::Document, 1},    {tlv::type::Record, 36},     {tlv::type::Array, 24},
        {tlv::type::Signed32, 21},   {tlv::type::Unsigned32, 55}, {tlv::type::Unsigned16, 8},
        {tlv::type::WString, 56},    {tlv::type::Binary, 4},      {tlv::type::Double, 9},
    };
    std::map<std::uint32_t, int> counted;
    for (tlv::Tag tag : allTags()) {
        ++counted[tag.type()];
    }
    EXPECT_EQ(counted, expected);
}

TEST(ProjectFileTags, ConstantsHaveTheirValues) {
    // Three ids appear here with two types each: 0x2e, 0x44 and 0x91.
    const std::pair<tlv::Tag, std::uint32_t> cases[] = {
        {PROJECT_DOCUMENT, 0x01000001u},         {PROJECT_PASSWORD, 0x07000003u},
        {PARAMETER_DATA_TYPE, 0x0500002eu},      {PARAMETER_ID_RECORD, 0x0200002eu},
        {FILE_LINK_RECORD, 0x02000044u},         {FILE_LINK, 0x07000044u},
        {DEVICE_BASE_SERIES, 0x07000091u},       {DEVICE_REGIONAL_SETTINGS, 0x05000091u},
        {PARAMETER_DOUBLE_VALUE, 0x0a000039u},   {SENSORLESS_DATA, 0x0800006au},
        {YEAR, 0x0b000055u},                     {MILLISECOND, 0x0b00005bu},
        {DEVICE_HISTORY, 0x030000a4u},           {DEVICE_HISTORY_DATETIME, 0x070000a6u},
        {TIME_READ_RECORD, 0x020000abu},         {SCOPE_FOLDER_PERSISTENT_STORAGE_ENABLED, 0x0b0000d3u},
        {PUD_FILE_NAME, 0x070000d4u},
    };
    for (const auto& [tag, value] : cases) {
        EXPECT_EQ(tag.value(), value) << getTagName(tag);
    }
}

TEST(ProjectFileTags, EveryConstantIsNamedAfterItself) {
    int count = 0;
// Expanded once for each entry of the tag list; #name turns the constant's identifier into the
// text its lookup must return.
#define KV_CHECK_NAME(name, kind, id)                  \
    ASSERT_NE(getTagName(name), nullptr) << #name;     \
    EXPECT_STREQ(getTagName(name), #name);             \
    ++count;
    KV_PROJECT_FILE_TAGS(KV_CHECK_NAME)
#undef KV_CHECK_NAME
    EXPECT_EQ(count, 214);
}

TEST(ProjectFileTags, TableIsOrderedByIdAndHasNoDuplicates) {
    const std::vector<tlv::Tag> tags = allTags();
    std::set<std::uint32_t> values;
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        values.insert(tags[i].value());
        ids.insert(tags[i].id());
        if (i > 0) {
            // Equal neighbours are allowed, since two tags may share an id.
            EXPECT_LE(tags[i - 1].id(), tags[i].id()) << getTagName(tags[i]);
        }
    }
    // Whole values are unique though ids are not: 214 tags over 211 ids leave three shared ones.
    EXPECT_EQ(values.size(), tags.size());
    // Ids 1 to 212, with 165 unused.
    EXPECT_EQ(ids.size(), 211u);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), 212u);
    EXPECT_EQ(ids.count(165u), 0u);
}

TEST(ProjectFileTags, NamesOfTagsSharingAnId) {
    EXPECT_STREQ(getTagName(tlv::Tag::fromValue(0x0200002eu)), "PARAMETER_ID_RECORD");
    EXPECT_STREQ(getTagName(tlv::Tag::fromValue(0x0500002eu)), "PARAMETER_DATA_TYPE");
    EXPECT_STREQ(getTagName(tlv::Tag::fromValue(0x07000044u)), "FILE_LINK");
    EXPECT_STREQ(getTagName(tlv::Tag::fromValue(0x05000091u)), "DEVICE_REGIONAL_SETTINGS");
}

TEST(ProjectFileTags, UnknownTagsHaveNoName) {
    EXPECT_EQ(getTagName(tlv::Tag()), nullptr);
    // Id 0x2d is 45, which the table uses with another type only, so the lookup has to compare the
    // type too.
    EXPECT_EQ(getTagName(tlv::Tag::fromValue(0x0300002du)), nullptr);
    // Tries each value of the type byte with the unused id 165.
    for (std::uint32_t type = 0; type <= 0xFF; ++type) {
        EXPECT_EQ(getTagName(tlv::Tag(type << 24, 165)), nullptr) << type;
    }
}

TEST(ProjectFileTags, GetAllTagsReplacesTheContent) {
    std::vector<tlv::Tag> tags{tlv::Tag::fromValue(0x12345678u), tlv::Tag()};
    getAllTags(tags);
    ASSERT_EQ(tags.size(), 214u);
    EXPECT_EQ(tags.front().value(), 0x01000001u);
    EXPECT_EQ(tags.back().value(), 0x070000d4u);
    // A second call still gives 214 rather than 428.
    getAllTags(tags);
    EXPECT_EQ(tags.size(), 214u);
}

}  // namespace
