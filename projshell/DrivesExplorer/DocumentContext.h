#pragma once

#include <string>

class CFolderTree;

// What the folders need of the project document. The document lives above
// this library, so it installs itself here when it is created; tests install
// a context of their own.
class IDocumentContext {
public:
    virtual ~IDocumentContext() = default;
    virtual int getRevision() const = 0;
    // The project's folder tree; null while the document has no project.
    virtual CFolderTree* getFolderTree() = 0;
    // Stores the name of the project root folder as the project's caption.
    virtual void setProjectCaption(const std::string& caption) = 0;
    // The path of the project file being opened or last opened; empty when
    // there is none.
    virtual std::string getOpenedProjectPath() const { return {}; }
};

// The installed context, or null when none is installed.
IDocumentContext* documentContext() noexcept;
// Installs the context (null removes it); the caller keeps ownership.
void setDocumentContext(IDocumentContext* context) noexcept;
