/*
 * Reads the rating, version and variant out of database file names and finds the files in a
 * series' folder that fit a voltage and a power code. listFitting builds a PudFile from each name
 * found and filters them; findPudFiles sorts that list, while findPudFile picks one entry by
 * version and form. The PudFile constructor throws on a name it cannot parse, and nothing here
 * catches that, so one such name ends the search.
 */
#include "parameters/PudFiles.h"

#include <algorithm>
#include <stdexcept>

#include "ParameterDllWrapper/DLLExceptions.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/ProductProfile.h"
#include "parameters/TextNumbers.h"

namespace {

constexpr std::size_t ShortLength = 13;
// The version ends at position 44; the last three characters count towards the length but are not
// read here.
constexpr std::size_t LongLength = 48;

// Changes only a to z, so the result does not depend on the locale and other bytes stay as they
// are.
std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool hasShortForm(const std::string& base) {
    // The length test comes first so that the fixed positions after it exist.
    return base.size() == ShortLength && base[2] == '_' && base[7] == '_' && base[8] == 'V';
}

bool hasLongForm(const std::string& base) { return base.size() == LongLength && base[39] == '_' && base[40] == 'V'; }

// Only the length decides the form here. Separators are checked later, in the PudFile constructor,
// so a code may be cut from a name that is then rejected.
std::string codeAt(const std::string& base, std::size_t shortAt, std::size_t longAt, std::size_t length) {
    if (base.size() == ShortLength) {
        return base.substr(shortAt, length);
    }
    if (base.size() == LongLength) {
        return base.substr(longAt, length);
    }
    throw std::runtime_error("PUD filename in invalid format: '" + base + "'");
}

// A series names one folder below the database folder; texts from project
// files must not lead the search anywhere else.
bool isPlainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// The fitting files in the order the folder lists them.
std::vector<std::shared_ptr<driver_op_logic::PudFile>> listFitting(const std::string& voltageCode,
                                                                   const std::string& powerCode,
                                                                   const std::string& series) {
    const std::string voltage = upperAscii(voltageCode);
    const std::string power = upperAscii(powerCode);
    const std::string folder = upperAscii(series);
    std::vector<std::shared_ptr<driver_op_logic::PudFile>> files;
    if (!isPlainFolderName(folder)) {
        return files;
    }
    std::vector<std::string> names;
    // pudFolder ends with a slash, so the pattern can be appended directly.
    CFileHelper::findFiles(names, pudFolder(folder) + "*.pud");
    for (const std::string& name : names) {
        auto file = std::make_shared<driver_op_logic::PudFile>(name);
        // The power is compared after the parsed rating is turned back into a type code, not by
        // the characters in the file name. The requested codes were upper-cased above to match the
        // upper-cased base names.
        if (file->rating().voltage().typeCode == voltage && powerToTypeCode(file->rating().power()) == power &&
            !file->isDVariant()) {
            files.push_back(std::move(file));
        }
    }
    return files;
}

}  // namespace

std::string pudBaseName(const std::string& fileName) {
    std::string base = fileName;
    // The length test keeps the unsigned subtraction from wrapping on names shorter than four
    // characters.
    if (base.size() >= 4 && upperAscii(base.substr(base.size() - 4)) == ".PUD") {
        base.resize(base.size() - 4);
    }
    return upperAscii(base);
}

std::string pudVoltageCode(const std::string& baseName) { return codeAt(baseName, 0, 10, 2); }

std::string pudPowerCode(const std::string& baseName) { return codeAt(baseName, 3, 6, 4); }

namespace driver_op_logic {

// The rating is built before the body runs, so a base name of the wrong length already throws in
// codeAt. The format error at the end of the body is for names of the right length with wrong
// separators.
PudFile::PudFile(const std::string& fileName)
    : m_fileName(fileName),
      m_rating(pudPowerCode(pudBaseName(fileName)), pudVoltageCode(pudBaseName(fileName))) {
    const std::string base = pudBaseName(fileName);
    if (hasShortForm(base)) {
        // "T4_P1K5_V0012" gives version 12.
        m_version = parameters::plainDecimal(std::string_view(base).substr(9, 4));
    } else if (hasLongForm(base)) {
        m_version = parameters::plainDecimal(std::string_view(base).substr(41, 4));
        m_longForm = true;
        // The end is exclusive, so this tests positions 12 to 38. The variant characters read
        // below lie in that range, so a generic file has '=' in all of them and is never a D
        // variant.
        m_generic = std::all_of(base.begin() + 12, base.begin() + 39, [](char c) { return c == '='; });
        m_variantText = base.substr(13, 2);
        m_variantChars[0] = base[17];
        m_variantChars[1] = base[23];
        m_dVariant = base[15] == 'D';
    } else {
        throw std::runtime_error("PUD file format cannot be determined");
    }
    if (m_version < 0) {
        throw std::runtime_error("PUD file contains an invalid version number");
    }
}

}  // namespace driver_op_logic

bool comparePudFileNames(const std::shared_ptr<driver_op_logic::PudFile>& a,
                         const std::shared_ptr<driver_op_logic::PudFile>& b) {
    return a->baseName() < b->baseName();
}

std::string pudFolder(const std::string& series) {
    return GetCompanyCommonFilesDirectory() + "/" + GetProductProfile().sharedDatabaseFolder + "/" + series + "/";
}

std::vector<std::shared_ptr<driver_op_logic::PudFile>> findPudFiles(const std::string& voltageCode,
                                                                     const std::string& powerCode,
                                                                     const std::string& series) {
    auto files = listFitting(voltageCode, powerCode, series);
    // Names that differ only in case have equal base names; the stable sort keeps those in folder
    // order.
    std::stable_sort(files.begin(), files.end(), comparePudFileNames);
    return files;
}

driver_op_logic::PudFile findPudFile(const std::string& voltageCode, const std::string& powerCode,
                                     const std::string& series) {
    std::shared_ptr<driver_op_logic::PudFile> best;
    for (const auto& file : listFitting(voltageCode, powerCode, series)) {
        // The version decides before the form. At version 12 a generic long name replaces a
        // specific long one and a short name replaces both, but a long name with version 13 then
        // replaces the short one. Full ties keep the earlier file, so the folder order settles
        // them.
        const bool replaces =
            !best || file->version() > best->version() ||
            (file->version() == best->version() &&
             ((best->isLongForm() && !file->isLongForm()) ||
              (best->isLongForm() && file->isLongForm() && !best->isGeneric() && file->isGeneric())));
        if (replaces) {
            best = file;
        }
    }
    // A series that is not a plain folder name also ends here, because its list is empty.
    if (!best) {
        throw PUDfileMissingException("No PUD files found for given power, voltage and series");
    }
    // Returns a copy, so the result does not depend on the list, which is gone by now.
    return *best;
}
