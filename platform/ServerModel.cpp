/*
 * Converts server texts between UTF-8 and UTF-16; fromUtf8 never yields null, even for empty
 * input.
 */
#include "platform/ServerModel.h"

namespace pdll {

Bstr Bstr::fromUtf8(std::string_view text) { return Bstr(utf8ToUtf16(text)); }

std::string Bstr::toUtf8() const { return utf16ToUtf8(m_text); }

}  // namespace pdll
