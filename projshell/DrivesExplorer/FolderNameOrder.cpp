/*
 * Compares folder names by the numbers they hold where both names have the same numeric form, and
 * as text otherwise. Dotted quads are tried first, then names with a semicolon, then the
 * case-insensitive text comparison that also serves as the fallback. The results are -1, 0 or 1,
 * and the pointer version turns them into a "less" test.
 */
#include "projshell/DrivesExplorer/FolderNameOrder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/CaseFold.h"
#include "projshell/DrivesExplorer/Folder.h"

namespace {

bool parseDottedQuad(const std::string& text, std::int32_t& packed) {
    // Four numbers joined by dots, as "%d.%d.%d.%d" reads them, but with
    // numbers out of range clamped instead of undefined.
    long n[4] = {0, 0, 0, 0};
    const char* at = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        n[i] = std::clamp(std::strtol(at, &end, 10), long{INT_MIN}, long{INT_MAX});
        if (end == at || (i < 3 && *end != '.')) {
            return false;
        }
        at = i < 3 ? end + 1 : end;
    }
    // Packed with wrap-around, then taken as signed: a first number of 128 or
    // more sorts before smaller ones.
    std::uint32_t value = 0;
    for (long part : n) {
        value = value * 256u + static_cast<std::uint32_t>(part);
    }
    packed = static_cast<std::int32_t>(value);
    return true;
}

int compareIgnoringCase(const std::string& a, const std::string& b) {
    const int result = platform::asciiToLower(a).compare(platform::asciiToLower(b));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

int compareFolderNames(const std::string& a, const std::string& b) {
    std::int32_t quadA = 0;
    std::int32_t quadB = 0;
    const bool isQuadA = parseDottedQuad(a, quadA);
    const bool isQuadB = parseDottedQuad(b, quadB);
    if (isQuadA && isQuadB) {
        return quadA < quadB ? -1 : (quadA > quadB ? 1 : 0);
    }
    const auto semiA = a.find(';');
    const auto semiB = b.find(';');
    if (!isQuadA && !isQuadB && semiA != std::string::npos && semiB != std::string::npos) {
        const std::string prefixA = a.substr(0, semiA);
        const std::string prefixB = b.substr(0, semiB);
        const long numberA = std::strtol(prefixA.c_str(), nullptr, 10);
        const long numberB = std::strtol(prefixB.c_str(), nullptr, 10);
        // strtol gives 0 for a prefix without a number, so 0 means "compare the prefixes as text".
        // With numbers, "2;x" comes before "10;a", and "5;a" equals "5;b" because the rest is
        // ignored.
        if (numberA != 0 && numberB != 0) {
            return numberA < numberB ? -1 : (numberA > numberB ? 1 : 0);
        }
        return compareIgnoringCase(prefixA, prefixB);
    }
    return compareIgnoringCase(a, b);
}

bool lessFolderName(const IFolder* a, const IFolder* b) {
    // Tested first because both pointers are followed below.
    if (a == nullptr || b == nullptr) {
        return false;
    }
    return compareFolderNames(a->getName(), b->getName()) < 0;
}
