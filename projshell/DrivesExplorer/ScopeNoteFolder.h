#pragma once

#include <string>

#include "projshell/DrivesExplorer/Folder.h"

// A text note below a scope folder; stored only in TLV files of revision 77
// and later.
class CScopeNoteFolder : public IFolder {
public:
    static constexpr int Type = 32;
    static constexpr int StoredFromRevision = 77;

    // The old format has no notes: nothing is written or read.
    void getState(CState&, std::locale, int, const CParameter*) const override {}
    void setState(CState&, std::locale, int, CParameter*) override {}
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    int getType() const override { return Type; }
    // Below revision 77 reports the folder skipped and throws
    // std::runtime_error "Not saving this folder".
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    // "Note <n>: <date> <time>" from the parent scope folder's note counter
    // and the local clock; a note outside a scope folder keeps its name.
    void assignDefaultName();

    const std::string& getNote() const noexcept { return m_note; }
    void setNote(const std::string& note) { m_note = note; }

private:
    std::string m_name;
    std::string m_note;
};
