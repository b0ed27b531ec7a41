#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "projshell/DrivesExplorer/Folder.h"

// One file of a drive's own file system: a type code, a name and the bytes.
// Old files keep the bytes as Base64 text, TLV files as a user file.
class CFlashFile : public IMemento {
public:
    CFlashFile() = default;
    explicit CFlashFile(tlv::RecordConstPtr fileRecord);

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    tlv::RecordPtr serialize() const;

    std::uint32_t getType() const noexcept { return m_type; }
    void setType(std::uint32_t type) noexcept { m_type = type; }
    const std::string& getName() const noexcept { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::vector<std::uint8_t>& getData() const noexcept { return m_data; }
    void setData(std::vector<std::uint8_t> data) { m_data = std::move(data); }

private:
    std::uint32_t m_type = 0;
    std::string m_name;
    std::vector<std::uint8_t> m_data;
};

// Base64 of the bytes in lines of 76 characters, each complete line followed
// by CR LF, the characters of a last incomplete group directly after the
// rest.
std::string base64Lines(const std::vector<std::uint8_t>& bytes);
// Decodes Base64, passing over every character outside the alphabet (line
// breaks, '=').
std::vector<std::uint8_t> decodeBase64Lenient(const std::string& text);

// The drive file system below a drive folder; its name is always
// "Drive File System".
class CFlashFileFolder : public IFolder {
public:
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return "Drive File System"; }
    void setName(const std::string&) override {}
    int getType() const override { return 17; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    std::deque<CFlashFile>& files() noexcept { return m_files; }
    const std::deque<CFlashFile>& files() const noexcept { return m_files; }

private:
    std::deque<CFlashFile> m_files;
};

// The file system of a J900 device: the same files, kept only in TLV files.
class CJ900FlashFileFolder : public IFolder {
public:
    void getState(CState&, std::locale, int, const CParameter*) const override {}
    void setState(CState&, std::locale, int, CParameter*) override {}
    std::string getName() const override { return "Drive File System"; }
    void setName(const std::string&) override {}
    int getType() const override { return 34; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    std::vector<CFlashFile>& files() noexcept { return m_files; }
    const std::vector<CFlashFile>& files() const noexcept { return m_files; }

private:
    std::vector<CFlashFile> m_files;
};
