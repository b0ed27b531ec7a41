#pragma once

#include <string>

class CFolderTree;

namespace platform {
class Storage;
}  // namespace platform

// What the folders need of the project document. The document lives above
// this library, so it installs itself here when it is created; tests install
// a context of their own.
class IDocumentContext {
public:
    virtual ~IDocumentContext() = default;
    virtual int getRevision() const = 0;
    // While an archive is written, the revision its reader takes it at (an
    // archive states one whatever its own); else 0.
    virtual int getArchiveReadRevision() const { return 0; }
    // The project's folder tree; null while the document has no project.
    virtual CFolderTree* getFolderTree() = 0;
    // Stores the name of the project root folder as the project's caption.
    virtual void setProjectCaption(const std::string& caption) = 0;
    // The path of the project file being opened or last opened; empty when
    // there is none.
    virtual std::string getOpenedProjectPath() const { return {}; }

    // What the old compound project file reads and writes of the document:
    // the project password (an empty one clears the password-set flag),
    // whether the drives' technical files travel with the project, and the
    // document's own "Doc" stream.
    virtual bool isPasswordSet() const noexcept { return false; }
    virtual const std::string& getProjectPassword() const noexcept;
    virtual void setProjectPassword(const std::string& /*password*/) {}
    virtual bool storesTechnicalData() const noexcept { return false; }
    virtual void saveDocStream(platform::Storage& /*root*/) const {}
    virtual void loadDocStream(int /*revision*/, platform::Storage& /*root*/) {}
};

// The installed context, or null when none is installed.
IDocumentContext* documentContext() noexcept;
// Installs the context (null removes it); the caller keeps ownership.
void setDocumentContext(IDocumentContext* context) noexcept;
