#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The fourteen drive-info texts (D R W V P F B L O1 O2 O3 O4 DV M) exchanged
// with the parameter servers as "token=value;..." texts. Failures are thrown
// as C strings, which the callers that list drives let pass on.
struct SDriveInfo {
    static constexpr std::size_t TokenCount = 14;

    SDriveInfo();

    // The text at the token's position; an unknown token name throws
    // "Unknown prop Rq token name".
    std::string getToken(const std::string& tokenName) const;
    void setTokenAt(std::size_t position, const std::string& text);

    // Formats the non-empty texts as a drive-info text.
    std::string setDriveInfoString() const;
    // Replaces the list by the parse of a drive-info text.
    void setDriveInfoString(const std::string& text);
    // Replaces the list by the given texts; a shorter list is padded with
    // empty texts so that every token can be read.
    void setDriveInfoVector(const std::vector<std::string>& texts);

    std::vector<std::string> getVector() const { return m_texts; }

    // The "B" text; false when it is empty or the list is too short.
    bool getBaseDrive(std::string& out) const;

    // The token name at a position, "" outside 0..13.
    static const char* tokenName(std::size_t position);

private:
    std::vector<std::string> m_texts;
};
