#pragma once

#include <memory>
#include <string>
#include <vector>

#include "parameters/DriveRatings.h"

// Names of the parameter-database (PUD) files of the shared database
// installation. A base name is the file name without ".pud", upper-cased,
// in one of two forms (positions from 0):
// - short, 13 characters: voltage code (0-1) '_' power code (3-6) '_' 'V'
//   version (9-12), as "T4_P1K5_V0012";
// - long, 48 characters: power code (6-9), voltage code (10-11), a variant
//   field (12-38), '_' 'V' (39-40) and version (41-44).

// The name without a final ".pud" (any case), upper-cased.
std::string pudBaseName(const std::string& fileName);
// The codes of a base name of either form; any other base name throws
// "PUD filename in invalid format: '<base name>'".
std::string pudVoltageCode(const std::string& baseName);
std::string pudPowerCode(const std::string& baseName);

namespace driver_op_logic {

class PudFile {
public:
    explicit PudFile(const std::string& fileName);

    const std::string& fileName() const noexcept { return m_fileName; }
    std::string baseName() const { return pudBaseName(m_fileName); }
    const DriveRating& rating() const noexcept { return m_rating; }
    int version() const noexcept { return m_version; }
    bool isLongForm() const noexcept { return m_longForm; }
    // Long form whose variant field is all '='.
    bool isGeneric() const noexcept { return m_generic; }
    // Long form: characters 13 and 14; empty otherwise.
    const std::string& variantText() const noexcept { return m_variantText; }
    // Long form: characters 17 and 23; 0 otherwise.
    char variantChar17() const noexcept { return m_variantChars[0]; }
    char variantChar23() const noexcept { return m_variantChars[1]; }
    // Long form with 'D' at character 15.
    bool isDVariant() const noexcept { return m_dVariant; }

private:
    std::string m_fileName;
    DriveRating m_rating;
    int m_version = 0;
    bool m_longForm = false;
    bool m_generic = false;
    std::string m_variantText;
    char m_variantChars[2] = {0, 0};
    bool m_dVariant = false;
};

}  // namespace driver_op_logic

// a before b when a's base name is less, byte-wise.
bool comparePudFileNames(const std::shared_ptr<driver_op_logic::PudFile>& a,
                         const std::shared_ptr<driver_op_logic::PudFile>& b);

// The series' folder below the shared database folder of the common files,
// ending with '/'.
std::string pudFolder(const std::string& series);

// The PUD files of the series that fit the voltage and power codes (D
// variants left out), sorted by base name. The codes and the series compare
// in upper case; a file name of neither form fails the whole search with its
// parse error. A series that is not a plain folder name finds nothing.
std::vector<std::shared_ptr<driver_op_logic::PudFile>> findPudFiles(const std::string& voltageCode,
                                                                     const std::string& powerCode,
                                                                     const std::string& series);

// The best of those files: the highest version; at equal version the short
// form, then a generic long form. None throws PUDfileMissingException.
driver_op_logic::PudFile findPudFile(const std::string& voltageCode, const std::string& powerCode,
                                     const std::string& series);
