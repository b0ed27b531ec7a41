// The old compound project file (revisions below 76): its layout, the
// "Version" stream, writing the folder storages and reading them back.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "UpdFiles/PatchFile.h"
#include "common/DeviceError.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/Logger.h"
#include "common/ProgressReporting.h"
#include "common/RevisionMap.h"
#include "common/RunTempFolder.h"
#include "common/State.h"
#include "parameters/DriveRatings.h"
#include "parameters/ParameterGroup.h"
#include "platform/CaseFold.h"
#include "platform/CodePage.h"
#include "platform/CompoundFile.h"
#include "platform/Utf.h"
#include "projshell/DrivesExplorer/DocumentContext.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderFactory.h"
#include "projshell/DrivesExplorer/FolderNameOrder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/Persona/InstallService.h"
#include "projshell/Persona/PersonaDescriptor.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XMLPersona.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"
#include "common/StringHelpers.h"

namespace {

constexpr const char* TreeStorageName = "Tree Storage";
constexpr const char* VersionStreamName = "Version";
// Saving uses "item" and loading "Item". Both reach the same stream because element names in a
// compound file compare without regard to case.
constexpr const char* ItemStreamName = "item";
constexpr const char* ItemStreamReadName = "Item";
constexpr const char* IndexStreamName = "index";
constexpr const char* CorruptFileKey = "IDS_VERSION_INCOMPATIBLE_OR_CORRUPT";
// CreateMode holds no STGM_CREATE, so creating an element under a name already in use fails
// instead of overwriting it. ReplaceMode adds the flag for copies that may meet an older stream of
// the same name.
constexpr std::uint32_t CreateMode = platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;
constexpr std::uint32_t ReplaceMode = platform::STGM_CREATE | CreateMode;
constexpr std::uint32_t ReadMode = platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE;

// The "Version" text has no field tags: the revision at its head alone tells which fields follow.
// makeVersionText and loadOldFormat must therefore use the same two limits, or one field would be
// read as another.
constexpr int PasswordFromRevision = 42;
constexpr int UpdateFromRevision = 43;
constexpr int NewestRevision = 88;
// Between these two revisions, both included, a number must be in the revision map to be opened;
// outside them an unlisted number passes this check.
constexpr int OldestTestBuildCheck = 33;
constexpr int NewestTestBuildCheck = 74;

// Folder types the save and read rules name.
constexpr int ProjectParameterFolderType = 3;
constexpr int MotionOptionFolderType = 5;
constexpr int DriveFolderType = 9;
constexpr int ProjectFolderType = 10;
constexpr int RuleflowFolderType = 18;
constexpr int CascadeControllerFolderType = 26;
constexpr int PersonalFolderType = 25;
constexpr int PasswordProtectedFolderType = 27;
constexpr int SafetyFolderType = 29;
constexpr int TimedActionsUnitFolderType = 30;
constexpr int VknFolderType = 31;
constexpr int ScopeNoteFolderType = 32;

// Any other value that getSaveReason returns is a drive refusal reason, which
// saveToStructuredStorage hands to reportDeviceSkipped.
constexpr int SkipCode = CFolderTree::SkipCode;
constexpr int FlattenCode = CFolderTree::FlattenCode;
constexpr int WriteCode = CFolderTree::WriteCode;

// Storage names are unique for the whole process and carry no order.
int& folderStorageCounter() {
    // The counter is not set back between saves, so a second save in the same process carries on
    // with higher numbers. A sibling's place is kept in its index stream instead.
    static int counter = 0;
    return counter;
}

int documentRevision() {
    const IDocumentContext* context = documentContext();
    // Without a document the newest revision stands in, so the upper revision limits tested in
    // getSaveReason and driveRefusalReason do not apply, 88 being below none of them.
    return context != nullptr ? context->getRevision() : NewestRevision;
}

void throwSystemText(platform::HRESULT hr) {
    if (platform::failed(hr)) {
        // The exception text is a message key for the failed call. As a runtime_error it ends up
        // as status 2 where loadOldFormat catches it.
        throw std::runtime_error(CFileHelper::getStorageErrorKey(hr));
    }
}

void writeWholeStream(platform::Storage& storage, const char* name, const std::string& text) {
    std::shared_ptr<platform::Stream> stream;
    throwSystemText(storage.createStream(name, CreateMode, stream));
    std::uint32_t written = 0;
    throwSystemText(stream->write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
    // A write can report success and still store less than it was given; that counts as a full
    // medium, so a cut-off text is not taken for a whole one.
    if (written < text.size()) {
        throw std::runtime_error("IDS_ERROR_MEDIUMFULL");
    }
}

// Appends the stream's bytes, 99 at a time, up to the first short read.
// What the stream says it holds comes in one read first: drive records
// run to megabytes.
std::string readWholeStream(platform::Stream& stream) {
    std::string text;
    // A stream that states 250 bytes gets them in one read, and the loop below then confirms the
    // end with an empty read. If the size is given as 0, the same 250 bytes arrive as 99, 99 and
    // 52, and the short third read ends the loop.
    if (const std::uint64_t size = stream.size(); size > 0 && size <= UINT32_MAX) {
        text.resize(static_cast<std::size_t>(size));
        std::uint32_t read = 0;
        if (platform::failed(stream.read(text.data(), static_cast<std::uint32_t>(size), &read))) {
            // A failed read counts as no bytes, here and in the loop, so callers get the text up
            // to that point and no error. They have to judge from the text itself whether it is
            // complete.
            read = 0;
        }
        text.resize(read);
        if (read < size) {
            return text;
        }
    }
    char buffer[99];
    for (;;) {
        std::uint32_t read = 0;
        if (platform::failed(stream.read(buffer, sizeof buffer, &read))) {
            read = 0;
        }
        text.append(buffer, read);
        if (read < sizeof buffer) {
            return text;
        }
    }
}

// The "Version" text, read field by field; any field it cannot hold makes
// the file corrupt.
class VersionReader {
public:
    explicit VersionReader(std::string text) : m_text(std::move(text)) {}

    // Skips leading white space, takes an optional sign and stops on the first character that is
    // no digit. The TAB behind the number stays unread, because character() expects to start on
    // it.
    long number() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) {
            ++m_at;
        }
        const std::size_t start = m_at;
        if (m_at < m_text.size() && (m_text[m_at] == '-' || m_text[m_at] == '+')) {
            ++m_at;
        }
        long value = 0;
        bool digits = false;
        while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) {
            if (value > 1'000'000'000L) {
                corrupt();
            }
            value = value * 10 + (m_text[m_at] - '0');
            digits = true;
            ++m_at;
        }
        if (!digits) {
            corrupt();
        }
        // Without a digit corrupt() has already thrown, so start lies inside the text here.
        return m_text[start] == '-' ? -value : value;
    }

    // A count of fields that each take at least two characters.
    std::size_t count() {
        // The limit is checked before a caller sizes anything by the count. In "3", TAB, "a", TAB,
        // "b", TAB, "c", TAB, seven characters remain after the 3, which allows at most 3 fields;
        // a count of 4 would be refused.
        const long n = number();
        if (n < 0 || static_cast<std::size_t>(n) > (m_text.size() - m_at) / 2) {
            corrupt();
        }
        return static_cast<std::size_t>(n);
    }

    // The one character that stands after a TAB.
    char character() {
        // Characters are taken by position, not by looking for a separator, so a password may
        // itself contain digits or a TAB. Afterwards the position is on the TAB behind the
        // character, ready for the next call or for number(), which skips it.
        if (m_at + 1 >= m_text.size() || m_text[m_at] != '\t') {
            corrupt();
        }
        const char c = m_text[m_at + 1];
        m_at += 2;
        return c;
    }

    [[noreturn]] static void corrupt() { throw std::runtime_error(CorruptFileKey); }

private:
    std::string m_text;
    std::size_t m_at = 0;
};

bool isFolderStorageName(const std::string& name) {
    // At least one digit must follow the word: "Folder12" is a folder storage, while "Folder" and
    // "FolderA" are not. These are the names writeFolderStorage gives out.
    if (name.size() <= 6 || !platform::asciiEqualsIgnoringCase(name.substr(0, 6), "Folder")) {
        return false;
    }
    return std::all_of(name.begin() + 6, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Copies a stored password-protected folder into its own storage, without
// the streams and folder storages that the save writes afresh.
void copyOwnStorage(platform::Storage& source, platform::Storage& destination) {
    std::vector<platform::ElementInfo> elements;
    throwSystemText(source.enumElements(elements));
    for (const auto& element : elements) {
        // The save writes both streams anew before it copies this storage back over them; were
        // they kept here, the old state and index would replace the fresh ones.
        if (platform::asciiEqualsIgnoringCase(element.name, ItemStreamName) ||
            platform::asciiEqualsIgnoringCase(element.name, IndexStreamName)) {
            continue;
        }
        if (element.kind == platform::ElementKind::Stream) {
            std::shared_ptr<platform::Stream> in;
            throwSystemText(source.openStream(element.name, ReadMode, in));
            const std::string bytes = readWholeStream(*in);
            std::shared_ptr<platform::Stream> out;
            // The folder's own storage may already hold a stream of this name, which CreateMode
            // would refuse.
            throwSystemText(destination.createStream(element.name, ReplaceMode, out));
            std::uint32_t written = 0;
            throwSystemText(out->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written));
            continue;
        }
        // Tested after the streams are dealt with, so a stream that happens to be called "Folder3"
        // is still copied; only storages are left out by this name.
        if (isFolderStorageName(element.name)) {
            continue;
        }
        std::shared_ptr<platform::Storage> in;
        throwSystemText(source.openStorage(element.name, ReadMode, in));
        std::shared_ptr<platform::Storage> out;
        // A storage that already exists is opened and copied into, since creating it again under
        // CreateMode would fail.
        if (platform::failed(destination.openStorage(element.name, CreateMode, out))) {
            throwSystemText(destination.createStorage(element.name, CreateMode, out));
        }
        throwSystemText(in->copyTo(*out));
    }
}

// The drive checks of the save, in the drive folder's own order (option
// PLX804 before the expand lock). A rule of the drive's that would skip it
// silently reports it as not supported, so a drive is never dropped unseen.
int driveRefusalReason(const IFolder* drive, int revision) {
    // The first rule that applies decides the reason reported, so reordering these tests changes
    // what the user is told about a drive that breaks several of them.
    if (!drive->isSupportedInRevision(revision)) {
        return 4;
    }
    if (revision < 88 && drive->hasPlx804Option()) {
        return 9;
    }
    if (revision < 84 && drive->lockStatus().isExpandLocked()) {
        return 6;
    }
    const IPersona* persona = drive->getDrivePersona();
    // A drive without a persona has nothing for the remaining rules to test and is written.
    if (persona == nullptr) {
        return WriteCode;
    }
    const IPersonaDescriptor& descriptor = persona->getDescriptor();
    const auto* xml = dynamic_cast<const CXMLPersonaDescriptor*>(&descriptor);
    // The typeid comparison matches CXMLPersona itself and leaves out classes derived from it,
    // whereas the cast for CWellspringPersona below accepts derived classes too.
    if (typeid(*persona) == typeid(CXMLPersona) && revision < 83 && xml != nullptr && xml->hasNonDefaultOptions()) {
        return 2;
    }
    if (revision < 77 && xml != nullptr && persona->getSeries() == "KX-404" && xml->getVoltageCode() == 14) {
        return 4;
    }
    if (dynamic_cast<const CWellspringPersona*>(persona) != nullptr) {
        const auto* wellspring = dynamic_cast<const CWellspringPersonaDescriptor*>(&descriptor);
        // This limit includes revision 77, unlike the neighbouring tests: at 77 the N flag still
        // refuses the drive, at 78 it no longer does.
        if (revision <= 77 && wellspring != nullptr && powerCodeHasNFlag(wellspring->getPower())) {
            return 1;
        }
        if (revision < 81 && wellspring != nullptr) {
            int code = 0;
            try {
                code = voltageCodeFromText(StringToWString(wellspring->getVoltage()));
            } catch (const std::runtime_error&) {
                // A voltage text that cannot be turned into a code is no reason to refuse the
                // drive: 0 matches none of the three codes tested next.
                code = 0;
            }
            if (code == 16 || code == 17 || code == 18) {
                return 3;
            }
        }
    }
    return WriteCode;
}

bool contains(const IFolder* parent, const IFolder* child) {
    if (parent == nullptr) {
        return false;
    }
    const auto children = parent->getSubfolders();
    return std::find(children.begin(), children.end(), child) != children.end();
}

// Takes the folder out of its parent before deleting it, so the parent keeps no pointer to freed
// memory. A load can fail before the folder is created or attached, hence the null test and the
// look into the parent's list.
void discard(IFolder* folder, IFolder* parent) {
    if (folder == nullptr) {
        return;
    }
    if (contains(parent, folder)) {
        parent->removeSubfolder(folder);
    }
    delete folder;
}

std::string codePageNotePrefix(int revision) {
    return "Revision " + std::to_string(revision) + " holds Windows-1252 text only: ";
}

std::string quoted(const std::string& text) { return "\"" + platform::printable(text) + "\""; }

// A text as the old format gives it back.
std::string throughCodePage(const std::string& text) { return platform::cp1252ToUtf8(platform::utf8ToCp1252(text)); }

// A folder the open leaves out is said on the console, not in the log
// alone: the project would otherwise open short without a word. A folder
// that failed before it took its name is told by its class and place.
void sayNotLoaded(const IFolder* folder, const std::string& className, const IFolder* parent, const std::string& why) {
    const std::string place = parent != nullptr ? parent->getPath() : std::string();
    std::string what;
    if (folder != nullptr && !folder->getName().empty()) {
        what = "Folder " + quoted(place + "\\" + folder->getName());
    } else {
        what = "A folder" + (className.empty() ? std::string(" without a state") : " of class " + quoted(className)) +
               " below " + quoted(place);
    }
    std::cerr << what << " is not loaded: " << platform::printable(why) << std::endl;
}

template <class Visit>
void walk(IFolder* folder, const Visit& visit) {
    // The visitor runs before the children are asked for, so folders it adds or removes directly
    // below the visited folder are taken into account by the rest of the walk.
    if (folder == nullptr) {
        return;
    }
    visit(folder);
    for (IFolder* child : folder->getSubfolders()) {
        walk(child, visit);
    }
}

}  // namespace

const std::string& IDocumentContext::getProjectPassword() const noexcept {
    // The function returns a reference, so the string has to outlive the call.
    static const std::string none;
    return none;
}

// Status 0 means success. loadOldFormatFrom turns 1 into a logic_error and 2 into a runtime_error,
// both with this text, so the number chosen here decides which exception its caller sees.
void CFolderTree::setFailure(int status, const std::string& text) {
    m_status = status;
    m_errorText = text;
}

// The -1 is the result of a failed save or load, so a catch block can record the failure and leave
// in one statement.
int CFolderTree::failWith(int status, const std::exception& e) {
    KV_LOG(KV::Log::INF) << "CFolderTree >> " << e.what();
    setFailure(status, e.what());
    return -1;
}

int CFolderTree::failUnknown(const std::string& text) {
    KV_LOG(KV::Log::INF) << "Unknown exception";
    setFailure(2, text);
    return -1;
}

// Looks only at the direct children of the root and takes the first project folder. With none, a
// save fails, while a load appends the folder it reads below the root.
IFolder* CFolderTree::findOldFormatTopFolder() const {
    for (IFolder* child : m_root->getSubfolders()) {
        if (child->getType() == ProjectFolderType) {
            return child;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- writing

void CFolderTree::sayChangedTexts(const CState& state, const IFolder* folder, int revision) {
    // A null folder stands for the project's own settings; saveOldFormat passes it when it checks
    // the password.
    const std::string where = folder != nullptr ? "folder " + quoted(folder->getPath()) : "the project's settings";
    for (const CState::ChangedText& changed : state.changedTexts()) {
        std::string line = codePageNotePrefix(revision);
        // For a secret the line names the place but shows neither the original nor the written
        // text.
        if (changed.secret) {
            line += (folder != nullptr ? "a password or serial code of " + where : std::string("the project password")) +
                    " is written with '?' for the characters it lacks.";
        } else if (folder != nullptr && changed.text == folder->getName()) {
            line += "the name of " + where + " is written as " + quoted(changed.written) + ".";
        } else {
            line += "the text " + quoted(changed.text) + " of " + where + " is written as " +
                    quoted(changed.written) + ".";
        }
        // m_saidTexts holds the lines already printed, and insert tells whether this one is new.
        // Two changed texts that lead to the same line are thus reported once.
        if (m_saidTexts.insert(line).second) {
            std::cerr << line << std::endl;
        }
    }
}

// A folder whose state keeps no name comes back under the one its class
// gives it; an archive, read at its own revision, gives the same.
void CFolderTree::sayNameNotKept(const IFolder* folder, int revision) {
    const std::string comesBack = folder->nameFromOldState();
    if (comesBack.empty() || comesBack == folder->getName()) {
        return;
    }
    const std::string line = (m_makingArchive ? std::string("An archive") : "Revision " + std::to_string(revision)) +
                             " keeps no name for folder " + quoted(folder->getPath()) + ": it comes back as " +
                             quoted(comesBack) + ".";
    if (m_saidTexts.insert(line).second) {
        std::cerr << line << std::endl;
    }
}

// The reader puts the project folder's children in name order (the names
// they come back under): a tree in another order comes back reordered.
void CFolderTree::sayOrderNotKept(const IFolder* folder, int revision) {
    if (folder->getType() != ProjectFolderType) {
        return;
    }
    std::vector<std::string> names;
    for (const IFolder* child : folder->getSubfolders()) {
        // Children that are skipped or flattened are left out. The others count under the name the
        // reader will see, which is the class's name where the state keeps none and the name after
        // code page conversion otherwise.
        if (getSaveReason(child, revision) == WriteCode) {
            const std::string comesBack = child->nameFromOldState();
            names.push_back(comesBack.empty() ? throughCodePage(child->getName()) : comesBack);
        }
    }
    // Siblings with equal names do not trigger the message, since the comparison must be below
    // zero for a pair to count as out of order. The reader sorts stably, so such siblings keep
    // their relative order.
    if (std::is_sorted(names.begin(), names.end(),
                       [](const std::string& a, const std::string& b) { return compareFolderNames(a, b) < 0; })) {
        return;
    }
    const std::string line = (m_makingArchive ? std::string("An archive") : "Revision " + std::to_string(revision)) +
                             " keeps no order for the folders of " + quoted(folder->getPath()) +
                             ": they come back in name order.";
    if (m_saidTexts.insert(line).second) {
        std::cerr << line << std::endl;
    }
}

// The old format holds a linked document as its link alone: reopened where
// the document does not lie, the project has lost it.
void CFolderTree::sayLinksOnly(const IFolder* folder, int revision) const {
    const auto* files = dynamic_cast<const CFileFolder*>(folder);
    // An archive carries the linked documents themselves, which takeArchivedDocuments picks up
    // again, so the warning would be wrong for one.
    if (files == nullptr || m_makingArchive) {
        return;
    }
    for (const std::string& link : files->writtenLinks()) {
        std::cerr << "Revision " << revision << " holds linked documents as links only: the document of folder "
                  << quoted(folder->getPath()) << " is not embedded and comes back as the link " << quoted(link)
                  << "." << std::endl;
    }
}

// Siblings whose names the code page makes alike can no longer be told
// apart in the file; a folder whose name the file does not hold is none of
// them.
void CFolderTree::sayNamesMadeAlike(const IFolder* folder, int revision) {
    std::map<std::string, std::vector<const IFolder*>> written;
    for (const IFolder* child : folder->getSubfolders()) {
        if (getSaveReason(child, revision) == WriteCode && child->nameFromOldState().empty()) {
            // The key is the name as it will be written, with ASCII letters raised to upper case.
            // Two siblings called Я and Ж both become "?" and land in one group, as would names
            // that differ only in ASCII case.
            written[platform::asciiToUpper(throughCodePage(child->getName()))].push_back(child);
        }
    }
    for (const auto& [name, alike] : written) {
        std::set<std::string> originals;
        for (const IFolder* child : alike) {
            originals.insert(platform::asciiToUpper(child->getName()));
        }
        // Fewer than two different originals means the names were already alike before the
        // conversion, so the code page has lost nothing and no line is due.
        if (originals.size() < 2) {
            continue;
        }
        std::string line = codePageNotePrefix(revision) + "folders ";
        for (std::size_t i = 0; i < alike.size(); ++i) {
            // Three folders are joined as "a, b and c": nothing before the first, a comma before
            // the second, "and" before the last.
            line += (i == 0 ? "" : i + 1 == alike.size() ? " and " : ", ") + quoted(alike[i]->getPath());
        }
        line += " are all written as " + quoted(throughCodePage(alike.front()->getName())) +
                " and can no longer be told apart.";
        if (m_saidTexts.insert(line).second) {
            std::cerr << line << std::endl;
        }
    }
}

// Builds the text that loadOldFormat takes apart with VersionReader. Revision 75 with password
// "ab" and package bytes 1 and 255 gives the fields 75, 2, a, b, 2, 1, 255, each followed by a
// TAB. Revision 42 stops after the password, revision 41 after its own number.
std::string CFolderTree::makeVersionText(int revision, bool passwordSet, const std::string& password,
                                         const std::vector<std::uint8_t>& package) {
    std::string text = std::to_string(revision) + '\t';
    if (revision >= PasswordFromRevision) {
        // Characters of the text's code page, as every text of the format.
        const std::string part = passwordSet ? platform::utf8ToCp1252(password) : std::string();
        // The length is counted after the conversion, because the reader fetches that many single
        // characters. An "ü" takes two bytes in UTF-8 but one here; counting before the conversion
        // would shift every later field.
        text += std::to_string(part.size()) + '\t';
        for (char c : part) {
            text += c;
            text += '\t';
        }
    }
    if (revision >= UpdateFromRevision) {
        text += std::to_string(package.size()) + '\t';
        for (std::uint8_t byte : package) {
            text += std::to_string(static_cast<unsigned>(byte)) + '\t';
        }
    }
    return text;
}

// Decides whether a folder is written, flattened, skipped or refused at a revision. The save and
// the messages about order and like names all ask here, so a new rule takes effect in both at
// once.
int CFolderTree::getSaveReason(const IFolder* folder, int revision) {
    const int type = folder->getType();
    if (type == DriveFolderType) {
        // A drive that passes its own checks still goes through the general rules below.
        if (int reason = driveRefusalReason(folder, revision); reason != WriteCode) {
            return reason;
        }
    }
    // The folder's children are kept: saveToStructuredStorage writes them in its place, one level
    // higher.
    if (type == VknFolderType && revision < 76) {
        return FlattenCode;
    }
    if ((type == ScopeNoteFolderType || type == SafetyFolderType) && revision < 77) {
        return SkipCode;
    }
    if (revision <= 35 && type == RuleflowFolderType) {
        return SkipCode;
    }
    if (revision < 41 && type == ProjectParameterFolderType) {
        // Only the first child is looked at, so a parameter folder that holds a cascade controller
        // folder further down is still written.
        const auto children = folder->getSubfolders();
        if (!children.empty() && children.front()->getType() == CascadeControllerFolderType) {
            return SkipCode;
        }
    }
    if (revision <= 35 && type == MotionOptionFolderType && folder->getParent() != nullptr &&
        folder->getParent()->hasPlx806Option()) {
        return SkipCode;
    }
    if (revision <= 75 && type == TimedActionsUnitFolderType) {
        return SkipCode;
    }
    if (revision < 44 && type == PasswordProtectedFolderType) {
        return SkipCode;
    }
    // Up to revision 30 a group description holds no sub-group id, so a
    // folder bound to a group below another one (not the group walk's, id
    // 99) reads back without its group, or onto another.
    if (revision <= 30 && (type == ProjectParameterFolderType || type == PersonalFolderType)) {
        if (const auto* list = dynamic_cast<const CParameterFolder*>(folder)) {
            const CParameterGroup description = list->getParameterGroup();
            if (list->getAttachedGroup() && description.getId() != 99 && !description.getHundreds()) {
                return SkipCode;
            }
        }
    }
    return WriteCode;
}

void CFolderTree::saveToStructuredStorage(std::shared_ptr<platform::Storage> parent, IFolder* folder, int index) {
    if (!parent || folder == nullptr) {
        throw std::logic_error("CFolderTree::saveToStructuredStorage() NULL pointer argument");
    }
    const int revision = documentRevision();
    const int reason = getSaveReason(folder, revision);
    if (reason == WriteCode) {
        writeFolderStorage(std::move(parent), folder, index);
        return;
    }
    if (reason == FlattenCode) {
        // The folder itself is not written, and said so; the children stand
        // in its place under prefixed names for this file only; the live tree
        // keeps their own names.
        converter::printStage(projectfile::Stage::FeatureSkipped, 0);
        folder->reportSkipped(revision);
        // Child "B" of folder "A" is written as "A/B". If that child is flattened as well, its
        // prefix is taken while it bears the temporary name, so its own child "C" becomes "A/B/C".
        const std::string prefix = folder->getName() + "/";
        int k = 0;
        for (IFolder* child : folder->getSubfolders()) {
            const std::string own = child->getName();
            child->setName(prefix + own);
            try {
                // The children go into the same parent storage the flattened folder would have
                // used. Each one passes through getSaveReason again, so it can still be skipped or
                // refused by itself.
                saveToStructuredStorage(parent, child, k++);
            } catch (...) {
                // The name belongs to the live tree, so it has to be put back even when the write
                // fails, before the exception goes on.
                child->setName(own);
                throw;
            }
            child->setName(own);
        }
        return;
    }
    converter::printStage(projectfile::Stage::FeatureSkipped, 0);
    if (reason == SkipCode) {
        folder->reportSkipped(revision);
    } else {
        folder->reportDeviceSkipped(revision, reason);
    }
}

void CFolderTree::writeFolderStorage(std::shared_ptr<platform::Storage> parent, IFolder* folder, int index) {
    if (!parent || folder == nullptr) {
        throw std::logic_error("CFolderTree::saveToStructuredStorage() NULL pointer argument");
    }
    const int revision = documentRevision();
    CState state;
    // The state is taken before any storage is created, so an exception from it leaves no
    // half-made storage behind for this folder.
    folder->getState(state, std::locale::classic(), revision, nullptr);
    const std::string text = state.str();
    // A state of nothing reads back as no folder at all (the reader takes
    // the class from its first word): the storage is written as the format
    // has it, and the folder said to be left out, as one the revision
    // cannot hold.
    if (text.empty()) {
        converter::printStage(projectfile::Stage::FeatureSkipped, 0);
        folder->reportSkipped(revision);
    }
    const std::string name = "Folder" + std::to_string(folderStorageCounter()++);
    std::shared_ptr<platform::Storage> storage;
    throwSystemText(parent->createStorage(name, CreateMode, storage));
    writeWholeStream(*storage, ItemStreamName, text);
    // The reader orders siblings by this number, not by storage name. It is stored as decimal
    // text.
    writeWholeStream(*storage, IndexStreamName, std::to_string(index));
    if (!text.empty()) {
        sayNameNotKept(folder, revision);
    }
    sayChangedTexts(state, folder, revision);
    sayNamesMadeAlike(folder, revision);
    sayOrderNotKept(folder, revision);
    sayLinksOnly(folder, revision);
    if (folder->getType() == PasswordProtectedFolderType) {
        if (const auto own = folder->getOwnStorage()) {
            // Copied after the state and index have been written. That works because
            // copyOwnStorage kept both streams out of the own storage when it was loaded;
            // otherwise the copy would bring back old values.
            throwSystemText(own->copyTo(*storage));
        }
    }
    int k = 0;
    for (IFolder* child : folder->getSubfolders()) {
        // The number goes up for skipped children too, so gaps are normal: with the second of
        // three skipped, the written indexes are 0 and 2. The reader needs only their order.
        saveToStructuredStorage(storage, child, k++);
    }
}

int CFolderTree::saveOldFormatTo(const std::string& path) {
    // saveOldFormat sets the status on failure but does not clear it, so the result of an earlier
    // run has to be wiped here.
    m_status = 0;
    m_filePath = path;
    return saveOldFormat();
}

int CFolderTree::saveOldFormat() {
    IDocumentContext* document = documentContext();
    const int revision = documentRevision();
    forgetSaidTexts();
    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> root;
    std::shared_ptr<platform::Storage> tree;
    std::shared_ptr<platform::Stream> version;
    // The whole file is built in memory, and the target path is first written by saveMemoryStorage
    // at the very end. A failure in any step before that returns without having replaced an
    // existing file.
    try {
        CFileHelper::createMemoryStorage(lockBytes, root);
        platform::HRESULT hr = root->createStorage(TreeStorageName, CreateMode, tree);
        if (platform::succeeded(hr)) {
            hr = root->createStream(VersionStreamName, CreateMode, version);
        }
        if (platform::failed(hr)) {
            setFailure(2, CFileHelper::getStorageErrorKey(hr));
            return -1;
        }

        std::vector<std::uint8_t> package;
        if (revision >= UpdateFromRevision) {
            storeTechnicalFiles(package);
        }
        if (revision >= PasswordFromRevision && document != nullptr && document->isPasswordSet()) {
            // This state is thrown away; it serves to find out which password characters the code
            // page lacks, so that they can be reported. The password itself is written by
            // makeVersionText.
            CState password;
            password.codePageText(document->getProjectPassword(), true);
            sayChangedTexts(password, nullptr, revision);
        }
        const std::string text =
            makeVersionText(revision, document != nullptr && document->isPasswordSet(),
                            document != nullptr ? document->getProjectPassword() : std::string(), package);
        std::uint32_t written = 0;
        hr = version->write(text.data(), static_cast<std::uint32_t>(text.size()), &written);
        if (platform::failed(hr)) {
            setFailure(2, CFileHelper::getStorageErrorKey(hr));
            return -1;
        }
        if (written < text.size()) {
            setFailure(2, "IDS_ERROR_MEDIUMFULL");
            return -1;
        }

        if (document != nullptr) {
            document->saveDocStream(*root);
        }
        IFolder* top = findOldFormatTopFolder();
        // The tree below the project folder is all this format stores, so without one there is
        // nothing to write and the save fails.
        if (!m_root->hasSubfolders() || top == nullptr) {
            setFailure(2, "IDS_ERROR_WHILE_SAVING_PROJECT");
            return -1;
        }
        saveToStructuredStorage(tree, top, 0);
    } catch (const std::logic_error& e) {
        return failWith(1, e);
    } catch (const std::exception& e) {
        // The save's failure message shows this text: it says why.
        return failUnknown(e.what());
    } catch (...) {
        return failUnknown("");
    }
    try {
        // A nested storage commits into its parent, so the tree goes before the root that contains
        // it.
        throwSystemText(tree->commit());
        throwSystemText(root->commit());
        throwSystemText(version->commit());
        // Checked before the file is written, so that a project too large to be read back fails
        // now, with advice, rather than at the next open.
        CFileHelper::refuseBeyondReadLimits(m_filePath, *root,
                                            "Save the project at revision 76 or later, or split it into smaller ones.");
        CFileHelper::saveMemoryStorage(m_filePath, lockBytes);
    } catch (const std::runtime_error& e) {
        setFailure(2, e.what());
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- reading

bool CFolderTree::isRefusedTestBuildRevision(int revision) {
    return revision >= OldestTestBuildCheck && revision <= NewestTestBuildCheck &&
           !projectfile::isKnownRevision(revision);
}

// Revision 89 is refused as too new, with the number added to the message key. An unlisted number
// from 33 to 74 is refused as a test build. Both set status 1, which loadOldFormatFrom throws as a
// logic_error.
bool CFolderTree::checkRevision(int revision) {
    if (revision > NewestRevision) {
        char text[64];
        std::snprintf(text, sizeof text, "IDS_INCOMPATIBLE_DOCUMENT_VERSION %d", revision);
        setFailure(1, text);
        return false;
    }
    if (!isRefusedTestBuildRevision(revision)) {
        return true;
    }
    setFailure(1, "Test-build project");
    KV_LOG(KV::Log::ERR) << "Failed to open project file: " << "Test-build project";
    return false;
}

void CFolderTree::loadOldFormatFrom(const std::string& path) {
    m_status = 0;
    m_filePath = path;
    loadOldFormat();
    // The return value of loadOldFormat is not needed: its failures have stored a status and a
    // text, and these choose the exception.
    switch (m_status) {
    case 0:
        return;
    case 1:
        throw std::logic_error(m_errorText);
    case 2:
        throw std::runtime_error(m_errorText);
    default:
        throw std::exception();
    }
}

int CFolderTree::loadOldFormat() {
    std::shared_ptr<platform::Storage> root;
    try {
        CFileHelper::openMemoryStorage(root, m_filePath);
    } catch (const std::runtime_error& e) {
        return failWith(2, e);
    } catch (...) {
        return failUnknown("IDS_ERROR_OPENING_FILE");
    }
    std::shared_ptr<platform::Stream> versionStream;
    if (const platform::HRESULT hr = root->openStream(VersionStreamName, ReadMode, versionStream);
        platform::failed(hr)) {
        setFailure(1, CFileHelper::getStorageErrorKey(hr));
        KV_LOG(KV::Log::ERR) << "OpenStream function failed with error: " << m_errorText;
        return -1;
    }
    IDocumentContext* document = documentContext();
    int revision = 0;
    // Declared outside the try block because the package is staged while the version text is read
    // but installed at the end of the load. On an early return it is destroyed without having been
    // called.
    std::function<void()> installUpdate;
    try {
        VersionReader version(readWholeStream(*versionStream));
        revision = static_cast<int>(version.number());
        // Has to come before any further field is read, since the revision determines which fields
        // there are.
        if (!checkRevision(revision)) {
            return -1;
        }
        if (revision < PasswordFromRevision) {
            if (document != nullptr) {
                // Files this old hold no password; without this line one left in the document from
                // before would stay in force.
                document->setProjectPassword(std::string());
            }
        } else {
            std::string password;
            for (std::size_t n = version.count(); n > 0; --n) {
                password += version.character();
            }
            if (document != nullptr) {
                // The characters are gathered as code page bytes and converted together, the
                // reverse of what makeVersionText does.
                document->setProjectPassword(platform::cp1252ToUtf8(password));
            }
        }
        m_carriesUpdate = false;
        if (revision >= UpdateFromRevision) {
            const std::size_t size = version.count();
            if (size > 0) {
                m_carriesUpdate = true;
                std::vector<std::uint8_t> package(size);
                for (auto& byte : package) {
                    const long value = version.number();
                    // number() accepts signs and larger values, so the range is tested before the
                    // cast; 256 would otherwise turn into 0 unnoticed.
                    if (value < 0 || value > 255) {
                        VersionReader::corrupt();
                    }
                    byte = static_cast<std::uint8_t>(value);
                }
                // Installed once the open has succeeded, not from a file
                // that then fails to load.
                installUpdate = stageCarriedUpdate(package);
            }
        }
    } catch (const std::runtime_error& e) {
        return failWith(2, e);
    }

    if (document != nullptr) {
        try {
            document->loadDocStream(revision, *root);
        } catch (const std::logic_error& e) {
            return failWith(1, e);
        } catch (const std::runtime_error& e) {
            return failWith(2, e);
        }
    }

    std::shared_ptr<platform::Storage> treeStorage;
    if (const platform::HRESULT hr = root->openStorage(TreeStorageName, ReadMode, treeStorage);
        platform::failed(hr)) {
        setFailure(1, CFileHelper::getStorageErrorKey(hr));
        return -1;
    }
    try {
        // With no project folder in the tree the first argument is null, and the folder read is
        // added below the root.
        replaceFolderFromStorage(findOldFormatTopFolder(), treeStorage, revision);
    } catch (const std::logic_error& e) {
        return failWith(1, e);
    } catch (const std::runtime_error& e) {
        return failWith(2, e);
    } catch (...) {
        return failUnknown("Mishandled exception");
    }

    // The repairs need the complete tree, so they follow the load. The removal of empty folders
    // comes after the steps that check and add, and so judges their result.
    checkDriveParameterFolders();
    addNewDriveParameters();
    ensureDriveAlarmFolders(revision);
    removeEmptyDriveParameterFolders();
    takeArchivedDocuments(*root);
    if (installUpdate) {
        // Reached only when no step above has returned with a failure.
        installUpdate();
    }
    return 0;
}

// An archive carries the linked documents under "Documents": each link to
// one becomes a link to its copy in the run's folder, as the documents of a
// project file do.
void CFolderTree::takeArchivedDocuments(platform::Storage& root) {
    std::shared_ptr<platform::Stream> archiveVersion;
    std::shared_ptr<platform::Storage> documents;
    // An ordinary project file lacks at least one of these two elements; that is no error, and its
    // links stay as they are.
    if (platform::failed(root.openStream("ArchiveVersion", ReadMode, archiveVersion)) ||
        platform::failed(root.openStorage("Documents", ReadMode, documents))) {
        return;
    }
    const CFileFolder::ArchiveCopyNames names;
    std::vector<IFolder*> pending{m_root.get()};
    while (!pending.empty()) {
        IFolder* folder = pending.back();
        pending.pop_back();
        if (auto* files = dynamic_cast<CFileFolder*>(folder)) {
            for (const std::string& line : files->takeArchivedDocuments(*documents, names)) {
                std::cerr << "Folder " << quoted(folder->getPath()) << " keeps its link "
                          << platform::printable(line) << std::endl;
            }
        }
        const std::vector<IFolder*> children = folder->getSubfolders();
        // The children are pushed in reverse because the vector is used as a stack: the first
        // child is then popped first, and folders are handled and reported from top to bottom.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

// Returns the storages in the order the enumeration gives them, each with its index but unsorted.
// loadFolderItem sorts them; callers that need a single entry take the first.
std::vector<CFolderTree::FolderStorageEntry> CFolderTree::listFolderStorages(platform::Storage& storage) {
    std::vector<platform::ElementInfo> elements;
    throwSystemText(storage.enumElements(elements));
    std::vector<FolderStorageEntry> entries;
    for (const auto& element : elements) {
        if (element.kind != platform::ElementKind::Storage) {
            continue;
        }
        FolderStorageEntry entry;
        throwSystemText(storage.openStorage(element.name, ReadMode, entry.storage));
        std::shared_ptr<platform::Stream> index;
        // A storage without an index stream reads as index 0, as an empty
        // text would.
        if (platform::succeeded(entry.storage->openStream(IndexStreamName, ReadMode, index))) {
            // Text that does not begin with a number also gives 0, so a damaged index changes a
            // folder's place among its siblings but does not stop the load.
            entry.index = static_cast<std::int32_t>(std::atoi(readWholeStream(*index).c_str()));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void CFolderTree::replaceFolderFromStorage(IFolder* folder, std::shared_ptr<platform::Storage> treeStorage,
                                           int revision) {
    // Runs before the old folder is destroyed, so an item stream found missing here ends the open
    // while the present tree is still whole.
    prescanTreeStorage(*treeStorage, revision);
    // The folder read takes the place of the one it replaces; without one it
    // goes last below the root folder.
    IFolder* parent = m_root.get();
    std::size_t position = parent->getSubfolders().size();
    if (folder != nullptr) {
        parent = folder->getParent();
        if (parent != nullptr) {
            const auto siblings = parent->getSubfolders();
            // The place has to be noted before the folder is destroyed, since it cannot be found
            // in the list afterwards.
            position = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), folder) - siblings.begin());
            parent->destroySubfolder(folder);
        } else if (folder == m_root.get()) {
            m_root.reset();
        } else {
            delete folder;
        }
    }
    const auto entries = listFolderStorages(*treeStorage);
    // Only the first storage of the tree is loaded. With a null parent, a folder that had to be
    // left out also comes back as null.
    IFolder* read = entries.empty() ? nullptr : loadFolderItem(entries.front().storage, parent, revision);
    if (parent == nullptr) {
        if (read == nullptr) {
            // The rest of the class uses m_root without a null test, so a plain root folder is
            // made when nothing could be read.
            read = CFolderFactory::createFolderOfType(0);
        }
        m_root.reset(read);
        return;
    }
    // Getting the parent back means the folder was left out and already reported, so there is
    // nothing to put in place.
    if (read != nullptr && read != parent) {
        installFolderRead(read, parent, position);
    }
}

void CFolderTree::installFolderRead(IFolder* folder, IFolder* parent, std::size_t position) {
    // Moves every sibling that stood at or after the position behind the
    // folder read, which the reader appended last.
    const auto siblings = parent->getSubfolders();
    // With A, B, C and the new folder N at the end and position 1, B and C are each removed and
    // appended again, which gives A, N, B, C. The loop runs over a copy of the list, so the moves
    // do not disturb it.
    for (std::size_t i = position; i < siblings.size(); ++i) {
        if (siblings[i] != folder) {
            parent->removeSubfolder(siblings[i]);
            parent->addSubfolder(siblings[i], nullptr);
        }
    }
}

// Returns the folder when it was loaded, and the parent when it was left out and its siblings may
// go on. Null tells the calling loop to stop reading the remaining siblings.
IFolder* CFolderTree::loadFolderItem(std::shared_ptr<platform::Storage> storage, IFolder* parent, int revision) {
    std::shared_ptr<platform::Stream> item;
    if (const platform::HRESULT hr = storage->openStream(ItemStreamReadName, ReadMode, item); platform::failed(hr)) {
        // Thrown outside the try block, so a missing item stream is not treated as one folder to
        // leave out. The recursive call below is outside it too, so the exception ends the whole
        // open.
        throw std::logic_error(CFileHelper::getStorageErrorKey(hr));
    }
    IFolder* folder = nullptr;
    std::string className;
    std::vector<FolderStorageEntry> children;
    try {
        const std::string text = readWholeStream(*item);
        // Written so by a save whose revision cannot hold the folder, which
        // said so: the folder is not there, and nothing is damaged.
        if (text.empty()) {
            KV_LOG(KV::Log::INF) << "CFolderTree::loadFolderItem >> a folder without a state below "
                                 << (parent != nullptr ? parent->getPath() : std::string());
            // The storages below are not looked at, so the whole branch is left out; the siblings
            // are still read.
            return parent;
        }
        CState state(text);
        state >> className;
        folder = CFolderFactory::createFolder(className);
        folder->setParent(parent);
        // The folder is attached before its state is read, so that setState can already reach the
        // parent. Every failure from here on must therefore take it out of the parent again, which
        // discard does.
        if (parent != nullptr) {
            parent->addSubfolder(folder, nullptr);
        }
        folder->setState(state, std::locale::classic(), revision, nullptr);
        if (parent != nullptr && folder->getType() == ProjectParameterFolderType &&
            parent->getType() == ProjectParameterFolderType && !folder->getAttachedGroup()) {
            sayNotLoaded(folder, className, parent, "its parameter group is not among the drive's");
            parent->removeSubfolder(folder);
            delete folder;
            // Unlike the other folders left out, this one also ends the reading of its siblings;
            // the caller then says how many were lost with it.
            return nullptr;
        }
        children = listFolderStorages(*storage);
        if (folder->getType() == PasswordProtectedFolderType) {
            if (const auto own = folder->getOwnStorage()) {
                // The folder's content is carried over as raw streams and storages, so that a
                // later save can write it back. The function returns here, without loading
                // children into the tree.
                copyOwnStorage(*storage, *own);
            }
            return folder;
        }
    } catch (const std::logic_error& e) {
        KV_LOG(KV::Log::INF) << "CFolderTree::loadFolderItem >> " << e.what();
        if (std::string(e.what()).find("PLX807 error") != std::string::npos) {
            std::cout << e.what() << ", MB_OK | MB_ICONEXCLAMATION, 0" << std::endl;
        }
        sayNotLoaded(folder, className, parent, e.what());
        // The name has to be tested before discard deletes the folder. A drive whose "Quick Menus"
        // folder cannot be read gets its parameter folders created anew instead of going without.
        if (folder != nullptr && folder->getName() == "Quick Menus" && parent != nullptr &&
            parent->isProjectDriveFolder()) {
            discard(folder, parent);
            parent->createAllParameters(ProjectParameterFolderType, std::string());
        } else {
            discard(folder, parent);
        }
        return parent;
    } catch (const device::Error& e) {
        if (e.code() != 7) {
            sayNotLoaded(folder, className, parent, e.what());
        }
        discard(folder, parent);
        // Code 7 is not limited to this folder: after the clean-up it goes on up through the
        // recursive calls, which stand outside their try blocks. Any other code costs just this
        // one folder.
        if (e.code() == 7) {
            throw;
        }
        return parent;
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << "CFolderTree::loadFolderItem >> " << e.what();
        sayNotLoaded(folder, className, parent, e.what());
        discard(folder, parent);
        return parent;
    }

    // Storage names carry no order, so the index decides. Children with equal indexes stay in the
    // order the storage listed them.
    std::stable_sort(children.begin(), children.end(),
                     [](const FolderStorageEntry& a, const FolderStorageEntry& b) { return a.index < b.index; });
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (loadFolderItem(children[i].storage, folder, revision) == nullptr) {
            // If the second of five children stops the loop, i is 1 and three more are reported as
            // not loaded.
            if (const std::size_t rest = children.size() - i - 1; rest > 0) {
                std::cerr << rest << (rest == 1 ? " folder" : " folders") << " after it below "
                          << quoted(folder->getPath()) << (rest == 1 ? " is" : " are") << " not loaded either."
                          << std::endl;
            }
            break;
        }
    }
    if (folder->getType() == ProjectFolderType) {
        auto sorted = folder->getSubfolders();
        std::stable_sort(sorted.begin(), sorted.end(), lessFolderName);
        // Removing and appending each child in sorted order leaves the list sorted: from B, A
        // first A goes to the end, then B, which gives A, B.
        for (IFolder* child : sorted) {
            folder->removeSubfolder(child);
            folder->addSubfolder(child, nullptr);
        }
    }
    return folder;
}

void CFolderTree::prescanTreeStorage(platform::Storage& treeStorage, int revision) {
    const auto top = listFolderStorages(treeStorage);
    // Takes the same first storage that replaceFolderFromStorage loads afterwards, and starts with
    // the folders below it. An empty tree is accepted.
    if (!top.empty()) {
        prescanFolderStorages(listFolderStorages(*top.front().storage), revision);
    }
    // The descriptions are dropped once the walk is through, so the load that follows starts with
    // an empty list.
    m_supportDescriptions.clear();
}

void CFolderTree::prescanFolderStorages(const std::vector<FolderStorageEntry>& entries, int revision) {
    for (const auto& entry : entries) {
        std::shared_ptr<platform::Stream> item;
        if (const platform::HRESULT hr = entry.storage->openStream(ItemStreamReadName, ReadMode, item);
            platform::failed(hr)) {
            throw std::logic_error(CFileHelper::getStorageErrorKey(hr));
        }
        CState state(readWholeStream(*item));
        std::string className;
        state >> className;
        if (className == "CProjectDriveFolder") {
            // A temporary drive, outside the tree, that reads the description and is deleted at
            // once. The state already stands behind the class name, just as setState finds it in
            // loadFolderItem.
            std::unique_ptr<IFolder> drive(CFolderFactory::createFolder(className));
            m_supportDescriptions.push_back(drive->readSupportDescription(state, std::locale::classic(), revision));
        } else {
            // The search goes down through other folders but not into a drive, so folders below a
            // drive are not examined here.
            prescanFolderStorages(listFolderStorages(*entry.storage), revision);
        }
    }
}

namespace {

// The open goes on without the package; the user is told all the same.
void sayNotInstalled(const std::string& why) {
    std::cerr << "Update package not installed: " << platform::printable(why) << std::endl;
}

}  // namespace

// Expands the package now and returns the step that installs it. When staging fails, the reason is
// printed and a function that does nothing comes back, so the caller can call the result without
// asking.
std::function<void()> stageCarriedUpdate(const std::vector<std::uint8_t>& package) {
    // The package is expanded in memory and staged in a folder of this open
    // alone, gone once it is installed, whatever happens: another open's
    // package cannot meet it, and the service is told the staged files alone.
    std::string noFolder;
    std::shared_ptr<RunTempFolder> staged = RunTempFolder::make(&noFolder);
    if (!staged) {
        std::cout << "IDS_FAILED_TO_CREATE_UPDATE_PATCH_FILE" << std::endl;
        sayNotInstalled(noFolder);
        return [] {};
    }
    try {
        const upd_files::Config config{staged->path(), GetCommonFilesDirectory()};
        std::string header = upd_files::applyPatch(config, package);
        // The function holds the staged folder through a shared pointer, which keeps it alive
        // until the last copy of the function is gone. std::function needs a copyable closure, so
        // a unique pointer could not be captured here.
        return [staged = std::move(staged), header = std::move(header)] {
            // The request starts this run's service stand-in first, so the
            // open never waits for a service in vain.
            // One line whatever kept the package out.
            std::string why;
            try {
                if (!sendInstallationRequest(staged->path(), header, why)) {
                    sayNotInstalled(why.empty() ? "the installation service did not install it" : why);
                }
            } catch (const std::exception& e) {
                sayNotInstalled(e.what());
            }
        };
    } catch (const upd_files::PatchFailed& e) {
        KV_LOG(KV::Log::INF) << "installCarriedUpdate >> " << e.what();
        sayNotInstalled(e.what());
    } catch (const std::exception& e) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        sayNotInstalled(e.what());
    } catch (...) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        sayNotInstalled("Unknown exception");
    }
    return [] {};
}

// ---------------------------------------------------------------- repairs

void CFolderTree::checkDriveParameterFolders() {
    walk(m_root.get(), [](IFolder* folder) {
        if (folder->isProjectDriveFolder()) {
            folder->checkParameterFolders();
        }
    });
}

void CFolderTree::addNewDriveParameters() {
    walk(m_root.get(), [](IFolder* folder) {
        if (folder->isProjectDriveFolder()) {
            folder->addNewParametersToFolders();
        }
    });
}

void CFolderTree::ensureDriveAlarmFolders(int /*revision*/) {
    walk(m_root.get(), [](IFolder* folder) {
        // A drive without any subfolders is left as it is and gets no alarm folder.
        if (folder->getType() == DriveFolderType && folder->hasSubfolders()) {
            folder->ensureAlarmFolder();
        }
    });
}

void CFolderTree::removeEmptyDriveParameterFolders() {
    walk(m_root.get(), [](IFolder* folder) {
        if (folder->getType() != DriveFolderType) {
            return;
        }
        for (IFolder* child : folder->getSubfolders()) {
            const auto group = child->getAttachedGroup();
            if (group && group->isAllParameters()) {
                folder->removeEmptyParameterFolders(child);
                // Leaves the loop at once, because the call may have changed the list being
                // walked. Only the first child bound to the all-parameters group is treated in
                // each drive.
                return;
            }
        }
    });
}
