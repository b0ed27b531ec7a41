/*
 * Fills the error's fields and hands the message to std::runtime_error, so that what() returns it.
 */
#include "common/DeviceError.h"

namespace device {

Error::Error(const std::string& message, std::int32_t code, const std::string& id, const std::string& first,
             const std::string& second)
    : std::runtime_error(message), m_code(code), m_id(id), m_arguments{first, second} {}

Error::Error(const std::string& message, std::int32_t code, const std::string& id, const std::string& argument)
    : std::runtime_error(message), m_code(code), m_id(id), m_arguments{argument} {}

// With no code from the caller, code() gives 7 and arguments() stays empty.
Error::Error(const std::string& message, const std::string& id) : std::runtime_error(message), m_code(7), m_id(id) {}

}  // namespace device
