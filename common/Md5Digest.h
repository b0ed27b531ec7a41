#pragma once

#include <string>

// The MD5 digest of a text as 32 lower-case hexadecimal characters. The
// digest is taken over the text's Windows-1252 bytes (over its bytes as they
// are when it is not valid UTF-8), so it matches digests that other
// installations store. When the digest cannot be made, the result names the
// failing step instead.
class Cmd5Capi {
public:
    explicit Cmd5Capi(const std::string& text);
    virtual ~Cmd5Capi() = default;

    const std::string& result() const noexcept { return m_result; }
    operator const std::string&() const noexcept { return m_result; }

private:
    std::string m_result;
};
