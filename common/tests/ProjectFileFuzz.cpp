/*
 * Takes raw bytes through a full open and save of a project and aborts when two steps contradict
 * each other. The bytes go to a scratch file, the format test and the revision probe run on it,
 * then a Reader opens it, and their answers are compared. If the reader accepts the file, its
 * getters are exercised and rewrite copies the content into a Writer, whose bytes must read back
 * and save identically. tolerate wraps steps that may throw on bad input, while broken reports a
 * contradiction.
 */
#include "ProjectFileFuzz.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Error.h"
#include "TLV/TLV_Record.h"
#include "FuzzInvariants.h"
#include "common/ProgressReporting.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "platform/Utf.h"

namespace projectfile::fuzz {

namespace {

using fuzzsupport::broken;
using fuzzsupport::tolerate;

class SilentHandler : public ProgressHandler {
public:
    void log(const LogEntry&) override {}
    void reportStage(Stage, std::uint32_t, const std::string&) override {}
    void reportStage(Stage, std::uint32_t) override {}
    std::string getText() override { return {}; }
    LogEntry getLastLogEntry() override { return {}; }
};

// The reader gives out const records but the writer takes mutable ones, hence the clone; the cast
// gives null if the clone is no Record.
tlv::RecordPtr copyOf(const tlv::RecordConstPtr& record) {
    return std::dynamic_pointer_cast<tlv::Record>(record->clone());
}

// Writes what the reader hands out into a new project, as a save after an
// open does, and checks the written document reads back.
void rewrite(const Reader& reader) {
    Writer writer(reader.revision, std::make_shared<SilentHandler>());
    tolerate([&] { writer.insert(copyOf(reader.getUiSettings())); });
    tolerate([&] { writer.insert(copyOf(reader.getAppOptions())); });
    tolerate([&] { writer.insert(copyOf(reader.getFolderTree())); });
    tolerate([&] { writer.setProjectPassword(reader.getProjectPassword()); });
    std::map<std::uint32_t, std::uint32_t> positions;  // device id to its place in the new file
    tolerate([&] {
        const tlv::ArrayConstPtr devices = reader.getDevices();
        for (std::uint32_t i = 0; i < devices->size(); ++i) {
            const std::uint32_t id = 1000 - i;  // descending, so the ids come back reordered
            // The inner tolerate lets one refused device be skipped while the rest still go in.
            tolerate([&] {
                writer.insertDevice(copyOf(devices->getRecord(i)), id);
                // Since C++17 the right side is evaluated first, so size() does not yet count the
                // new id: 1000 gets 0, 999 gets 1. A refused device throws before this line and
                // takes no place.
                positions[id] = static_cast<std::uint32_t>(positions.size());
            });
        }
    });
    for (std::uint32_t i = 0; i < reader.getDeviceSupportCount(); ++i) {
        tolerate([&] { writer.insertDeviceSupport(copyOf(reader.getDeviceSupport(i))); });
    }
    tolerate([&] {
        // There is no end condition: getUserFile throws past the last file, which ends the loop.
        for (std::uint32_t i = 0;; ++i) {
            writer.insertUserFile(copyOf(reader.getUserFile(i)));
        }
    });
    std::vector<std::uint32_t> ids;
    // The map yields the ids ascending, as getDeviceIds must, although the devices went in
    // descending.
    for (const auto& [id, position] : positions) {
        ids.push_back(id);
        if (writer.getDeviceIndex(id) != position) broken("device index of a rewritten device");
    }
    if (writer.getDeviceIds() != ids) broken("device ids of the rewritten project");

    std::vector<std::uint8_t> written;
    try {
        written = writer.getDocument().toBytes();
    } catch (const tlv::Error&) {
        return;  // a limit of the format, refused before anything is written
    }
    tlv::Document again(PROJECT_DOCUMENT);
    try {
        again.fromBytes(written.data(), written.size());
    } catch (const std::exception&) {
        broken("a written project does not read back");
    }
    if (again.getUnsigned32(PROJECT_REVISION) != reader.revision) broken("revision of a rewritten project");
    if (again.toBytes() != written) broken("a rewritten project does not save identically");
}

}  // namespace

void openAsProjectFile(const std::uint8_t* data, std::size_t size, const std::filesystem::path& scratchFile) {
    {
        // The stream closes at the end of this block, before the file is opened for reading.
        std::ofstream out(scratchFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) broken("scratch file not written");
    }
    const std::wstring path = platform::fromPath(scratchFile);

    std::optional<bool> valid;
    std::optional<std::uint32_t> probed;
    tolerate([&] { valid = isValidFormat(path); });
    tolerate([&] { probed = getDocumentRevision(path); });
    // The optionals are tested for presence here: a value means the call returned without
    // throwing, which needs the eight bytes of tag and length.
    if (size < 8 && (valid || probed)) broken("a file shorter than its head was probed");
    if (valid && !*valid && probed && *probed != 0) broken("probe found a revision in a file of another format");

    std::unique_ptr<Reader> reader;
    tolerate([&] { reader = std::make_unique<Reader>(path, std::make_shared<SilentHandler>()); });
    if (!reader) {
        return;
    }
    if (valid && *valid && probed && *probed != reader->revision) broken("probe and reader disagree on the revision");

    tolerate([&] { reader->getUiSettings(); });
    tolerate([&] { reader->getAppOptions(); });
    tolerate([&] { reader->getFolderTree(); });
    tolerate([&] { reader->getProjectPassword(); });
    tolerate([&] {
        const tlv::ArrayConstPtr devices = reader->getDevices();
        for (std::uint32_t i = 0; i < devices->size(); ++i) {
            // i + 1 differs from the position, so a map that returned the position itself would be
            // noticed.
            reader->setDeviceIndex(i, i + 1);
        }
        for (std::uint32_t i = 0; i < devices->size(); ++i) {
            if (reader->getDeviceIndex(i) != i + 1) broken("device index map");
        }
    });
    rewrite(*reader);
}

}  // namespace projectfile::fuzz
