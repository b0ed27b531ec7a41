#pragma once

#include <cstdint>
#include <string>

// A drive software version: two small numbers, written "06.28" or "0628".
class CWellspringDriveVersion {
public:
    CWellspringDriveVersion(std::uint8_t major, std::uint8_t minor) : m_major(major), m_minor(minor) {}

    static bool isValid5CharNotation(const std::string& text);
    static bool isValid4CharNotation(const std::string& text);
    static CWellspringDriveVersion fromString5CharNotation(const std::string& text);
    static CWellspringDriveVersion fromString4CharNotation(const std::string& text);

    // "%02u.%02u" and "%02u%02u": the width is a minimum, so 100 prints in full.
    std::string toString5CharNotation() const;
    std::string toString4CharNotation() const;

    std::uint8_t major() const noexcept { return m_major; }
    std::uint8_t minor() const noexcept { return m_minor; }

    bool operator==(const CWellspringDriveVersion& other) const noexcept {
        return m_major == other.m_major && m_minor == other.m_minor;
    }
    bool operator!=(const CWellspringDriveVersion& other) const noexcept { return !(*this == other); }
    bool operator<(const CWellspringDriveVersion& other) const noexcept {
        return m_major != other.m_major ? m_major < other.m_major : m_minor < other.m_minor;
    }

private:
    std::uint8_t m_major;
    std::uint8_t m_minor;
};

// A series text that passed the validity rule: "KX 64", or six characters
// of the form [A-Z][A-Z-][A-Z-][0-9][0-9][0-9].
class CWellspringDriveSeries {
public:
    explicit CWellspringDriveSeries(const std::string& text);

    static bool isValid(const std::string& text);

    const std::string& text() const noexcept { return m_text; }

    // Byte order, as the series texts were always compared.
    bool operator==(const CWellspringDriveSeries& other) const noexcept { return m_text == other.m_text; }
    bool operator!=(const CWellspringDriveSeries& other) const noexcept { return !(*this == other); }
    bool operator<(const CWellspringDriveSeries& other) const noexcept { return m_text < other.m_text; }

private:
    std::string m_text;
};

// One drive software: series and version; the key of the drive databases.
class CWellspringDriveSoftware {
public:
    CWellspringDriveSoftware(const CWellspringDriveSeries& series, const CWellspringDriveVersion& version)
        : m_series(series), m_version(version) {}

    const CWellspringDriveSeries& series() const noexcept { return m_series; }
    const CWellspringDriveVersion& version() const noexcept { return m_version; }

    // "KX-807 06.28".
    std::string toString() const;

    bool operator==(const CWellspringDriveSoftware& other) const noexcept {
        return m_series == other.m_series && m_version == other.m_version;
    }
    bool operator!=(const CWellspringDriveSoftware& other) const noexcept { return !(*this == other); }
    bool operator<(const CWellspringDriveSoftware& other) const noexcept {
        if (m_series != other.m_series) {
            return m_series < other.m_series;
        }
        return m_version < other.m_version;
    }

private:
    CWellspringDriveSeries m_series;
    CWellspringDriveVersion m_version;
};

// "<series> <version>", both exactly as the persona descriptor holds them.
template <typename Descriptor>
std::string getSeriesAndVersionText(const Descriptor& descriptor) {
    return std::string(descriptor.getSeries()) + " " + std::string(descriptor.getVersion());
}
