/*
 * Moves a note's text to and from its folder data record and builds a note's default name. Saving
 * checks the writer's revision first and throws for an older file instead of returning a record.
 * The default name joins the parent scope folder's counter with the local date and time.
 */
#include "projshell/DrivesExplorer/ScopeNoteFolder.h"

#include <ctime>
#include <stdexcept>

#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "projshell/DrivesExplorer/ScopeFolder.h"

namespace {

std::string localText(std::time_t when, const char* format) {
    std::tm parts{};
    localtime_r(&when, &parts);
    // Both formats used here give eight characters; a result that did not fit would leave the
    // array's contents unspecified.
    char text[32] = {};
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

}  // namespace

tlv::RecordPtr CScopeNoteFolder::doFolderDataSerialize(projectfile::Writer& writer) const {
    const int revision = static_cast<int>(writer.getRevision());
    if (revision < StoredFromRevision) {
        // Reporting changes nothing of the folder.
        const_cast<CScopeNoteFolder*>(this)->reportSkipped(revision);
        throw FolderLeftOut("Not saving this folder");
    }
    auto record = std::make_shared<tlv::Record>(projectfile::FOLDER_DATA_RECORD);
    record->setWString(projectfile::SCOPE_NOTE, StringToWString(m_note));
    return record;
}

void CScopeNoteFolder::doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader&) {
    m_note = WStringToString(record->getWString(projectfile::SCOPE_NOTE));
}

void CScopeNoteFolder::assignDefaultName() {
    auto* scope = dynamic_cast<CScopeFolder*>(getParent());
    if (scope == nullptr) {
        // No counter to number it by: the note keeps the name it was created with.
        return;
    }
    const std::time_t now = std::time(nullptr);
    m_name = "Note " + std::to_string(scope->getNoteCounter()) + ": " + localText(now, "%m/%d/%y") + " " +
             localText(now, "%H:%M:%S");
    // Advanced last, so the name carries the number before the increment: a counter of 0 gives
    // "Note 0" and becomes 1.
    scope->takeNoteNumber();
}
