#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TLV/TLV_Document.h"
#include "common/ProgressReporting.h"

namespace projectfile {

// The first revision stored as a TLV project file, and the one assumed for a
// file that does not name its revision.
inline constexpr std::uint32_t FirstTlvRevision = 76;

// Size of the file in bytes. Throws std::runtime_error when the path names no
// readable file.
std::size_t fileSize(const std::wstring& filePath);

// True when the file is a TLV project file: a document tag (any id) whose
// length covers exactly the rest of the file. Looks at the first 8 bytes only.
// A name of no regular file (a folder, pipe or device) is one it cannot
// open: std::runtime_error, as for a missing file, without waiting.
bool isValidFormat(const std::wstring& filePath);

// The revision the file was written at, found by stepping over the top-level
// elements without loading them: 0 when the file is no TLV project file, 76
// when it does not name its revision. Refuses what isValidFormat refuses.
std::uint32_t getDocumentRevision(const std::wstring& filePath);

// A project file opened for reading, handed to every object that reads itself.
class Reader {
public:
    // Reads the whole file. Throws tlv::Error as the document does, and
    // std::runtime_error when its root is not a project document.
    Reader(const std::wstring& filePath, ProgressHandlerPtr handler);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    tlv::RecordConstPtr getUiSettings() const;
    tlv::RecordConstPtr getAppOptions() const;
    tlv::RecordConstPtr getFolderTree() const;
    tlv::ArrayConstPtr getDevices() const;
    std::uint32_t getDeviceSupportCount() const;
    tlv::RecordConstPtr getDeviceSupport(std::uint32_t position) const;
    tlv::RecordConstPtr getUserFile(std::uint32_t position) const;
    // Claims a file name for a user file written back while this file is
    // opened; false when the name was claimed before in the same open, so
    // that two documents never land in one file.
    bool claimWrittenFileName(const std::string& name) const;
    // Where the search for a free variant of the name ("name (2).ext", ...)
    // goes on in this open, 2 at first: every variant below it is claimed,
    // so many documents of one name cost no more each than the first.
    unsigned& nextVariantNumber(const std::string& name) const;
    // The project password as stored; empty when none is set. Never print or
    // log it.
    std::wstring getProjectPassword() const;

    // The index under which the device at that position of the file was
    // registered while reading.
    void setDeviceIndex(std::uint32_t deviceInFile, std::uint32_t index);
    std::uint32_t getDeviceIndex(std::uint32_t deviceInFile) const;

    // Events go to the handler; without one they are dropped.
    void log(std::uint32_t number, Event event, Level level, const std::string& text = {},
             std::uint32_t secondNumber = 0, std::uint32_t thirdNumber = 0, const std::string& secondText = {},
             const std::string& thirdText = {}) const;
    void reportDeviceLoading(std::uint32_t value, const std::string& text) const;
    void reportStage(Stage stage, std::uint32_t value) const;

    const ProgressHandlerPtr& getHandler() const noexcept { return m_handler; }
    std::uint32_t getRevision() const noexcept { return revision; }

private:
    tlv::Document m_document;
    std::map<std::uint32_t, std::uint32_t> m_deviceIndex;
    ProgressHandlerPtr m_handler;
    mutable std::set<std::string> m_writtenFileNames;
    mutable std::map<std::string, unsigned> m_nextVariantNumbers;

public:
    // The file's revision, read directly by the objects being read.
    const std::uint32_t revision;
};

// What the readers of one device's records need: the index the device is
// registered under and the reader of the file.
struct ReaderWithDeviceInfo {
    std::int32_t deviceIndex;
    const Reader& reader;
};

// A new project document being built at a revision, handed to every object
// that writes itself.
class Writer {
public:
    // Starts the document with its revision and the three arrays every project
    // file holds, empty.
    Writer(std::uint32_t revision, ProgressHandlerPtr handler);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    std::uint32_t getRevision() const noexcept { return m_revision; }
    const ProgressHandlerPtr& getHandler() const noexcept { return m_handler; }
    tlv::Document& getDocument() noexcept { return m_document; }
    const tlv::Document& getDocument() const noexcept { return m_document; }

    // Adds a top-level element, replacing one with the same tag. Devices go
    // through insertDevice.
    void insert(tlv::TripletPtr element);
    // The record's bytes are taken at once and the record let go (a project's
    // device records take many times the memory of their bytes): it is not
    // to be changed afterwards. getDocument() holds those bytes in its place.
    void insertDevice(tlv::RecordPtr deviceRecord, std::uint32_t deviceId);
    // Position in the device array of the device with that id.
    std::uint32_t getDeviceIndex(std::uint32_t deviceId) const;
    // Ids of the devices inserted so far, ascending.
    std::vector<std::uint32_t> getDeviceIds() const;
    // Appends the record unless one with the same series and software version
    // is already there.
    void insertDeviceSupport(tlv::RecordPtr supportRecord);
    std::uint32_t getUserFileCount() const;
    void insertUserFile(tlv::RecordPtr fileRecord);
    void setProjectPassword(const std::wstring& password);

    void save(const std::wstring& filePath);

    void log(std::uint32_t number, Event event, Level level, const std::string& text = {},
             const std::string& secondText = {}, const std::string& thirdText = {}) const;
    void reportDeviceSaving(std::uint32_t value, const std::string& text) const;
    void reportStage(Stage stage, std::uint32_t value) const;

private:
    tlv::Document m_document;
    std::map<std::uint32_t, std::uint32_t> m_deviceIds;
    ProgressHandlerPtr m_handler;
    std::uint32_t m_revision;
};

// Holds many small records as their bytes, each written as soon as it is
// made, for a save that would otherwise build a whole tree of them and only
// then walk it.
class RecordBytes {
public:
    // The elements are saved inside these containers, outermost first.
    explicit RecordBytes(std::vector<tlv::Tag> enclosing) : m_enclosing(std::move(enclosing)) {}

    // An element holding the bytes write writes at the position (one whole
    // element of the tag), as the save writes them; null when write fails or
    // the bytes could differ where saved (offsets of shared references): the
    // caller then saves the record built, which fails where it always did.
    // std::bad_alloc passes on.
    tlv::TripletPtr written(tlv::Tag tag, const std::function<void(tlv::Target&, std::uint32_t&)>& write);

private:
    std::vector<tlv::Tag> m_enclosing;
    std::vector<std::uint8_t> m_scratch;
};

}  // namespace projectfile
