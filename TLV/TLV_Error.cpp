#include "TLV/TLV_Error.h"

namespace tlv {

Error::Error(const std::string& message, std::int32_t code, const std::string& location)
    : std::runtime_error(message), m_code(code), m_location(location) {}

void raise(std::int32_t code, const char* function, const char* message, const char* file, int line) {
    std::string what = function;
    what += ": ";
    what += message;
    std::string location = file;
    location += '(';
    location += std::to_string(line);
    location += ')';
    throw Error(what, code, location);
}

}  // namespace tlv
