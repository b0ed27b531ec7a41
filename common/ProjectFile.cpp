/*
 * Tells what a project file is, loads one, and builds a new one, all as a single TLV document.
 * isValidFormat and getDocumentRevision look at headers through one open descriptor, while Reader
 * loads the whole document and hands out its parts. Writer goes the other way: its constructor
 * sets up the revision and empty arrays, the insert calls fill them, and save writes the result.
 * Devices, and elements made through RecordBytes, are turned into bytes ahead of the save by
 * bytesOf, which nests them as the save will.
 */
#include "common/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <utility>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_SimpleTypes.h"
#include "TLV/TLV_Source.h"
#include "TLV/TLV_Target.h"
#include "common/ProjectFileTags.h"
#include "platform/FileSystem.h"
#include "platform/Utf.h"

namespace projectfile {

namespace {

// Little-endian whatever the host's byte order: bytes 4C 00 00 00 give 76. The top byte is widened
// to unsigned first, since a promoted int shifted by 24 could reach its sign bit.
std::uint32_t wordAt(const std::uint8_t* p) noexcept {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

// A regular file opened to look at its head, by one open that never waits
// (a pipe would wait for a writer); its size and bytes are those of that
// open. A folder, pipe or device is no file to open here.
class OpenedFile {
public:
    OpenedFile(const std::wstring& filePath, const char* openFailure) {
        m_fd = platform::openRegularFile(platform::toPath(filePath));
        struct stat st {};
        // A negative size is refused here because the cast below would turn it into a huge
        // unsigned one.
        if (!m_fd || ::fstat(m_fd.get(), &st) != 0 || st.st_size < 0) {
            m_fd.reset();
            throw std::runtime_error(openFailure);
        }
        size = static_cast<std::uint64_t>(st.st_size);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // True when all count bytes at the offset were read.
    bool read(std::uint8_t* bytes, std::size_t count, std::uint64_t offset) const {
        std::size_t got = 0;
        // pread may deliver less than asked, so the loop goes on from what it got: with 8 wanted
        // and 5 read, it asks for 3 more at offset + 5.
        while (got < count) {
            const ssize_t n = ::pread(m_fd.get(), bytes + got, count - got, static_cast<off_t>(offset + got));
            // A signal came before any byte was read; the same request is simply made again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero is the end of the file before count bytes, a failure just like an error. The
            // buffer may be partly filled by then.
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::uint64_t size = 0;

private:
    platform::FileDescriptor m_fd;
};

// The first 8 bytes: root tag and root length.
void readHead(const OpenedFile& file, std::uint8_t (&head)[8], const char* readFailure) {
    // A file shorter than 8 bytes ends here too, with the caller's message.
    if (!file.read(head, sizeof head, 0)) {
        throw std::runtime_error(readFailure);
    }
}

bool isDocumentTag(std::uint32_t word) noexcept { return (word & tlv::Tag::TypeMask) == tlv::type::Document; }

std::uint32_t revisionOf(const tlv::Document& document) {
    // Stricter than isValidFormat, which takes a document tag of any id: the root must be the
    // project's own tag.
    if (document.tag() != PROJECT_DOCUMENT) {
        throw std::runtime_error("Invalid/corrupted project file");
    }
    return document.contains(PROJECT_REVISION) ? document.getUnsigned32(PROJECT_REVISION) : FirstTlvRevision;
}

tlv::RecordConstPtr recordAt(const tlv::Record& root, tlv::Tag arrayTag, std::uint32_t position) {
    return root.getSubArray(arrayTag)->getRecord(position);
}

// Null is tested first, so a null record and one of the wrong tag get the same refusal from the
// insert methods.
bool isRecord(const tlv::RecordPtr& record, tlv::Tag tag) { return record && record->tag() == tag; }

// A record kept as the bytes it is saved as.
class SerializedRecord : public tlv::Triplet {
public:
    // The bytes must be the whole element, header included: serialize copies them out unchanged
    // and adds nothing.
    SerializedRecord(tlv::Tag tag, std::vector<std::uint8_t> bytes) : Triplet(tag), m_bytes(std::move(bytes)) {}

    tlv::TripletPtr clone() const override { return std::make_shared<SerializedRecord>(*this); }
    void clear() override {
        // An empty element still has a header, so the bytes shrink to one of length 0 rather than
        // to nothing.
        m_bytes.assign(tlv::HeaderSize, 0);
        tlv::Target::storeHeader(m_bytes.data(), m_tag, 0);
    }
    void serialize(tlv::Target& target, std::uint32_t& position) const override {
        target.writeBytes(position, m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()));
    }
    std::uint64_t serializedSizeHint() const override { return m_bytes.size(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// A device record kept as its bytes: a drive's records take many times the
// memory of their bytes, and nothing reads them once inserted.
class SerializedDevice final : public SerializedRecord {
public:
    SerializedDevice(const tlv::RecordPtr& record, std::vector<std::uint8_t> bytes)
        : SerializedRecord(record->tag(), std::move(bytes)), m_record(record) {}

    // Overridden so that a copy stays a SerializedDevice; the base's clone would give a plain
    // SerializedRecord, which the dynamic_cast in insertDevice passes over.
    tlv::TripletPtr clone() const override { return std::make_shared<SerializedDevice>(*this); }
    // Once the record is gone, lock gives null, so a new record that happens to lie at the same
    // address is not taken for the old one.
    bool madeFrom(const tlv::Record& record) const { return m_record.lock().get() == &record; }

private:
    // Weak, so that it does not keep the record alive; it serves only to recognise it in madeFrom.
    std::weak_ptr<const tlv::Record> m_record;
};

using Write = std::function<void(tlv::Target&, std::uint32_t&)>;

// Recursion keeps each Nesting on the stack until write has run, and closes them innermost first.
// With two tags, the first call opens the outer container, the second the inner one, and the
// third, at depth 0, calls write. enclosing must point at depth tags.
void writeInside(tlv::Target& target, const tlv::Tag* enclosing, std::size_t depth, const Write& write,
                 std::uint32_t& position) {
    if (depth == 0) {
        write(target, position);
        return;
    }
    const tlv::Target::Nesting inside(target, *enclosing);
    writeInside(target, enclosing + 1, depth - 1, write, position);
}

// What write writes (into bytes, emptied first) as a save writes it inside
// the enclosing containers; false when the bytes may differ there (offsets
// of shared references) or writing fails. Memory running out is no failure
// of the bytes: it passes on.
bool bytesOf(const Write& write, const std::vector<tlv::Tag>& enclosing, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    try {
        tlv::Target target(bytes);
        std::uint32_t position = 0;
        writeInside(target, enclosing.data(), enclosing.size(), write, position);
        // An offset depends on where the element lies in the document, and here writing began at
        // position 0. The count is complete only after the write, so it is asked last.
        return target.sharedCount() == 0;
    } catch (const std::bad_alloc&) {
        // Has to stand before the catch-all, which would otherwise turn it into a false.
        throw;
    } catch (...) {
        // bytes may now hold part of an element, so callers must not use them after a false.
        return false;
    }
}

// The device record as its bytes, or null when they cannot stand for it
// (see bytesOf): the record is then saved itself, failing where it always
// did.
tlv::TripletPtr serializedDevice(const tlv::RecordPtr& record) {
    std::vector<std::uint8_t> bytes;
    // Nested as in the saved document, where the array holds it.
    const auto write = [&record](tlv::Target& target, std::uint32_t& position) { record->serialize(target, position); };
    if (!bytesOf(write, {DEVICE_ARRAY}, bytes)) {
        return nullptr;
    }
    // These bytes stay as long as the document holds the device, so the spare capacity left from
    // growing is given back.
    bytes.shrink_to_fit();
    return std::make_shared<SerializedDevice>(record, std::move(bytes));
}

// Reader and writer forward events only when they hold a handler.
void forwardLog(const ProgressHandlerPtr& handler, const LogEntry& entry) {
    if (handler) {
        handler->log(entry);
    }
}

void forwardStage(const ProgressHandlerPtr& handler, Stage stage, std::uint32_t value) {
    if (handler) {
        handler->reportStage(stage, value);
    }
}

void forwardStage(const ProgressHandlerPtr& handler, Stage stage, std::uint32_t value, const std::string& text) {
    if (handler) {
        handler->reportStage(stage, value, text);
    }
}

}  // namespace

std::size_t fileSize(const std::wstring& filePath) {
    struct stat st {};
    // stat also succeeds on a folder and reports a size for it, so folders are turned down by
    // hand. Nothing is opened here.
    if (::stat(platform::toPath(filePath).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        throw std::runtime_error("Failed to open file at size_t fileSize( const std::wstring& filePath )");
    }
    if (st.st_size < 0) {
        throw std::runtime_error("Failed to get file size size_t fileSize( const std::wstring& filePath )");
    }
    return static_cast<std::size_t>(st.st_size);
}

bool isValidFormat(const std::wstring& filePath) {
    std::uint8_t head[8];
    const OpenedFile file(filePath, "Failed to open file at bool isValidFormat( const std::wstring& filePath )");
    readHead(file, head, "Failed to read file at bool isValidFormat( const std::wstring& filePath )");
    // The root length leaves out its own 8 header bytes: a file of 108 bytes must say 100. The sum
    // is made in 64 bits, since 0xFFFFFFFF + 8 would wrap to 7 in 32.
    return isDocumentTag(wordAt(head)) && std::uint64_t{wordAt(head + 4)} + 8 == file.size;
}

std::uint32_t getDocumentRevision(const std::wstring& filePath) {
    std::uint8_t head[8];
    const OpenedFile file(filePath, "Failed to open file for checking TLV document revision.");
    readHead(file, head, "Failed to read file type for checking TLV document revision.");
    const std::uint64_t rootLength = wordAt(head + 4);
    if (!isDocumentTag(wordAt(head)) || rootLength + 8 != file.size) {
        return 0;
    }
    // Steps from one top-level element to the next by their lengths; only the
    // first 12 bytes of each are read.
    for (std::uint64_t passed = 0; 12 + passed <= rootLength;) {
        std::uint8_t element[12];
        // The 8 skips the root's header. The read can still fail although the size matched, for
        // example when the file is shortened meanwhile.
        if (!file.read(element, sizeof element, 8 + passed)) {
            return 0;
        }
        if (wordAt(element) == PROJECT_REVISION.value()) {
            // The 12 bytes serve as a small source of their own, read from position 0. What
            // Unsigned32 throws on a malformed element passes to the caller.
            tlv::Source source(element, sizeof element);
            std::uint32_t position = 0;
            return tlv::Unsigned32(source, position).value();
        }
        // Even an element of length 0 moves on by 8, so the loop ends. In 64 bits a huge length
        // carries passed beyond rootLength instead of wrapping it back.
        passed += std::uint64_t{wordAt(element + 4)} + 8;
    }
    return FirstTlvRevision;
}

// revision is declared after m_document, so the document is loaded by the time revisionOf looks at
// it; that order must stay.
Reader::Reader(const std::wstring& filePath, ProgressHandlerPtr handler)
    : m_document(filePath), m_handler(std::move(handler)), revision(revisionOf(m_document)) {}

tlv::RecordConstPtr Reader::getUiSettings() const { return m_document.getSubRecord(UI_SETTINGS_RECORD); }

tlv::RecordConstPtr Reader::getAppOptions() const { return m_document.getSubRecord(APP_OPTIONS_RECORD); }

tlv::RecordConstPtr Reader::getFolderTree() const { return m_document.getSubRecord(FOLDER_TREE_RECORD); }

tlv::ArrayConstPtr Reader::getDevices() const { return m_document.getSubArray(DEVICE_ARRAY); }

std::uint32_t Reader::getDeviceSupportCount() const {
    // A file without this array counts as having no support records.
    return m_document.contains(DEVICE_SUPPORT_ARRAY) ? m_document.getSubArray(DEVICE_SUPPORT_ARRAY)->size() : 0;
}

tlv::RecordConstPtr Reader::getDeviceSupport(std::uint32_t position) const {
    return recordAt(m_document, DEVICE_SUPPORT_ARRAY, position);
}

tlv::RecordConstPtr Reader::getUserFile(std::uint32_t position) const {
    return recordAt(m_document, USER_FILE_ARRAY, position);
}

// Claim and test are one step: second tells whether the name was new. Names compare byte for byte,
// so case matters. The set is mutable because objects being read may hold the Reader as const.
bool Reader::claimWrittenFileName(const std::string& name) const { return m_writtenFileNames.insert(name).second; }

unsigned& Reader::nextVariantNumber(const std::string& name) const {
    // try_emplace leaves an existing entry alone, so 2 is set only at the first call for a name.
    // The caller moves the counter on through the reference: left at 5, it is 5 at the next call.
    // Adding other names does not invalidate the reference.
    return m_nextVariantNumbers.try_emplace(name, 2u).first->second;
}

std::wstring Reader::getProjectPassword() const {
    // A missing password and a stored empty one look the same to the caller.
    return m_document.contains(PROJECT_PASSWORD) ? m_document.getWString(PROJECT_PASSWORD) : std::wstring();
}

void Reader::setDeviceIndex(std::uint32_t deviceInFile, std::uint32_t index) { m_deviceIndex[deviceInFile] = index; }

std::uint32_t Reader::getDeviceIndex(std::uint32_t deviceInFile) const {
    const auto it = m_deviceIndex.find(deviceInFile);
    // setDeviceIndex must have run for this position. Throwing keeps an unknown device from
    // passing as index 0, which operator[] would have made up.
    if (it == m_deviceIndex.end()) {
        throw std::range_error("Out of range at size_t Reader::getDeviceIndex( size_t deviceInFile ) const");
    }
    return it->second;
}

void Reader::log(std::uint32_t number, Event event, Level level, const std::string& text, std::uint32_t secondNumber,
                 std::uint32_t thirdNumber, const std::string& secondText, const std::string& thirdText) const {
    forwardLog(m_handler, LogEntry{number, event, level, text, secondNumber, thirdNumber, secondText, thirdText});
}

void Reader::reportDeviceLoading(std::uint32_t value, const std::string& text) const {
    forwardStage(m_handler, Stage::LoadingDevice, value, text);
}

void Reader::reportStage(Stage stage, std::uint32_t value) const { forwardStage(m_handler, stage, value); }

Writer::Writer(std::uint32_t revision, ProgressHandlerPtr handler)
    : m_document(PROJECT_DOCUMENT), m_handler(std::move(handler)), m_revision(revision) {
    m_document.setUnsigned32(PROJECT_REVISION, revision);
    // The arrays are put in at once because insertDevice, insertDeviceSupport and the user file
    // methods fetch them without testing that they exist.
    m_document.setArray(std::make_shared<tlv::Array>(DEVICE_ARRAY));
    m_document.setArray(std::make_shared<tlv::Array>(DEVICE_SUPPORT_ARRAY));
    m_document.setArray(std::make_shared<tlv::Array>(USER_FILE_ARRAY));
}

void Writer::insert(tlv::TripletPtr element) {
    // A device put in here would get no entry in m_deviceIds and would not be turned into bytes. A
    // null element is not judged here but passed on.
    if (element && element->tag() == DEVICE_RECORD) {
        throw std::runtime_error("use insertDevice");
    }
    m_document.setTriplet(std::move(element));
}

void Writer::insertDevice(tlv::RecordPtr deviceRecord, std::uint32_t deviceId) {
    if (!isRecord(deviceRecord, DEVICE_RECORD)) {
        throw std::runtime_error("Invalid record type");
    }
    const tlv::ArrayPtr devices = m_document.getSubArray(DEVICE_ARRAY);
    // Taken before the push, so it is the index the new device will have: after two devices, it is
    // 2.
    const std::uint32_t position = devices->size();
    for (std::uint32_t i = 0; i < position; ++i) {
        // The array holds a SerializedDevice in the record's place and so cannot recognise the
        // record itself; this search does it. A device kept as its own record gives null here and
        // is passed over.
        const auto* kept = dynamic_cast<const SerializedDevice*>(&devices->child(i));
        if (kept != nullptr && kept->madeFrom(*deviceRecord)) {
            // Refused by the array as the same record inserted again.
            devices->push_back(devices->childHandle(i));
        }
    }
    tlv::TripletPtr serialized = serializedDevice(deviceRecord);
    devices->push_back(serialized ? std::move(serialized) : std::move(deviceRecord));
    // Set last, so that a throw above leaves no id without its device. An id used again points to
    // the newer device, while the earlier one stays in the array.
    m_deviceIds[deviceId] = position;
}

tlv::TripletPtr RecordBytes::written(tlv::Tag tag, const std::function<void(tlv::Target&, std::uint32_t&)>& write) {
    // m_scratch is emptied for each element but keeps its capacity, which spares repeated growing.
    // The element made below gets its own copy, so the next call does not disturb it. Because of
    // the shared buffer, calls on one object must not overlap.
    if (!bytesOf(write, m_enclosing, m_scratch)) {
        return nullptr;
    }
    return std::make_shared<SerializedRecord>(tag, m_scratch);
}

std::uint32_t Writer::getDeviceIndex(std::uint32_t deviceId) const {
    const auto it = m_deviceIds.find(deviceId);
    // A device must be inserted before anything asks for its position.
    if (it == m_deviceIds.end()) {
        throw std::range_error("no such device");
    }
    return it->second;
}

std::vector<std::uint32_t> Writer::getDeviceIds() const {
    std::vector<std::uint32_t> ids;
    ids.reserve(m_deviceIds.size());
    // The map's key order makes the ids ascending: devices inserted as 7, then 3, come back as 3,
    // 7.
    for (const auto& entry : m_deviceIds) {
        ids.push_back(entry.first);
    }
    return ids;
}

void Writer::insertDeviceSupport(tlv::RecordPtr supportRecord) {
    if (!isRecord(supportRecord, DEVICE_SUPPORT_RECORD)) {
        throw std::runtime_error("Invalid record type at Writer::insertDeviceSupport( tlv::RecordPtr fileRecord )");
    }
    const tlv::ArrayPtr supports = m_document.getSubArray(DEVICE_SUPPORT_ARRAY);
    for (std::uint32_t i = 0; i < supports->size(); ++i) {
        const tlv::RecordConstPtr existing = supports->getRecord(i);
        // Both must match: the same series at another version is kept as its own record. The first
        // record wins, and a later match is dropped without an error even if its other contents
        // differ.
        if (existing->getWString(DEVICE_SERIES) == supportRecord->getWString(DEVICE_SERIES) &&
            existing->getWString(DEVICE_SW_VERSION) == supportRecord->getWString(DEVICE_SW_VERSION)) {
            return;
        }
    }
    supports->push_back(std::move(supportRecord));
}

// Also the position the next user file will get, since insertUserFile appends.
std::uint32_t Writer::getUserFileCount() const { return m_document.getSubArray(USER_FILE_ARRAY)->size(); }

void Writer::insertUserFile(tlv::RecordPtr fileRecord) {
    if (!isRecord(fileRecord, FILE_RECORD)) {
        throw std::runtime_error("Invalid record type at Writer::insertUserFile( tlv::RecordPtr fileRecord )");
    }
    m_document.getSubArray(USER_FILE_ARRAY)->push_back(std::move(fileRecord));
}

void Writer::setProjectPassword(const std::wstring& password) { m_document.setWString(PROJECT_PASSWORD, password); }

void Writer::save(const std::wstring& filePath) { m_document.saveAs(filePath); }

void Writer::log(std::uint32_t number, Event event, Level level, const std::string& text,
                 const std::string& secondText, const std::string& thirdText) const {
    // The two zeros stand for the second and third number, which Writer's events do not carry. The
    // entry is filled by position, so they keep the texts in their places.
    forwardLog(m_handler, LogEntry{number, event, level, text, 0, 0, secondText, thirdText});
}

void Writer::reportDeviceSaving(std::uint32_t value, const std::string& text) const {
    forwardStage(m_handler, Stage::SavingDevice, value, text);
}

void Writer::reportStage(Stage stage, std::uint32_t value) const { forwardStage(m_handler, stage, value); }

}  // namespace projectfile
