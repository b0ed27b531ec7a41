#pragma once

#include "TLV/TLV_Error.h"
#include "TLV/TLV_Tag.h"

namespace tlv {

// An error about one element of a document, which it names by its tag: a
// reader can then tell a user which element is missing or too large.
class ElementError : public Error {
public:
    ElementError(const std::string& message, std::int32_t code, const std::string& location, Tag tag);

    Tag tag() const noexcept { return m_tag; }

private:
    Tag m_tag;
};

[[noreturn]] void raiseAbout(Tag tag, std::int32_t code, const char* function, const char* message, const char* file,
                             int line);

}  // namespace tlv

#define TLV_RAISE_ABOUT(tag, code, function, message) \
    ::tlv::raiseAbout((tag), (code), (function), (message), TLV_SOURCE_FILE, __LINE__)
