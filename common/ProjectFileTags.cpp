/*
 * Names the tags of a project file and puts read errors into readable words. One macro list fills
 * the table that getTagName searches and getAllTags copies from; readErrorInWords builds its
 * phrases on tagInWords.
 */
#include "common/ProjectFileTags.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "TLV/TLV_ElementError.h"
#include "TLV/TLV_SimpleTypes.h"
#include "platform/Utf.h"

namespace projectfile {

namespace {

struct TagName {
    tlv::Tag tag;
    const char* name;
};

// The #name spells the tag's identifier as text, so a name cannot drift from its tag; kind and id
// go unused here.
#define KV_TAG_ENTRY(name, kind, id) TagName{name, #name},
// Constant-initialised: ready before any dynamic initialiser runs.
constexpr std::array nameTable{KV_PROJECT_FILE_TAGS(KV_TAG_ENTRY)};
#undef KV_TAG_ENTRY

}  // namespace

// Null for a tag not in the table, which callers must test for.
const char* getTagName(tlv::Tag tag) noexcept {
    for (const TagName& entry : nameTable) {
        if (entry.tag == tag) {
            return entry.name;
        }
    }
    return nullptr;
}

void getAllTags(std::vector<tlv::Tag>& tags) {
    tags.clear();
    tags.reserve(nameTable.size());
    for (const TagName& entry : nameTable) {
        tags.push_back(entry.tag);
    }
}

std::string tagInWords(tlv::Tag tag) {
    const char* name = getTagName(tag);
    if (name == nullptr) {
        char number[32];
        std::snprintf(number, sizeof number, "number 0x%08X", static_cast<unsigned>(tag.value()));
        return number;
    }
    std::string words;
    for (const char* c = name; *c != '\0'; ++c) {
        // tolower is undefined for negative values, hence the unsigned char. DEVICE_ARRAY would
        // become "device array".
        words += *c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    return "\"" + words + "\"";
}

std::string readErrorInWords(const std::exception& error) {
    if (const auto* element = dynamic_cast<const tlv::ElementError*>(&error)) {
        const std::string named = "the element " + tagInWords(element->tag());
        if (element->code() == tlv::code::Missing) {
            return named + " is missing";
        }
        // The limit quoted is that of wide strings, so other types fall through to the error's own
        // text.
        if (element->code() == tlv::code::TooLarge && element->tag().type() == tlv::type::WString) {
            return "the text of " + named + " is longer than the " + std::to_string(tlv::WString::MaxCodeUnits) +
                   " characters a project file holds";
        }
    }
    return platform::printable(error.what());
}

}  // namespace projectfile
