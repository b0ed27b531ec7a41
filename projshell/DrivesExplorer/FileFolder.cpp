#include "projshell/DrivesExplorer/FileFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "TLV/TLV_Array.h"
#include "common/Directories.h"
#include "common/FileStorage.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/CompoundFile.h"
#include "platform/FileSystem.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/PlainFolders.h"
#include "projshell/DrivesExplorer/StateFields.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int>& instanceCounter() {
    static std::atomic<int> counter{0};
    return counter;
}

const char* const Separator = "___";

// File name and extension (with its dot) of a stored path, split the way
// Windows splits paths: at '\' and '/', the extension from the last dot.
void splitFileName(const std::string& path, std::string& name, std::string& extension) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos && file.size() >= 2 && file[1] == ':') {
        file.erase(0, 2);
    }
    const std::size_t dot = file.rfind('.');
    name = dot == std::string::npos ? file : file.substr(0, dot);
    extension = dot == std::string::npos ? "" : file.substr(dot);
}

// Where a link read from an old file stands: a Windows path keeps its text,
// a relative one is taken from the current folder.
std::string absoluteLink(const std::string& text) {
    const bool windowsPath = text.find('\\') != std::string::npos || (text.size() >= 2 && text[1] == ':');
    if (text.empty() || windowsPath || text.front() == '/') {
        return text;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(text), error);
    return error ? text : absolute.string();
}

bool isInside(const fs::path& file, const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    std::error_code error;
    const fs::path base = fs::canonical(fs::path(folder), error);
    if (error) {
        return false;
    }
    const auto [baseEnd, fileAt] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    return baseEnd == base.end() && fileAt != file.end();
}

// A name not claimed before in this open: "name (2).ext", "name (3).ext", ...
// The claims are those of a project file's reader, or of an archive's open.
template <typename Claims>
std::string uniqueTargetName(const Claims& reader, const std::string& name) {
    if (reader.claimWrittenFileName(name)) {
        return name;
    }
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    // Claims are never given back, so the numbers passed over stay taken.
    for (unsigned& number = reader.nextVariantNumber(name);; ++number) {
        std::string variant = stem + " (" + std::to_string(number) + ")" + extension;
        if (reader.claimWrittenFileName(variant)) {
            ++number;
            return variant;
        }
    }
}

// A name the file system cannot hold (over 255 bytes: 86 CJK characters
// are more) takes a shorter one for the copy, cut at a character and marked
// with a number; the link keeps the stored name for the saves.
template <typename Claims>
std::string copyName(const Claims& reader, const std::string& name) {
    constexpr std::size_t MostBytes = NAME_MAX;
    constexpr std::size_t LongestExtension = 16;
    if (name.size() <= MostBytes) {
        return name;
    }
    const std::size_t dot = name.rfind('.');
    const bool keepsExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= LongestExtension;
    const std::string extension = keepsExtension ? name.substr(dot) : "";
    for (unsigned number = 1;; ++number) {
        const std::string mark = "~" + std::to_string(number);
        std::size_t keep = MostBytes - mark.size() - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
            --keep;
        }
        std::string shorter = name.substr(0, keep) + mark + extension;
        if (reader.claimWrittenFileName(shorter)) {
            return shorter;
        }
    }
}

// A document written into the run's folder: the copy's place and the name
// claimed for it in this open (the copy's own name may be a shorter one).
struct RunCopy {
    fs::path target;
    std::string unique;
    std::string copy;
};

// A link standing at the target is replaced, never followed. The copy is not
// synced: the file it came from holds the document, and opening it again
// writes the copy again. False, with errno, when it cannot be written.
template <typename Claims>
bool writeRunCopy(const Claims& claims, const std::string& runFolder, const std::string& name,
                  const std::vector<std::uint8_t>& bytes, RunCopy& written) {
    written.unique = uniqueTargetName(claims, name);
    written.copy = copyName(claims, written.unique);
    written.target = fs::path(runFolder) / written.copy;
    return platform::writeFileAtomically(written.target, bytes.data(), bytes.size(),
                                         platform::AtomicOptions{false, false, false}) == platform::WriteResult::Ok;
}

const char* readFailure(platform::ReadResult result) {
    switch (result) {
    case platform::ReadResult::NotFound:
        return "not found";
    case platform::ReadResult::NotRegular:
        return "not a regular file";
    case platform::ReadResult::TooLarge:
        return "larger than 16000000 bytes";
    case platform::ReadResult::OpenFailed:
        return "cannot be opened";
    default:
        return "cannot be read";
    }
}

}  // namespace

std::string fileFolderStoredName(const std::string& link, int revision, std::uint32_t userFileCount,
                                 int instanceNumber) {
    std::string name;
    std::string extension;
    splitFileName(link, name, extension);
    const std::size_t separator = name.find(Separator);
    const std::string base = separator == std::string::npos ? name : name.substr(separator + 3);
    if (revision < FirstRevisionWithInstanceNames) {
        return base + "~" + std::to_string(userFileCount) + extension;
    }
    return std::to_string(instanceNumber) + Separator + base + extension;
}

std::string withoutStoredCount(const std::string& storedName, std::uint32_t count) {
    std::string name;
    std::string extension;
    splitFileName(storedName, name, extension);
    const std::string mark = "~" + std::to_string(count);
    if (name.size() <= mark.size() || !name.ends_with(mark)) {
        return storedName;
    }
    return name.substr(0, name.size() - mark.size()) + extension;
}

std::string safeDocumentName(const std::string& storedName) {
    // A stored name is a file name and its extension, never with a drive:
    // one holding ':' is refused whole, not cut at a guessed drive prefix.
    const std::size_t slash = storedName.find_last_of("\\/");
    const std::string last = slash == std::string::npos ? storedName : storedName.substr(slash + 1);
    if (last.find(':') != std::string::npos || last.find('\0') != std::string::npos) {
        return {};
    }
    return plainFileName(last);
}

CFileFolder::CFileFolder() : m_instance(instanceCounter()++) {}

void CFileFolder::setNextInstanceNumber(int number) { instanceCounter() = number; }

void CFileFolder::getState(CState& state, std::locale locale, int, const CParameter*) const {
    state.imbue(locale);
    state << "CFileFolder" << '\t';
    state.writeCString(m_name);
    state << (m_expanded ? 1 : 0) << '\t' << static_cast<unsigned long>(m_links.size()) << '\t';
    for (const std::string& text : writtenLinks()) {
        state.writeCString(text);
    }
}

std::vector<std::string> CFileFolder::writtenLinks() const {
    std::vector<std::string> texts;
    for (const Link& link : m_links) {
        const std::string& text = link.recorded.empty() ? link.path : link.recorded;
        const std::size_t separator = text.find(Separator);
        texts.push_back(separator == std::string::npos ? text : text.substr(separator + 3));
    }
    return texts;
}

void CFileFolder::setState(CState& state, std::locale locale, int, CParameter*) {
    state.imbue(locale);
    destroyAllSubfolders();
    m_links.clear();
    m_savedLinks.clear();
    m_oldFileFolder.clear();
    if (IDocumentContext* context = documentContext()) {
        const std::string project = context->getOpenedProjectPath();
        if (!project.empty()) {
            m_oldFileFolder = fs::path(project).parent_path().string();
        }
    }
    skipClassName(state);
    state.readCString(m_name);
    int flag = 0;
    unsigned long count = 0;
    if (!(state >> flag >> count)) {
        return;
    }
    m_expanded = flag != 0;
    requireRoom(state, count, "CFileFolder::setState");
    for (unsigned long i = 0; i < count; ++i) {
        std::string text;
        state.readCString(text);
        requireRoom(state, 0, "CFileFolder::setState");
        m_links.push_back(linkFromOldState(absoluteLink(text)));
    }
}

CFileFolder::Link CFileFolder::linkFromOldState(const std::string& path) {
    // A working copy written by this run is recorded under the work folder's
    // name for it (doFolderDataDeserialize): read back, it is that copy.
    const std::string run = GetMadeRunDirectory();
    const fs::path link(path);
    if (!run.empty() && link.parent_path() == fs::path(GetWorkDirectory()).parent_path()) {
        const fs::path copy = fs::path(run) / link.filename();
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(copy, error))) {
            return {copy.string(), true, path, {}};
        }
    }
    return {path, true, {}, {}};
}

bool CFileFolder::mayEmbed(const fs::path& file, std::string& reason) const {
    if (isInside(file, m_oldFileFolder) || isInside(file, GetWorkDirectory())) {
        return true;
    }
    reason = "outside the project folder and the work folder";
    return false;
}

namespace {

// Where the file open at fd lies: as /proc tells it, or, where there is no
// /proc (a chroot, a build root), the place its name leads to when that is
// the same file (device and inode).
fs::path placeOf(int fd, const std::string& name, std::error_code& error) {
    fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (!error) {
        return file;
    }
    file = fs::canonical(fs::path(name), error);
    struct stat opened {};
    struct stat named {};
    if (!error && (::fstat(fd, &opened) != 0 || ::stat(file.c_str(), &named) != 0 ||
                   opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return file;
}

}  // namespace

std::string CFileFolder::readDocument(const Link& link, std::vector<std::uint8_t>& bytes) const {
    bytes.clear();
    const auto said = [](platform::ReadResult result) {
        return result == platform::ReadResult::Ok ? std::string() : std::string(readFailure(result));
    };
    if (!link.fromOldFile) {
        return said(platform::readFile(fs::path(link.path), bytes, MaxDocumentSize));
    }
    // The place is checked on the descriptor the document is read from, so
    // that its name cannot be swapped for a link elsewhere in between.
    const platform::FileDescriptor fd = platform::openRegularFile(fs::path(link.path));
    std::error_code error;
    std::string reason;
    if (!fd) {
        const int openError = errno;
        const fs::path file = fs::canonical(fs::path(link.path), error);
        if (error) {
            return "not found";
        }
        if (!mayEmbed(file, reason)) {
            return reason;
        }
        return said(openError == EISDIR || openError == EINVAL   ? platform::ReadResult::NotRegular
                    : openError == ENOENT || openError == ENOTDIR ? platform::ReadResult::NotFound
                                                                  : platform::ReadResult::OpenFailed);
    }
    const fs::path file = placeOf(fd.get(), link.path, error);
    if (error) {
        return "not found";
    }
    if (!mayEmbed(file, reason)) {
        return reason;
    }
    return said(platform::readOpenFile(fd.get(), bytes, MaxDocumentSize));
}

std::string CFileFolder::readDocument(std::size_t index, std::vector<std::uint8_t>& bytes) const {
    if (index >= m_links.size()) {
        throw std::out_of_range("CFileFolder::readDocument -- link index out of range");
    }
    return readDocument(m_links[index], bytes);
}

tlv::RecordPtr CFileFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    using namespace projectfile;
    auto data = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    auto array = std::make_shared<tlv::Array>(FILE_LINK_ARRAY);
    for (const Link& link : m_links) {
        if (runCopyGone(link)) {
            writer.log(NoDevice, Event::FailedToSaveFolder, Level::Error, link.path, m_name,
                       "linked document cannot be saved: its copy in this run's folder has gone");
            throw SaveAbandoned("The copy of a linked document in this run's folder has gone: " + link.path);
        }
        // A document that cannot be embedded costs only its own link, with a
        // log record naming it; the folder and its other documents are kept.
        std::vector<std::uint8_t> bytes;
        const std::string reason = readDocument(link, bytes);
        if (!reason.empty()) {
            writer.log(NoDevice, Event::FailedToSaveFolder, Level::Warning, link.path, m_name,
                       "linked document left out: " + reason);
            continue;
        }
        const std::uint32_t instance = writer.getUserFileCount();
        auto fileRecord = std::make_shared<tlv::Record>(FILE_RECORD);
        fileRecord->setWString(FILE_NAME, StringToWString(fileFolderStoredName(
                                              link.name.empty() ? link.path : link.name,
                                              static_cast<int>(writer.getRevision()), instance, m_instance)));
        fileRecord->setBinary(FILE_DATA, std::move(bytes));
        auto linkRecord = std::make_shared<tlv::Record>(FILE_LINK_RECORD);
        linkRecord->setUnsigned32(INSTANCE_ID, instance);
        writer.insertUserFile(fileRecord);
        array->push_back(linkRecord);
    }
    data->setArray(array);
    return data;
}

void CFileFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) {
    using namespace projectfile;
    if (!record || record->tag() != FOLDER_DATA_RECORD) {
        throw std::runtime_error(
            "Invalid record type at CFileFolder::doFolderDataDeserialize( tlv::RecordConstPtr folderDataRecord, "
            "projectfile::Reader&  )");
    }
    const tlv::ArrayConstPtr array = record->getSubArray(FILE_LINK_ARRAY);
    // The copies go into this run's own folder, so a document of the same
    // name that another run writes never takes a copy's place; the link is
    // recorded in old-format files as the work folder's name for it, as
    // before.
    const std::string workFolder = GetWorkDirectory();
    std::string runFolder;
    std::string noRunFolder;
    if (array->size() > 0) {
        try {
            runFolder = GetRunDirectory();
        } catch (const std::runtime_error& e) {
            noRunFolder = e.what();
        }
    }
    for (std::size_t i = 0; i < array->size(); ++i) {
        const tlv::RecordConstPtr linkRecord = array->getRecord(i);
        const tlv::RecordConstPtr fileRecord = reader.getUserFile(linkRecord->getUnsigned32(INSTANCE_ID));
        const std::string storedName = WStringToString(fileRecord->getWString(FILE_NAME));
        std::string name = safeDocumentName(storedName);
        if (reader.getRevision() < FirstRevisionWithInstanceNames && !name.empty()) {
            name = withoutStoredCount(name, linkRecord->getUnsigned32(INSTANCE_ID));
        }
        if (name.empty()) {
            reader.log(NoDevice, Event::InvalidFolderRecord, Level::Warning, storedName, 0, 0, m_name,
                       "linked document refused: not a plain file name");
            continue;
        }
        if (!noRunFolder.empty()) {
            reader.log(NoDevice, Event::InvalidFolderRecord, Level::Warning, storedName, 0, 0, m_name,
                       "linked document left out: cannot be written: " + noRunFolder);
            continue;
        }
        // A document that cannot be written costs only its own link, with a
        // record naming it; the folder and its other documents are kept.
        RunCopy written;
        if (!writeRunCopy(reader, runFolder, name, fileRecord->getBinary(FILE_DATA), written)) {
            const std::string error = std::strerror(errno);
            reader.log(NoDevice, Event::InvalidFolderRecord, Level::Warning, storedName, 0, 0, m_name,
                       "linked document left out: cannot be written: " + error);
            continue;
        }
        m_links.push_back({written.target.string(), false, (fs::path(workFolder) / written.unique).string(),
                           written.copy == written.unique ? std::string() : written.unique});
    }
}

void CFileFolder::replaceLink(std::size_t index, const std::string& path) {
    if (index >= m_links.size()) {
        throw std::out_of_range("CFileFolder::replaceLink -- link index out of range");
    }
    m_savedLinks[index] = m_links[index];
    m_links[index] = {path, false, {}, {}};
}

void CFileFolder::removeLink(std::size_t index) {
    if (index < m_links.size()) {
        m_links.erase(m_links.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void CFileFolder::restoreLinks() {
    // A folder none of whose links were replaced keeps them.
    if (m_savedLinks.empty()) {
        return;
    }
    m_links.clear();
    for (const auto& [index, link] : m_savedLinks) {
        m_links.push_back(link);
    }
    m_savedLinks.clear();
}

bool CFileFolder::runCopyGone(const Link& link) {
    std::error_code error;
    return !link.recorded.empty() && fs::symlink_status(fs::path(link.path), error).type() == fs::file_type::not_found;
}

bool CFileFolder::runCopyGone(std::size_t index) const { return index < m_links.size() && runCopyGone(m_links[index]); }

std::string CFileFolder::documentName(std::size_t index) const {
    return index < m_links.size() ? m_links[index].name : std::string();
}

bool CFileFolder::ArchiveCopyNames::claimWrittenFileName(const std::string& name) const {
    return m_claimed.insert(name).second;
}

unsigned& CFileFolder::ArchiveCopyNames::nextVariantNumber(const std::string& name) const {
    return m_nextVariant.try_emplace(name, 2u).first->second;
}

std::vector<std::string> CFileFolder::takeArchivedDocuments(platform::Storage& documents,
                                                            const ArchiveCopyNames& names) {
    std::vector<std::string> notTaken;
    const std::string prefix = "Documents\\";
    std::string runFolder;
    for (Link& link : m_links) {
        // "Documents\<storage>\<name>", as the archive links what it holds.
        if (!link.path.starts_with(prefix)) {
            continue;
        }
        const std::string rest = link.path.substr(prefix.size());
        const std::size_t slash = rest.find('\\');
        const std::string name = slash == std::string::npos ? std::string() : safeDocumentName(rest.substr(slash + 1));
        constexpr std::uint32_t Read = platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE;
        std::shared_ptr<platform::Storage> storage;
        std::shared_ptr<platform::Stream> stream;
        if (name.empty() || platform::failed(documents.openStorage(rest.substr(0, slash), Read, storage)) ||
            platform::failed(storage->openStream("Document", Read, stream)) || stream->size() > MaxDocumentSize) {
            notTaken.push_back(link.path + ": the archive holds no such document");
            continue;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream->size()));
        std::uint32_t read = 0;
        if (platform::failed(stream->read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read)) ||
            read != bytes.size()) {
            notTaken.push_back(link.path + ": the archive's document cannot be read");
            continue;
        }
        try {
            if (runFolder.empty()) {
                runFolder = GetRunDirectory();
            }
        } catch (const std::runtime_error& e) {
            notTaken.push_back(link.path + ": cannot be written: " + e.what());
            continue;
        }
        RunCopy written;
        if (!writeRunCopy(names, runFolder, name, bytes, written)) {
            notTaken.push_back(link.path + ": cannot be written: " + std::strerror(errno));
            continue;
        }
        link = {written.target.string(), false, (fs::path(GetWorkDirectory()) / written.unique).string(),
                written.copy == written.unique ? std::string() : written.unique};
    }
    return notTaken;
}

std::vector<std::string> CFileFolder::getLinks() const {
    std::vector<std::string> links;
    for (const Link& link : m_links) {
        links.push_back(link.path);
    }
    return links;
}
