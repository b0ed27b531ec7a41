#pragma once

#include <cstdint>
#include <string>

#include "TLV/TLV_Record.h"

namespace tlv {

// A record of type 0x01 that is a whole file: opened and saved in one piece.
class Document final : public Record {
public:
    // Largest file content ever read: one document element at its limit.
    static constexpr std::uint32_t MaxFileSize = Record::MaxLength + 8;

    explicit Document(Tag tag);
    // Tag type 0x01 id 0, then openAs(path).
    explicit Document(const std::wstring& path);
    Document(const Document& other) = default;
    ~Document() override = default;

    TripletPtr clone() const override;
    void clear() override;

    void openAs(const std::wstring& path);
    // Serializes into the file's temporary, which replaces the file only once
    // complete: a failed save leaves an existing file as it was. Errors come
    // as from serializing into memory first.
    void saveAs(const std::wstring& path);
    // The line naming the file, why and what to do, of the last save whose
    // file could not be opened, written or replaced; else empty.
    const std::string& saveFailure() const noexcept { return m_saveFailure; }
    // Size in bytes of the file named by the file name.
    std::uint32_t fileSize() const;

    const std::wstring& fileName() const noexcept { return m_fileName; }

    // The bytes the document is saved as.
    std::vector<std::uint8_t> toBytes() const;
    // Reads the document from bytes as openAs reads a file's content.
    void fromBytes(const std::uint8_t* data, std::size_t size);

private:
    std::wstring m_fileName;
    std::string m_saveFailure;
    // Bytes of the last open or save: the next save reserves that much
    // instead of walking the tree for a size first.
    mutable std::size_t m_knownSize = 0;
};

}  // namespace tlv
