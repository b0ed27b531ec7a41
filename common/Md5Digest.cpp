/*
 * Hashes the text in the constructor and leaves either the hex digest or an error text in
 * m_result, so a caller can tell them apart only by content.
 */
#include "common/Md5Digest.h"

#include <array>

#include "platform/CodePage.h"
#include "platform/Md5.h"
#include "platform/Utf.h"

Cmd5Capi::Cmd5Capi(const std::string& text) {
    // An e acute in valid UTF-8, C3 A9, is hashed as the single byte E9.
    const std::string bytes = platform::isValidUtf8(text) ? platform::utf8ToCp1252(text) : text;
    std::array<unsigned char, 16> digest{};
    switch (platform::md5(bytes.data(), bytes.size(), digest)) {
        case platform::Md5Status::Ok: break;
        case platform::Md5Status::ContextFailed: m_result = "Error acquiring context"; return;
        case platform::Md5Status::InitFailed: m_result = "Error creating hash"; return;
        case platform::Md5Status::UpdateFailed: m_result = "Error hashing data"; return;
        case platform::Md5Status::FinalFailed: m_result = "Error getting hash param"; return;
    }
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : digest) {
        m_result += hex[b >> 4];
        m_result += hex[b & 15];
    }
}
