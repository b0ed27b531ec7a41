#include "common/ProjectFileTags.h"

#include <array>

namespace projectfile {

namespace {

struct TagName {
    tlv::Tag tag;
    const char* name;
};

#define KV_TAG_ENTRY(name, kind, id) TagName{name, #name},
// Constant-initialised: ready before any dynamic initialiser runs.
constexpr std::array nameTable{KV_PROJECT_FILE_TAGS(KV_TAG_ENTRY)};
#undef KV_TAG_ENTRY

}  // namespace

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

}  // namespace projectfile
