/*
 * Splits and normalises paths and reads numbers out of version texts, without any shared state.
 * Paths are split in two ways: pathComponents keeps ".." and marks a leading or trailing
 * separator, while lexicalComponents resolves "." and ".." and serves normaliseLexically and
 * liesBelow. The first suits searching for a folder name, the second deciding where a path really
 * leads.
 */
#include "UpdFiles/StringHelpers.h"

#include <algorithm>
#include <climits>

#include "common/StringHelpers.h"

namespace upd_files {

namespace {
// "/a/./b/../c" gives "a" and "c". A leading separator leaves no trace, so callers test path[0]
// themselves. climbedOut stays set once ".." meets an empty list: "a/../../b" reports it although
// "b" remains.
std::vector<std::string> lexicalComponents(std::string_view path, bool& climbedOut) {
    std::vector<std::string> parts;
    climbedOut = false;
    std::string current;
    auto flush = [&] {
        if (current == "..") {
            if (parts.empty()) {
                climbedOut = true;
            } else {
                parts.pop_back();
            }
        } else if (!current.empty() && current != ".") {
            parts.push_back(current);
        }
        current.clear();
    };
    for (char c : path) {
        if (isSeparator(c)) {
            flush();
        } else {
            current.push_back(c);
        }
    }
    // The last component has no separator behind it to trigger this.
    flush();
    return parts;
}
}  // namespace

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string removeChars(std::string text, std::string_view chars) {
    std::erase_if(text, [&](char c) { return chars.find(c) != std::string_view::npos; });
    return text;
}

int leadingInt(std::string_view text) {
    const LeadingDecimal number = leadingDecimal(text);
    long long value = 0;
    for (char digit : number.digits) {
        // Clamped after each digit, so the next multiplication can't overflow long long:
        // "99999999999" gives 2147483647. Without digits the result is 0.
        value = std::min<long long>(value * 10 + (digit - '0'), INT_MAX);
    }
    return static_cast<int>(number.negative ? -value : value);
}

PathParts splitPath(std::string_view path) {
    PathParts parts;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    }
    std::size_t lastSep = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (isSeparator(path[i])) {
            lastSep = i;
        }
    }
    if (lastSep != std::string_view::npos) {
        parts.directory = std::string(path.substr(0, lastSep + 1));
        path.remove_prefix(lastSep + 1);
    }
    // Searched after the directory is cut off, so a dot in a folder name doesn't count:
    // "C:\a.b\file" has no extension. The last dot decides, and "x.tar.gz" splits into "x.tar" and
    // ".gz".
    const std::size_t dot = path.rfind('.');
    parts.name = std::string(path.substr(0, dot));
    if (dot != std::string_view::npos) {
        parts.extension = std::string(path.substr(dot));
    }
    return parts;
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    if (!path.empty() && isSeparator(path[0])) {
        parts.emplace_back("\\");
        while (i < path.size() && isSeparator(path[i])) {
            ++i;
        }
    }
    std::string current;
    for (; i < path.size(); ++i) {
        if (isSeparator(path[i])) {
            if (!current.empty()) {
                parts.push_back(std::move(current));
                // A moved-from string has no specified content, so it must be emptied before
                // reuse.
                current.clear();
            }
        } else {
            current.push_back(path[i]);
        }
    }
    if (!current.empty()) {
        parts.push_back(std::move(current));
    } else if (path.size() > 1 && isSeparator(path.back())) {
        parts.emplace_back(".");
    }
    return parts;
}

std::string normaliseSeparators(std::string path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // The first separator of a run stays as written: "a\/b/" becomes "a\b". A lone "/" becomes
        // empty.
        if (isSeparator(c) && !out.empty() && isSeparator(out.back())) {
            continue;
        }
        out.push_back(c);
    }
    if (!out.empty() && isSeparator(out.back())) {
        out.pop_back();
    }
    return out;
}

std::string normaliseLexically(std::string_view path) {
    bool climbedOut = false;
    const std::vector<std::string> parts = lexicalComponents(path, climbedOut);
    if (climbedOut) {
        return {};
    }
    std::string out = !path.empty() && isSeparator(path[0]) ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i ? "/" : "") + parts[i];
    }
    return out;
}

bool liesBelow(std::string_view path, std::string_view folder) {
    if (path.empty() || folder.empty() || isSeparator(path[0]) != isSeparator(folder[0])) {
        return false;
    }
    bool pathOut = false;
    bool folderOut = false;
    const std::vector<std::string> p = lexicalComponents(path, pathOut);
    const std::vector<std::string> f = lexicalComponents(folder, folderOut);
    // An equal count would at best be the folder itself, which is not below it.
    if (pathOut || folderOut || p.size() <= f.size()) {
        return false;
    }
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Whole components are compared, so "/t/s2/f" is not below "/t/s", though its text begins
        // with it. Case matters.
        if (p[i] != f[i]) {
            return false;
        }
    }
    return true;
}

int revisionOfFileVersion(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789, ") != std::string_view::npos) {
        return 0;
    }
    const std::size_t comma = text.rfind(',');
    if (comma == std::string_view::npos) {
        return 0;
    }
    // "4, 61, 0, 12" gives 12; the blank after the comma is skipped as atoi does.
    return leadingInt(text.substr(comma + 1));
}

}  // namespace upd_files
