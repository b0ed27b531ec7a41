#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace device {

// The drive-level error: a message, a code the catcher branches on, the key
// of a user-interface text and the values for that text's placeholders.
class Error : public std::runtime_error {
public:
    Error(const std::string& message, std::int32_t code, const std::string& id, const std::string& first,
          const std::string& second);
    Error(const std::string& message, std::int32_t code, const std::string& id, const std::string& argument);
    Error(const std::string& message, const std::string& id);

    std::int32_t code() const noexcept { return m_code; }
    const std::string& id() const noexcept { return m_id; }
    const std::vector<std::string>& arguments() const noexcept { return m_arguments; }

private:
    std::int32_t m_code;
    std::string m_id;
    std::vector<std::string> m_arguments;
};

}  // namespace device
