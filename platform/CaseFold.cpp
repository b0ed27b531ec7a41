/*
 * Compares and matches UTF-8 text without regard to case, using a fixed upper-case table instead
 * of the locale. Full comparison and wildcard matching widen both sides, fold them through
 * upperCaseOf and then compare wide characters. The ascii functions work on the bytes directly.
 * Folding maps one character to one, so lengths never change.
 */
#include "platform/CaseFold.h"

#include <algorithm>

#include "platform/Utf.h"

namespace platform {

wchar_t upperCaseOf(wchar_t c) noexcept {
    if (c >= L'a' && c <= L'z') {
        return static_cast<wchar_t>(c - 0x20);
    }
    if (c < 0xE0) {
        return c == 0xB5 ? wchar_t(0x39C) : c;
    }
    if (c <= 0xFE) {
        return c == 0xF7 ? c : static_cast<wchar_t>(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    // Latin Extended-A: upper case at the even code point, with three runs
    // where the pairs start at an odd one.
    if (c >= 0x100 && c <= 0x17F) {
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // Without this exit the parity rule would pair unrelated letters: 0x131 would become
        // 0x130, and 0x17F would become 0x17E.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) {
            return c;
        }
        // Here the capital is odd: 0x13A gives 0x139, while 0x139 stays.
        if (oddPairs) {
            return (c % 2 == 0) ? static_cast<wchar_t>(c - 1) : c;
        }
        return (c % 2 == 1) ? static_cast<wchar_t>(c - 1) : c;
    }
    // 0x3C2 (final sigma) is left out because 0x3A2 is no letter; it therefore stays different
    // from 0x3C3 when compared.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) {
        return static_cast<wchar_t>(c - 0x20);
    }
    if (c >= 0x430 && c <= 0x44F) {
        return static_cast<wchar_t>(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<wchar_t>(c - 0x50);
    }
    return c;
}

std::wstring toUpperCase(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out) {
        c = upperCaseOf(c);
    }
    return out;
}

std::string asciiToLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

std::string asciiToUpper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiUpper);
    return out;
}

bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    // Also keeps b[i] in range below.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return toUpperCase(utf8ToWide(a)) == toUpperCase(utf8ToWide(b));
}

namespace {

bool matchFrom(std::wstring_view name, std::wstring_view pattern) {
    // Iterative match with one back-track point for the last '*'.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starP = std::wstring_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            // Mismatch after a star: let the star take one more character and retry the pattern
            // behind it. For ABAC against *AC, A matches, B fails against C, and the retries from
            // B and then the second A succeed.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so an empty name fits "*" but not "?".
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

bool matchesWildcard(std::string_view name, std::string_view pattern) {
    const std::wstring n = toUpperCase(utf8ToWide(name));
    std::wstring p = toUpperCase(utf8ToWide(pattern));
    // Lets "*.*" match names without a dot too.
    if (p == L"*.*") {
        p = L"*";
    }
    return matchFrom(n, p);
}

}  // namespace platform
