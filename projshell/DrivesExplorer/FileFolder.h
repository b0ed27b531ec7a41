#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "projshell/DrivesExplorer/Folder.h"

namespace platform {
class Storage;
}

// Linked user documents of a project. Old files store only the links; TLV
// files carry the documents themselves as user files, and opening one writes
// each document back into the run's own folder below the work folder
// (GetRunDirectory) and links the folder to that copy.
class CFileFolder : public IFolder {
public:
    // Largest document embedded into a project file (the TLV limit of a
    // binary value).
    static constexpr std::size_t MaxDocumentSize = 16'000'000;

    CFileFolder();

    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;
    std::string getName() const override { return m_name; }
    void setName(const std::string& name) override { m_name = name; }
    int getType() const override { return 4; }
    tlv::RecordPtr doFolderDataSerialize(projectfile::Writer& writer) const override;
    void doFolderDataDeserialize(tlv::RecordConstPtr record, projectfile::Reader& reader) override;

    // The archive swaps each link for the document's place in the archive
    // and puts the old links back afterwards.
    void replaceLink(std::size_t index, const std::string& path);
    void removeLink(std::size_t index);
    void restoreLinks();

    // The bytes of the document the link at index names, to be embedded in
    // a project file or an archive: "" when it may be embedded and was read,
    // else why it is left out. A link taken from an old file is embedded
    // only from the project's folder or the work folder; only a regular file
    // of at most MaxDocumentSize bytes is read, from the descriptor checked.
    std::string readDocument(std::size_t index, std::vector<std::uint8_t>& bytes) const;

    std::vector<std::string> getLinks() const;
    // The link texts an old-format file holds for the documents.
    std::vector<std::string> writtenLinks() const;

    // The names of the copies one archive's open writes into the run's
    // folder.
    class ArchiveCopyNames {
    public:
        bool claimWrittenFileName(const std::string& name) const;
        unsigned& nextVariantNumber(const std::string& name) const;

    private:
        mutable std::set<std::string> m_claimed;
        mutable std::map<std::string, unsigned> m_nextVariant;
    };
    // Each link to a document the archive holds (under "Documents") becomes
    // a link to its copy in the run's folder, as a project file's documents
    // do; returns a line for each such link left as it was.
    std::vector<std::string> takeArchivedDocuments(platform::Storage& documents, const ArchiveCopyNames& names);
    // The name the document was stored under where its copy in this run's
    // folder had to take a shorter one (the file system's limit); else empty.
    std::string documentName(std::size_t index) const;
    // Whether the link at index is the copy an open wrote into this run's
    // folder and that copy has gone (with the folder, say): the project's
    // document is then nowhere to be read.
    bool runCopyGone(std::size_t index) const;
    std::size_t size() const noexcept { return m_links.size(); }
    int getInstanceNumber() const noexcept { return m_instance; }

    // The number the next file folder gets (tests).
    static void setNextInstanceNumber(int number);

private:
    struct Link {
        std::string path;
        // Read from an old project file, whose links may name any file.
        bool fromOldFile = false;
        // What an old-format file records for a working copy in this run's
        // folder: the place the work folder gives it; else empty (the path).
        std::string recorded;
        // The stored name, where the copy's own name is a shorter one.
        std::string name;
    };

    static Link linkFromOldState(const std::string& path);
    static bool runCopyGone(const Link& link);
    bool mayEmbed(const std::filesystem::path& file, std::string& reason) const;
    std::string readDocument(const Link& link, std::vector<std::uint8_t>& bytes) const;

    std::string m_name;
    std::vector<Link> m_links;
    std::map<std::size_t, Link> m_savedLinks;
    int m_instance;
    // The folder of the old project file the links were read from.
    std::string m_oldFileFolder;
};

// From this revision up a document's stored name carries the folder's
// instance number; below it, a count its reader takes off again.
inline constexpr int FirstRevisionWithInstanceNames = 79;

// The name a linked document is stored under in a project file of that
// revision: "<base>~<user files so far><ext>" below 79, else
// "<instance>___<base><ext>", where base drops everything up to the first
// "___" of the link's file name.
std::string fileFolderStoredName(const std::string& link, int revision, std::uint32_t userFileCount,
                                 int instanceNumber);

// A stored name reduced to its last component, or "" when that is empty,
// "." or "..", or holds ':' (a drive prefix too) or NUL: a name from a
// project file never leads out of the folder it is written to.
std::string safeDocumentName(const std::string& storedName);

// A name stored below revision 79 without the "~<count>" its writer put
// before the extension, the count being the file's instance id; any other
// name as it is.
std::string withoutStoredCount(const std::string& storedName, std::uint32_t count);
