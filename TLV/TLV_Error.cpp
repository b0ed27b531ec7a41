/*
 * Builds and throws the library's exceptions. The raise macros come in here with the raising file
 * and line; raise throws a plain Error, while raiseAbout throws an ElementError that also carries
 * the tag.
 */
#include "TLV/TLV_Error.h"
#include "TLV/TLV_ElementError.h"

namespace tlv {

Error::Error(const std::string& message, std::int32_t code, const std::string& location)
    : std::runtime_error(message), m_code(code), m_location(location) {}

ElementError::ElementError(const std::string& message, std::int32_t code, const std::string& location, Tag tag)
    : Error(message, code, location), m_tag(tag) {}

namespace {

// Function "tlv::Record::at" with message "Did not find." gives "tlv::Record::at: Did not find.".
std::string whatOf(const char* function, const char* message) { return std::string(function) + ": " + message; }

std::string locationOf(const char* file, int line) { return std::string(file) + '(' + std::to_string(line) + ')'; }

}  // namespace

void raise(std::int32_t code, const char* function, const char* message, const char* file, int line) {
    throw Error(whatOf(function, message), code, locationOf(file, line));
}

void raiseAbout(Tag tag, std::int32_t code, const char* function, const char* message, const char* file, int line) {
    throw ElementError(whatOf(function, message), code, locationOf(file, line), tag);
}

}  // namespace tlv
