#pragma once

#include <locale>

// Process-wide state that the value kinds read and the project document and
// the front end set. It sits here, below the document, so the values never
// reach up to it.
namespace parameters {

struct DocumentState {
    // Set by the drive folder just before it writes a drive: whether that
    // drive's persona is an Orrin dialog persona. Unsigned values choose their
    // revision-76 field by it.
    bool m_writingDialogDrive = false;
};

// The one instance; the project document sets its fields.
DocumentState& documentState();

// The locale through which every value kind reads and writes number texts: a
// copy of the global locale when first asked for, until the front end
// installs the "english" locale (installProgramLocale).
const std::locale& programLocale();
void setProgramLocale(const std::locale& locale);
// Makes the locale the program locale and the global locale.
void installProgramLocale(const std::locale& locale);

}  // namespace parameters
