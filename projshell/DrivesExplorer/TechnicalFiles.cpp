// The drives' technical files that an old project file carries: the DLLs,
// language files and PUD file of each drive's database and the
// version-mapping lines, packed into one compressed update package.

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <list>
#include <new>
#include <typeinfo>

#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "platform/CaseFold.h"
#include "platform/Lzma.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/WorkFiles.h"
#include "projshell/Persona/Persona.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringDriveDatabase.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace {

constexpr const char* PackageHeader = "filesfromcustomer";
constexpr const char* CannotStoreMessage = "IDS_CANNOT_STORE_INTO_PROJECT_RELATED_TECHNICAL_FILES, MB_OK";
constexpr const char* CannotCreateMessage = "IDS_COULD_NOT_CREATE_FILE, MB_OK | MB_ICONEXCLAMATION, 0";
// Must equal the series of a row in TechnicalFileTypes: PUD files whose own series has no row take
// that row's PUD code, 33. Without the row the lookup would give 0.
constexpr const char* PudSeriesOutsideTable = "DazodAvavuRivod";
constexpr std::uint32_t MappingFileType = 7;

// The file type numbers the package uses for one series, one for each kind of file. No row uses 0,
// which getTechnicalFileType returns for "no code".
struct SeriesCodes {
    const char* series;
    std::uint32_t lng;
    std::uint32_t pud;
    std::uint32_t dll;
};

// The stated size must equal the number of rows: a row too few would leave a null series, which
// the lookup compares with a std::string. Packing looks up a PUD file by the first six characters
// of its name, so only a series of exactly six characters can be recognised there.
constexpr std::array<SeriesCodes, 14> TechnicalFileTypes{{
    {"KX-807", 1, 3, 5},
    {"KX-804", 2, 4, 6},
    {"UV-807", 10, 11, 12},
    {"GN-807", 14, 15, 16},
    {"KX-407", 17, 18, 19},
    {"DazodAvavuRivod", 32, 33, 34},
    {"KX-707", 40, 41, 42},
    {"WL-700", 43, 44, 45},
    {"QHV006", 46, 47, 48},
    {"HZW707", 49, 50, 51},
    {"WRE807", 52, 53, 54},
    {"BWN407", 55, 56, 57},
    {"QHV009", 60, 61, 62},
    {"KX-408", 63, 64, 65},
}};

// Upper case is required, because the found names are converted to upper case before the
// comparison.
const std::array<const char*, 6> TakenLanguageFiles{"ENGLISH.LNG", "GERMAN.LNG",  "FRENCH.LNG",
                                                    "DANISH.LNG",  "SPANISH.LNG", "ITALIAN.LNG"};

int documentRevision() {
    const IDocumentContext* context = documentContext();
    // storeTechnicalFiles returns before this call when there is no document, so there the
    // fallback of 88 is not reached.
    return context != nullptr ? context->getRevision() : 88;
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isDirectory(const std::string& path) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception, as in isFile below.
    return std::filesystem::is_directory(path, error);
}

bool isFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A drive chosen to give its files, with what identifies its files.
struct GatheredDrive {
    // Not owned; it refers to the descriptor of the drive's persona, so the drive must outlive
    // this entry.
    const CWellspringPersonaDescriptor* descriptor;
    DriveDatabaseRecord record;
    std::string pudFileName;

    // The descriptor is not part of the key. Two drives with equal keys may therefore differ in
    // descriptor version, and the one that is kept decides the database version text and the
    // mapping line.
    bool sameKey(const GatheredDrive& other) const {
        return record.baseDrive == other.record.baseDrive && record.database == other.record.database &&
               record.languageFiles == other.record.languageFiles && pudFileName == other.pudFileName &&
               record.series == other.record.series && record.software == other.record.software;
    }
};

}  // namespace

// The series must match exactly, while the extension may be in either case and includes its dot:
// "KX-807" with ".lng" gives 1. An unknown series or extension gives 0.
std::uint32_t getTechnicalFileType(const std::string& series, const std::string& extension) {
    const std::string upper = platform::asciiToUpper(extension);
    for (const SeriesCodes& codes : TechnicalFileTypes) {
        if (series != codes.series) {
            continue;
        }
        if (upper == ".LNG") {
            return codes.lng;
        }
        if (upper == ".PUD") {
            return codes.pud;
        }
        if (upper == ".DLL") {
            return codes.dll;
        }
        return 0;
    }
    return 0;
}

void writeUpdUnsigned32(std::vector<std::uint8_t>& buffer, std::uint32_t value) {
    // Lowest byte first, whatever the machine's byte order: 0x12345678 is written as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
        buffer.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The length counts bytes and no terminator follows, so "ab" takes six bytes: 02 00 00 00 61 62.
void writeUpdString(std::vector<std::uint8_t>& buffer, const std::string& text) {
    writeUpdUnsigned32(buffer, static_cast<std::uint32_t>(text.size()));
    buffer.insert(buffer.end(), text.begin(), text.end());
}

void writeUpdBytes(std::vector<std::uint8_t>& buffer, const std::vector<std::uint8_t>& bytes) {
    writeUpdUnsigned32(buffer, static_cast<std::uint32_t>(bytes.size()));
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void CFolderTree::addMappingEntry(const DriveDatabaseRecord& record) {
    DriveDatabaseRecord copy = record;
    // Cleared before storing, so records that differ only in their PUD files count as the same
    // mapping entry.
    copy.pudFiles.clear();
    for (const auto& entry : m_mappingEntries) {
        if (entry.series == copy.series && entry.software == copy.software && entry.database == copy.database &&
            entry.baseDrive == copy.baseDrive && entry.languageFiles == copy.languageFiles) {
            return;
        }
    }
    m_mappingEntries.push_back(copy);
}

void CFolderTree::addTechnicalFile(const std::string& sourcePath, const std::string& secondText, std::uint32_t version,
                                   const std::string& text, std::uint32_t fileType) {
    m_technicalFiles.push_back({sourcePath, secondText, version, text, fileType, std::nullopt});
}

// True only the first time a pair is seen since the list was cleared, so drives that share a
// folder add its files once. The kind belongs to the key because the DLL and language folders can
// be the same path; with the path alone, the second search would be skipped.
bool CFolderTree::markSearched(const std::string& kind, const std::string& folder) {
    const auto pair = std::make_pair(kind, folder);
    if (std::find(m_searchedFolders.begin(), m_searchedFolders.end(), pair) != m_searchedFolders.end()) {
        return false;
    }
    m_searchedFolders.push_back(pair);
    return true;
}

bool CFolderTree::writeVersionMappingFile() {
    try {
        std::string text;
        for (const auto& entry : m_mappingEntries) {
            text += CWellspringDriveMapping::toKeyString(entry);
        }
        // No mapping entries is a success: the package then simply has no mapping file.
        if (text.empty()) {
            return true;
        }
        addTechnicalFile(GetProductProfile().versionMappingFile, std::string(), 1, "1", MappingFileType);
        // The entry has its contents in memory, and its source path serves only as a name.
        // Contents must be set here, or packing would try to open a file of that name.
        m_technicalFiles.back().contents.emplace(text.begin(), text.end());
        return true;
    } catch (...) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        return false;
    }
}

// Works in four steps: choose the drives, drop repeated keys, list the files each remaining drive
// needs, then pack and compress the list. Files are only listed at first and read during packing.
// A missing language folder or an unreadable file costs just those files, not the package.
bool CFolderTree::storeTechnicalFiles(std::vector<std::uint8_t>& compressed) {
    compressed.clear();
    const ProductProfile& profile = GetProductProfile();
    const std::string base =
        GetCommonFilesDirectory() + "/" + profile.companyFolder + "/" + profile.sharedDatabaseFolder + "/";
    std::list<IFolder*> driveFolders;
    collectDriveFolders(driveFolders);
    const IDocumentContext* document = documentContext();
    // This false comes without a message, unlike the one at the end, which reports a failed
    // package.
    if (document == nullptr || !document->storesTechnicalData()) {
        return false;
    }
    m_mappingEntries.clear();
    const int revision = documentRevision();
    std::vector<GatheredDrive> selected;
    for (IFolder* drive : driveFolders) {
        if (getSaveReason(drive, revision) != WriteCode) {
            continue;
        }
        const IPersona* persona = drive->getDrivePersona();
        // typeid compares the exact class, so a descriptor of a derived class is passed over too.
        // The static_cast below relies on this test.
        if (persona == nullptr || typeid(persona->getDescriptor()) != typeid(CWellspringPersonaDescriptor)) {
            continue;
        }
        const auto& descriptor = static_cast<const CWellspringPersonaDescriptor&>(persona->getDescriptor());
        GatheredDrive gathered{&descriptor,
                               CWellspringDatabasesManager::getDatabaseForSoftware(descriptor.getDriveSoftware())
                                   .getRecord(),
                               CWellspringDatabasesManager::getPudFileName(descriptor)};
        selected.push_back(gathered);
    }
    std::vector<GatheredDrive> drives;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        // Keeps the last drive of each key: for keys A, B, A the result is B followed by the
        // second A.
        const bool handledLater = std::any_of(selected.begin() + static_cast<std::ptrdiff_t>(i) + 1, selected.end(),
                                              [&](const GatheredDrive& later) { return selected[i].sameKey(later); });
        if (!handledLater) {
            drives.push_back(selected[i]);
        }
    }

    m_technicalFiles.clear();
    // Must be emptied for each save; folders remembered from an earlier one would be skipped and
    // their files left out.
    m_searchedFolders.clear();
    for (const GatheredDrive& drive : drives) {
        const DriveDatabaseRecord& record = drive.record;
        const std::string& series = drive.descriptor->getSeries();
        const std::string seriesFolder = base + series + "/";
        const std::string databaseVersion =
            CWellspringDriveMapping::getInstance().getDatabaseVersion(series, drive.descriptor->getVersion());

        DriveDatabaseRecord mapping = record;
        // The drive's own software version replaces the one in the database record, so a record
        // shared by drives of different versions can give several mapping entries.
        mapping.software = drive.descriptor->getDriveSoftware().version().toString5CharNotation();
        // Added before the folder check below, so a drive whose language folder is missing still
        // gets its mapping entry.
        addMappingEntry(mapping);

        // Language files come from the series named in languageFiles, else from a differing base
        // drive, else from the record's own series; DLLs ignore languageFiles. With series KX-407,
        // base drive KX-807 and language files KX-804, the LNG files come from KX-804 and the DLLs
        // from KX-807.
        const bool ownBase = !record.baseDrive.empty() && record.baseDrive != record.series;
        std::string languageSeries = record.series;
        if (!record.languageFiles.empty()) {
            languageSeries = record.languageFiles;
        } else if (ownBase) {
            languageSeries = record.baseDrive;
        }
        const std::string languageFolder = base + languageSeries + "/" + record.database + "/";
        const std::string dllSeries = ownBase ? record.baseDrive : record.series;
        const std::string dllFolder = base + dllSeries + "/" + record.database + "/";
        const std::string pudPath = seriesFolder + drive.pudFileName;
        const std::string pudSeries =
            getTechnicalFileType(record.series, ".PUD") != 0 ? record.series : PudSeriesOutsideTable;

        // The path is tested without its trailing slash. A missing folder skips the drive's DLL
        // and PUD files as well, and the loop goes on with the next drive.
        if (!isDirectory(languageFolder.substr(0, languageFolder.size() - 1))) {
            std::cout << CannotStoreMessage << std::endl;
            continue;
        }
        if (markSearched("DLL", dllFolder)) {
            std::vector<std::string> names;
            CFileHelper::findFiles(names, dllFolder + "*.DLL");
            for (const std::string& name : names) {
                // The code follows the series whose folder holds the file, not the drive's own
                // series.
                addTechnicalFile(dllFolder + name, std::string(), 1, databaseVersion,
                                 getTechnicalFileType(dllSeries, ".DLL"));
            }
        }
        if (markSearched("LNG", languageFolder)) {
            std::vector<std::string> names;
            CFileHelper::findFiles(names, languageFolder + "*.LNG");
            for (const std::string& name : names) {
                const std::string upper = platform::asciiToUpper(name);
                if (std::find_if(TakenLanguageFiles.begin(), TakenLanguageFiles.end(),
                                 [&](const char* taken) { return upper == taken; }) != TakenLanguageFiles.end()) {
                    addTechnicalFile(languageFolder + name, std::string(), 1, databaseVersion,
                                     getTechnicalFileType(languageSeries, ".LNG"));
                }
            }
        }
        // An empty PUD name leaves the path of the series folder, which is no regular file, so
        // nothing is added. Past this test the path is long enough for the last four characters to
        // be taken as the extension.
        if (markSearched("PUD", pudPath) && isFile(pudPath)) {
            addTechnicalFile(pudPath, std::string(), 1, databaseVersion,
                             getTechnicalFileType(pudSeries, pudPath.substr(pudPath.size() - 4)));
        }
    }

    // A failure here is only reported; the files already listed are still packed.
    if (!writeVersionMappingFile()) {
        std::cout << CannotStoreMessage << std::endl;
    }

    // Memory is all the package takes; without it the save goes on without
    // the technical files, and says so.
    try {
        std::vector<std::uint8_t> package;
        writeUpdString(package, PackageHeader);
        // One block for the whole package: grown step by step it would take
        // up to twice its size at once.
        std::size_t size = package.size();
        for (const TechnicalFileEntry& entry : m_technicalFiles) {
            std::error_code error;
            const std::uintmax_t bytes =
                entry.contents ? entry.contents->size() : std::filesystem::file_size(entry.sourcePath, error);
            // Five numbers of four bytes are the name length, version, text length, type and
            // content length. A full-path entry adds a sixth and the upper-case name; the second
            // path length covers both, as the folder part has at least four characters. On error
            // file_size returns the largest value, which would wrap the sum, so it counts as 0.
            size += 5 * 4 + 2 * entry.sourcePath.size() + entry.text.size() + (error ? 0 : bytes);
        }
        package.reserve(size);
        for (const TechnicalFileEntry& entry : m_technicalFiles) {
            std::vector<std::uint8_t> read;
            // Reading comes before the first write of the entry, so a file that cannot be read
            // leaves no partial entry in the package.
            if (!entry.contents && !readWorkFile(entry.sourcePath, read, true)) {
                std::cout << "IDS_COULD_NOT_OPEN_FILE, MB_OK | MB_ICONEXCLAMATION, 0" << std::endl;
                continue;
            }
            const std::string name = fileNameOf(entry.sourcePath);
            const std::string upper = platform::asciiToUpper(name);
            // A PUD file whose name starts with no series of the table travels
            // under its full path; the reader expects the extra name exactly
            // with the codes of such paths, so it takes the PUD code of that
            // row.
            const bool fullPath = endsWith(upper, ".PUD") && getTechnicalFileType(name.substr(0, 6), ".PUD") == 0;
            // From here the order of the writes is the entry's layout. "KX-807.PUD" goes under its
            // bare name with its listed type; "XY-100.PUD" has no row, so it goes under its full
            // path with code 33, followed by "XY-100.PUD" as the extra name.
            writeUpdString(package, fullPath ? entry.sourcePath : name);
            writeUpdUnsigned32(package, entry.version);
            writeUpdString(package, entry.text);
            writeUpdUnsigned32(package,
                               fullPath ? getTechnicalFileType(PudSeriesOutsideTable, ".PUD") : entry.fileType);
            if (fullPath) {
                writeUpdString(package, upper);
            }
            writeUpdBytes(package, entry.contents ? *entry.contents : read);
        }
        // With no files listed the package is just the header string and is compressed all the
        // same. A failed compression falls through to the message below.
        if (seven_zip::compress(package, compressed)) {
            return true;
        }
    } catch (const std::bad_alloc&) {
        // Drops whatever was produced before memory ran out, so the caller gets an empty buffer
        // together with false.
        compressed.clear();
    }
    std::cout << CannotCreateMessage << std::endl;
    return false;
}
