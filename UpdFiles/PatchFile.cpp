/*
 * Expands an update package, reads its entries one after another and stages each in a folder
 * chosen by its numeric type code. applyPatch joins expandPackage and unpackPatch; the latter
 * reads the header and then alternates readPatchFile and install, with one cursor running through
 * all reads. Codes of a drive series are found in a table, the others in the switch of install.
 * PUD files and parameter DLLs are first compared with the installed ones and skipped when those
 * are at least as new. Every write goes through writeFile, which holds it to the staging folder.
 */
#include "UpdFiles/PatchFile.h"

#include <array>
#include <string_view>

#include "UpdFiles/StringHelpers.h"
#include "common/Logger.h"
#include "platform/CaseFold.h"
#include "platform/Lzma.h"

namespace upd_files {

namespace {

constexpr std::string_view CompanyFolder = "Korvane Drives";

// Each drive series has three codes: shared file, PUD file, parameter DLL.
struct Family {
    const char* series;
    std::uint32_t shared;
    std::uint32_t pud;
    std::uint32_t dll;
    const char* dotForm;
};

// Each code stands in one row and in no case of the switch in install. The table is asked first,
// so a code entered in both places would never reach its case. dotForm is the middle of the ProgID
// and brings its own final dot.
constexpr std::array<Family, 14> Families{{
    {"KX-807", 1, 3, 5, "KX807."},
    {"KX-804", 2, 4, 6, "KX804."},
    {"UV-807", 10, 11, 12, "UV807."},
    {"GN-807", 14, 15, 16, "GN807."},
    {"KX-407", 17, 18, 19, "KX407."},
    {"KX-707", 40, 41, 42, "KX707."},
    {"WL-700", 43, 44, 45, "WL700."},
    {"QHV006", 46, 47, 48, "QHV006."},
    {"HZW707", 49, 50, 51, "HZW707."},
    {"WRE807", 52, 53, 54, "WRE807."},
    {"BWN407", 55, 56, 57, "BWN407."},
    {"QHV009", 60, 61, 62, "QHV009."},
    {"KX-408", 63, 64, 65, "KX-408."},
    {"WLZ700", 66, 67, 68, "WLZ700."},
}};

const Family* familyOf(std::uint32_t type) {
    for (const Family& f : Families) {
        if (type == f.shared || type == f.pud || type == f.dll) {
            return &f;
        }
    }
    return nullptr;
}

// The sum is formed in 64 bits: at cursor 10 a count of 4294967295 would wrap to 9 in 32 bits and
// pass. An end equal to the size is allowed, so a block may finish on the last byte.
void checkRead(const Bytes& bytes, std::uint32_t cursor, std::uint64_t count) {
    const std::uint64_t end = std::uint64_t{cursor} + count;
    if (end > bytes.size()) {
        throw ReadPastTheEnd(cursor, end, static_cast<std::uint32_t>(bytes.size()));
    }
}

// Also raised when the company folder is present but has too few folders below it.
[[noreturn]] void missingCompanyFolder() {
    KV::Log::failedAssumption<PatchFailed>("(pathFragment != thePath.end())");
}

// The components of directory after the company folder.
std::vector<std::string> belowCompanyFolder(const std::string& directory) {
    const std::vector<std::string> parts = pathComponents(directory);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The match is exact, case included, and the first one counts. A directory with a final
        // separator leaves a last component "." in the result.
        if (parts[i] == CompanyFolder) {
            return {parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end()};
        }
    }
    missingCompanyFolder();
}

bool hasCompanyFolder(const std::string& directory) {
    for (const std::string& part : pathComponents(directory)) {
        if (part == CompanyFolder) {
            return true;
        }
    }
    return false;
}

// root + the folders below the company folder + the file name. A path
// without the company folder lands in root itself.
std::string locatedTarget(const std::string& root, const BLData& bl) {
    std::string target = normaliseSeparators(root) + "/";
    bool below = false;
    for (const std::string& part : pathComponents(normaliseSeparators(bl.directory))) {
        if (below && part != "\\") {
            target += part + "/";
        }
        // Set after the test above, so the company folder itself is left out. With root "/t/s/",
        // directory "\Korvane Drives\Wellspring\KX-807\" and file "a.pud" the target is
        // "/t/s/Wellspring/KX-807/a.pud".
        below = below || part == CompanyFolder;
    }
    return target + bl.fileName;
}

// The text before the first 'V' of the upper-cased name; FileCreationFailed
// naming the entry when there is none.
std::string pudPrefix(const std::string& fileName, const std::string& entryName) {
    // "KxaV0461.pud" gives "KXA". The case change does no harm to the later lookup, which ignores
    // case.
    const std::string upper = platform::asciiToUpper(fileName);
    const std::size_t v = upper.find('V');
    if (v == std::string::npos) {
        throw FileCreationFailed(entryName);
    }
    return upper.substr(0, v);
}

// True when the installed PUD file in folder is at least as new.
bool installedPudIsCurrent(const std::string& folder, const std::string& prefix, const std::string& versionText) {
    const std::string installed = findInstalledPud(folder, prefix);
    if (installed.empty()) {
        return false;
    }
    // Skips the prefix and its 'V' and reads up to four characters: "KXAV0461.pud" with prefix
    // "KXA" gives "0461", thus 461, and a versionText of "461" is then not newer. The start is
    // within the name because findInstalledPud matches names that hold prefix, 'V' and ".pud".
    return leadingInt(std::string_view(installed).substr(prefix.size() + 1, 4)) >= leadingInt(versionText);
}

// True when the registered parameter DLL is at least as new.
bool installedDllIsCurrent(const std::string& progId, std::uint32_t revision) {
    const std::string dll = dllPathOfProgID(progId);
    // Without a registered DLL the installed revision counts as 0, so an entry of revision 1 or
    // higher is staged. The value is never negative, as revisionOfFileVersion admits no sign, so
    // the cast below keeps it.
    const int installed = dll.empty() ? 0 : revisionOfFileVersion(fileVersionOf(dll));
    return static_cast<std::uint32_t>(installed) >= revision;
}

std::string revisionName(std::uint32_t revision, const std::string& name) {
    // Written as the signed number, as the installed files are named.
    return "Revision " + std::to_string(static_cast<std::int32_t>(revision)) + " " + name;
}

std::string writeIntoFolder(const PatchFile& file, const Config& config, const std::string& folder) {
    // Callers pass root + "/...", although root already ends in a separator; the doubled one
    // disappears when createDirectories normalises the path.
    return writeFile(folder + "/" + file.name, config, file.data);
}

}  // namespace

ReadPastTheEnd::ReadPastTheEnd(std::uint32_t from, std::uint64_t to, std::uint32_t size)
    : PatchFailed("Tried to read the UPD file past-the-end. Tried to read from " + std::to_string(from) + " to " +
                  std::to_string(to) + ", but the file ends at " + std::to_string(size) + "."),
      m_from(from),
      m_to(to),
      m_size(size) {}

// Filled by readPatchFile for types 32 to 34, and install asks for it in just those cases. A
// PatchFile put together by hand with such a type must set blData_ itself.
const BLData& PatchFile::blData() const {
    KV::Log::assume<std::logic_error>(blData_.has_value(), "blData_");
    return *blData_;
}

std::uint32_t readUnsigned32(const Bytes& bytes, std::uint32_t& cursor) {
    checkRead(bytes, cursor, 4);
    const std::uint8_t* p = bytes.data() + cursor;
    cursor += 4;
    // Least significant byte first: 10 01 00 00 in hexadecimal is 272. Each byte is widened before
    // the shift, so a top byte of 0x80 or more does not run into the sign bit of an int.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::string readChars(const Bytes& bytes, std::uint32_t& cursor, std::uint32_t count) {
    // Checked before the string is built, so a huge count fails without allocating that much, and
    // the cursor stays where it was.
    checkRead(bytes, cursor, count);
    std::string text(reinterpret_cast<const char*>(bytes.data()) + cursor, count);
    cursor += count;
    return text;
}

Bytes readByteBlock(const Bytes& bytes, std::uint32_t& cursor, std::uint32_t count) {
    checkRead(bytes, cursor, count);
    Bytes block(bytes.begin() + cursor, bytes.begin() + cursor + count);
    cursor += count;
    return block;
}

std::string readString(const Bytes& bytes, std::uint32_t& cursor) {
    // When the text itself is cut short, the cursor already stands behind the length. A failed
    // read therefore can't be repeated from the same cursor.
    const std::uint32_t count = readUnsigned32(bytes, cursor);
    return readChars(bytes, cursor, count);
}

Bytes readBytes(const Bytes& bytes, std::uint32_t& cursor) {
    const std::uint32_t count = readUnsigned32(bytes, cursor);
    return readByteBlock(bytes, cursor, count);
}

// Reads the fields in stream order: name, revision, version text, type code, the extra string of
// types 32 to 34, then data. On failure the cursor stays inside the entry and the exception passes
// on unchanged after the log line.
PatchFile readPatchFile(const Bytes& bytes, std::uint32_t& cursor) {
    try {
        PatchFile file;
        file.name = readString(bytes, cursor);
        file.revision = readUnsigned32(bytes, cursor);
        file.versionText = readString(bytes, cursor);
        file.fileType = readUnsigned32(bytes, cursor);
        if (file.fileType >= 32 && file.fileType <= 34) {
            // The value is dropped but the read must stay: without it the length of this string
            // would be taken for the length of the data.
            readString(bytes, cursor);  // the writer's own, not needed here
            const PathParts parts = splitPath(file.name);
            // The drive is left out. For type 34 the base name is replaced and the extension kept:
            // "C:\Korvane Drives\Wellspring\KX-807\par.dll" gives the file name "ParamDLL.dll" and
            // the directory "\Korvane Drives\Wellspring\KX-807\".
            file.blData_ = BLData{file.fileType == 34 ? "ParamDLL" + parts.extension : parts.name + parts.extension,
                                  parts.directory};
        }
        file.data = readBytes(bytes, cursor);
        return file;
    } catch (...) {
        KV_LOG(KV::Log::INF) << "...";
        throw;
    }
}

std::string guessProgIDfromPath(const std::string& versionText, const std::string& directory) {
    const std::vector<std::string> below = belowCompanyFolder(directory);
    if (below.size() < 2) {
        missingCompanyFolder();
    }
    // Version text "04.61" and directory "\Korvane Drives\Wellspring\KX-807\" give
    // "ParameterDLL.KX807.0461".
    return "ParameterDLL." + removeChars(below[1], "- ") + "." + removeChars(versionText, ".");
}

// Paths are formed by appending to root, which must end in a separator. Shared files and DLLs of a
// series go into a folder per version, its PUD files directly into the series folder.
std::string PatchFile::install(const Config& config, const std::string& root) const {
    const std::string wellspring = root + "Wellspring/";
    if (const Family* family = familyOf(fileType)) {
        const std::string series = family->series;
        if (fileType == family->shared) {
            return writeFile(wellspring + series + "/" + versionText + "/" + name, config, data);
        }
        if (fileType == family->pud) {
            const std::string prefix = pudPrefix(name, name);
            const std::string installed =
                config.commonFilesDirectory + "/" + std::string(CompanyFolder) + "/Wellspring/" + series;
            if (installedPudIsCurrent(installed, prefix, versionText)) {
                return {};
            }
            return writeFile(wellspring + series + "/" + name, config, data);
        }
        // familyOf matched one of three codes and two are ruled out, so this is the parameter DLL.
        const std::string progId = "ParameterDLL." + std::string(family->dotForm) + removeChars(versionText, ".");
        if (installedDllIsCurrent(progId, revision)) {
            return {};
        }
        return writeFile(wellspring + series + "/" + versionText + "/" + revisionName(revision, name), config, data);
    }
    switch (fileType) {
        case 7:
        case 8: return writeFile(root + name, config, data);
        case 9: return writeIntoFolder(*this, config, root + "/ORRINDLLS");
        case 13: return writeIntoFolder(*this, config, root + "/Converter");
        case 20: return writeIntoFolder(*this, config, root + "/ToolConf");
        case 21: {
            if (installedDllIsCurrent("ParameterDLL.KX64." + removeChars(versionText, "."), revision)) {
                return {};
            }
            return writeFile(root + "XMLDB/KX-64/" + versionText + "/" + revisionName(revision, name), config, data);
        }
        case 22:
        case 23: return writeFile(root + "XMLDB/KX-64/" + name, config, data);
        case 58:
        case 59: return writeFile(root + "XMLDB/RTV600/" + name, config, data);
        case 72: return writeFile(root + "Wellspring/PLX804/" + name, config, data);
        case 32: return writeFile(locatedTarget(root, blData()), config, data);
        case 33: {
            const BLData& bl = blData();
            const std::string prefix = pudPrefix(bl.fileName, name);
            // locatedTarget would put a path without the company folder into root. Type 32 accepts
            // that; type 33 refuses it here, and type 34 through guessProgIDfromPath.
            if (!hasCompanyFolder(bl.directory)) {
                missingCompanyFolder();
            }
            std::string installed = config.commonFilesDirectory + "/" + std::string(CompanyFolder);
            for (const std::string& part : belowCompanyFolder(bl.directory)) {
                // The directory keeps its final separator, which pathComponents turns into a last
                // ".".
                if (part != ".") {
                    installed += "/" + part;
                }
            }
            if (installedPudIsCurrent(installed, prefix, versionText)) {
                return {};
            }
            return writeFile(locatedTarget(root, bl), config, data);
        }
        case 34: {
            const BLData& bl = blData();
            if (installedDllIsCurrent(guessProgIDfromPath(versionText, bl.directory), revision)) {
                return {};
            }
            return writeFile(locatedTarget(root, bl), config, data);
        }
        default:
            // Not an error: the entry has been read completely, so the cursor stands at the next
            // one and the loop in unpackPatch goes on.
            KV_LOG(KV::Log::WAR) << "A PatchFile " << name << " with an not-supported file type " << fileType;
            return {};
    }
}

std::string unpackPatch(const Config& config, const Bytes& bytes) {
    const std::string root = getDirectoryOf(config.tempDirectory);
    // Without its final separator (or without any staging folder) the root
    // lies outside it: make no folders there.
    if (!config.tempDirectory.empty() && root.compare(0, config.tempDirectory.size(), config.tempDirectory) == 0) {
        createFolderSkeleton(root);
    }
    std::uint32_t cursor = 0;
    const std::string header = readString(bytes, cursor);
    // Runs while at least two bytes remain; a single byte left at the end is ignored. An entry
    // takes at least 20 bytes, five fields of four, so each pass moves forward.
    while (std::uint64_t{cursor} + 1 < bytes.size()) {
        readPatchFile(bytes, cursor).install(config, root);
    }
    return header;
}

Bytes expandPackage(const Bytes& compressed) {
    Bytes plain;
    KV::Log::assume<PatchFailed>(seven_zip::uncompress(compressed, plain), "seven_zip::uncompress(compressed, plain)");
    return plain;
}

std::string applyPatch(const Config& config, const Bytes& compressed) {
    // The whole stream is expanded before the first file is staged, so a package that fails to
    // expand leaves no files behind.
    return unpackPatch(config, expandPackage(compressed));
}

}  // namespace upd_files
