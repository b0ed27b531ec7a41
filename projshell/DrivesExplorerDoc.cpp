/*
 * Holds the one open project document and moves it to and from two file formats. The older one is
 * a tab-separated text in a storage stream, written by getState and read by setState; the newer
 * one is a set of tagged records, handled by writeRecords and readRecords. In both, the file
 * revision decides which fields exist, so each writer and its reader must test the same limits.
 * The project proper, with captions, options and folder tree, sits in m_project and is created on
 * demand by newDocument, while splitter, password and motiq settings belong to the document and
 * outlive a project reset.
 */
#include "projshell/DrivesExplorerDoc.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "common/FileHelper.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/RevisionMap.h"
#include "common/Settings.h"
#include "common/StringHelpers.h"
#include "platform/CaseFold.h"
#include "platform/CompoundFile.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/Persona/Persona.h"
#include "projshell/Persona/WellspringPersona.h"

namespace {

constexpr int NetworkFolderType = 11;
constexpr int ProjectFolderType = 10;
constexpr const char* RootPath = "\\root";
constexpr std::size_t MaxOldText = 260;

std::unique_ptr<CDrivesExplorerDoc>& instanceHolder() {
    static std::unique_ptr<CDrivesExplorerDoc> instance;
    return instance;
}

// Level 0 is (1, 0), level 1 (0, 1), level 2 (0, 0).
std::pair<bool, bool> levelFlags(int level) { return {level == 0, level == 1}; }
// The first flag wins, so a file with both flags set still gives level 0.
int levelOfFlags(bool first, bool second) { return first ? 0 : (second ? 1 : 2); }
// Levels 0 to 2 are taken as they are and anything larger falls back to 0; a stored 7, for
// example, becomes 0.
int levelFromFile(std::uint32_t value) { return value >= 3 ? 0 : static_cast<int>(value); }

// Any number other than 0 counts as true. When the stream has nothing left to read, the value is 0
// and the flag is false.
bool readFlag(CState& state) {
    int value = 0;
    state >> value;
    return value != 0;
}

void writeFlag(CState& state, bool flag) { state << (flag ? 1 : 0) << '\t'; }

void writeOldText(CState& state, const std::string& text, int revision) {
    if (revision >= CDrivesExplorerDoc::FirstRevisionWithCountedTexts) {
        state.writeCString(text);
    } else {
        state << text << '\t';
    }
}

void readOldText(CState& state, std::string& text, int revision) {
    if (revision >= CDrivesExplorerDoc::FirstRevisionWithCountedTexts) {
        state.readCString(text);
        return;
    }
    std::string read;
    // The whole field is read up to its tab, and only then is the text cut to 260 characters. The
    // stream thus stands at the next field even after an overlong text.
    std::getline(state, read, '\t');
    text = read.substr(0, MaxOldText);
}

}  // namespace

// The counter is used first and raised afterwards: at 4 the call returns "Storage4" and leaves 5,
// so one object does not repeat a name.
std::string CUniqueName::next() { return "Storage" + std::to_string(m_counter++); }

// The root's children are known by position: the first is the network folder, the second the
// project folder. With only the network folder present, the project folder is created with its
// caption already set. An empty root is left alone, since createRootFolders does the first setup.
void CTesselProject::updateRootFolders() {
    IFolder* root = folderTree.getRootFolder();
    const auto children = root->getSubfolders();
    if (children.size() == 1) {
        folderTree.createFolder(RootPath, ProjectFolderType, projectCaption);
    } else if (children.size() > 1) {
        folderTree.renameFolder(children[1]->getPath(), projectCaption);
    }
    if (!children.empty()) {
        folderTree.renameFolder(children[0]->getPath(), networkCaption);
    }
}

void CTesselProjectOpLogic::createRootFolders(CTesselProject& project) {
    project.folderTree.getRootFolder()->setName("root");
    project.folderTree.createFolder(RootPath, NetworkFolderType, project.networkCaption);
    // Exactly one child here means that the network folder just created stands alone. A root with
    // more children gets no further project folder.
    if (project.folderTree.getRootFolder()->getSubfolders().size() == 1) {
        project.folderTree.createFolder(RootPath, ProjectFolderType, project.projectCaption);
    }
}

// The first call creates the document and registers it as the document context. The holder keeps
// ownership, so the returned pointer must not be deleted and is valid only until resetInstance.
CDrivesExplorerDoc* CDrivesExplorerDoc::getInstance() {
    auto& instance = instanceHolder();
    if (!instance) {
        instance.reset(new CDrivesExplorerDoc());
        setDocumentContext(instance.get());
    }
    return instance.get();
}

void CDrivesExplorerDoc::resetInstance() { instanceHolder().reset(); }

// The option is read once, when the instance is made, and only the value 1 switches the support
// records on.
CDrivesExplorerDoc::CDrivesExplorerDoc() : m_technicalData(ReadTechnicalDataOption() == 1) {}

CDrivesExplorerDoc::~CDrivesExplorerDoc() {
    // The context is cleared only while it still points to this document, so another one
    // registered in the meantime stays in place.
    if (documentContext() == static_cast<IDocumentContext*>(this)) {
        setDocumentContext(nullptr);
    }
}

// An existing project is kept and only has its root folders renamed to the current captions;
// resetProject is the way to start afresh. For a new project the captions must be set first,
// because createRootFolders names the folders from them. The result is 1 in both cases.
int CDrivesExplorerDoc::newDocument() {
    if (!m_project) {
        m_project = std::make_unique<CTesselProject>();
        createDefaultRoots();
        CTesselProjectOpLogic().createRootFolders(*m_project);
    }
    m_project->updateRootFolders();
    return 1;
}

void CDrivesExplorerDoc::createDefaultRoots() {
    if (!m_project) {
        return;
    }
    m_project->networkCaption = "IDS_NETWORK";
    m_project->projectCaption = "Project";
}

// Only the caption is stored; the folder itself takes the name at the next updateRootFolders.
// Without a project the call does nothing.
void CDrivesExplorerDoc::setProjectCaption(const std::string& caption) {
    if (m_project) {
        m_project->projectCaption = caption;
    }
}

void CDrivesExplorerDoc::setProjectPassword(const std::string& password) {
    m_projectPassword = password;
    // An empty password counts as none, and writeRecords then passes no password to the writer.
    m_passwordSet = !password.empty();
}

// The fields carry no names, so their order and revision limits must stay equal to those in
// setState. Revision 30, for example, writes the fifth text and the two all-setups flags, but
// neither the motiq values nor the block. Without a project the defaults of an empty one are
// written.
void CDrivesExplorerDoc::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    static const CTesselProject empty;
    const CTesselProject& project = m_project ? *m_project : empty;
    state.imbue(locale);
    writeOldText(state, project.networkCaption, revision);
    writeOldText(state, project.projectCaption, revision);
    writeOldText(state, project.oldText3, revision);
    writeOldText(state, project.oldText4, revision);
    if (revision > 20) {
        writeOldText(state, project.oldText5, revision);
    }
    if (revision > 41) {
        state << motiqAskRead << '\t' << motiqAskWrite << '\t';
        writeFlag(state, motiqHasIncludedPrograms);
        writeFlag(state, motiqResetCard);
        writeFlag(state, motiqWriteSource);
    }
    writeFlag(state, project.readFactorySetup);
    const auto [read1, read2] = levelFlags(project.ignoreLevelForRead);
    writeFlag(state, read1);
    writeFlag(state, read2);
    state << project.writeOption << '\t';
    const auto [write1, write2] = levelFlags(project.ignoreLevelForWrite);
    writeFlag(state, write1);
    writeFlag(state, write2);
    if (revision > 25) {
        writeFlag(state, project.readAllSetups);
        writeFlag(state, project.writeAllSetups);
    }
    if (revision > 45) {
        CStateBlock block;
        // The authenticity entry is the installation's setting, not a value built in.
        block.add("BINDATA", GetFileAuthenticityConstant());
        block.add("SPLPOS", std::to_string(m_splitterPosition));
        block.write(state);
    }
}

void CDrivesExplorerDoc::setState(CState& state, std::locale locale, int revision, CParameter*) {
    if (!m_project) {
        newDocument();
    }
    CTesselProject& project = *m_project;
    state.imbue(locale);
    readOldText(state, project.networkCaption, revision);
    readOldText(state, project.projectCaption, revision);
    readOldText(state, project.oldText3, revision);
    readOldText(state, project.oldText4, revision);
    if (revision > 20) {
        readOldText(state, project.oldText5, revision);
    }
    if (revision > 41) {
        int askRead = 0;
        int askWrite = 0;
        state >> askRead >> askWrite;
        // Only 1 and 2 are accepted; any other number in the file becomes 0.
        motiqAskRead = (askRead == 1 || askRead == 2) ? askRead : 0;
        motiqAskWrite = (askWrite == 1 || askWrite == 2) ? askWrite : 0;
        motiqHasIncludedPrograms = readFlag(state);
        motiqResetCard = readFlag(state);
        motiqWriteSource = readFlag(state);
    }
    project.readFactorySetup = readFlag(state);
    // Both flags are read into variables first because C++ does not fix the order in which
    // function arguments are evaluated. Reading them inside the call could swap them.
    const bool read1 = readFlag(state);
    const bool read2 = readFlag(state);
    project.ignoreLevelForRead = levelOfFlags(read1, read2);
    state >> project.writeOption;
    const bool write1 = readFlag(state);
    const bool write2 = readFlag(state);
    project.ignoreLevelForWrite = levelOfFlags(write1, write2);
    if (revision > 25) {
        project.readAllSetups = readFlag(state);
        project.writeAllSetups = readFlag(state);
    }
    if (revision > 45) {
        CStateBlock block;
        block.read(state);
        std::string value;
        // A missing entry is treated like a wrong one, and both stop the load with an exception.
        // The fields read before this point have already been replaced by then.
        if (!block.find("BINDATA", value) || value != GetFileAuthenticityConstant()) {
            throw std::logic_error("IDS_FILE_WRONG_VERSION_OR_CORRUPT " + m_documentPath);
        }
        if (block.find("SPLPOS", value)) {
            // atoi gives 0 for text that is not a number, so 0 leaves the present splitter
            // position unchanged.
            if (const int position = std::atoi(value.c_str()); position != 0) {
                m_splitterPosition = position;
            }
        }
    }
}

namespace {

constexpr const char* DocStreamName = "Doc";

// Turns a failed storage result into an exception carrying a message key, so the callers below can
// run straight through their steps.
void checkStorage(platform::HRESULT hr) {
    if (platform::failed(hr)) {
        throw std::runtime_error(CFileHelper::getStorageErrorKey(hr));
    }
}

}  // namespace

void CDrivesExplorerDoc::loadDocStream(int revision, platform::Storage& root) {
    // The revision is remembered so that saveDocStream later writes the same layout that was read
    // here.
    m_revision = revision;
    std::shared_ptr<platform::Stream> stream;
    checkStorage(root.openStream(DocStreamName, platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, stream));
    std::string text(static_cast<std::size_t>(stream->size()), '\0');
    std::uint32_t read = 0;
    checkStorage(stream->read(text.data(), static_cast<std::uint32_t>(text.size()), &read));
    // The buffer was sized from the stream's length and is cut to what really arrived. If 100
    // bytes were expected and 80 came, the 20 trailing null characters would otherwise be parsed
    // as text.
    text.resize(read);
    CState state(text);
    setState(state, std::locale::classic(), revision, nullptr);
}

void CDrivesExplorerDoc::saveDocStream(platform::Storage& root) const {
    std::shared_ptr<platform::Stream> stream;
    checkStorage(root.createStream(DocStreamName,
                                   platform::STGM_CREATE | platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE,
                                   stream));
    CState state;
    // The classic locale keeps numbers free of digit grouping whatever the user's settings are.
    // Loading uses the same locale.
    getState(state, std::locale::classic(), m_revision, nullptr);
    if (m_project) {
        // The tree gets the same state after the document's own fields, so whatever it adds comes
        // behind them.
        m_project->folderTree.sayChangedTexts(state, nullptr, m_revision);
    }
    const std::string text = state.str();
    std::uint32_t written = 0;
    checkStorage(stream->write(text.data(), static_cast<std::uint32_t>(text.size()), &written));
    // A write can report success and still store fewer bytes, so the count is compared as well.
    if (written < text.size()) {
        throw std::runtime_error("IDS_ERROR_MEDIUMFULL");
    }
}

// The layout follows the writer's revision, not m_revision. Values are stored under tags, so
// unlike in getState their order within a record does not matter to readSettingRecords.
void CDrivesExplorerDoc::writeRecords(projectfile::Writer& writer) const {
    using namespace projectfile;
    static const CTesselProject empty;
    const CTesselProject& project = m_project ? *m_project : empty;
    const std::uint32_t revision = writer.getRevision();
    if (m_passwordSet) {
        writer.setProjectPassword(StringToWString(m_projectPassword));
    }
    auto ui = std::make_shared<tlv::Record>(UI_SETTINGS_RECORD);
    ui->setSigned32(SPLITTER_POSITION, m_splitterPosition);
    writer.insert(ui);

    auto options = std::make_shared<tlv::Record>(APP_OPTIONS_RECORD);
    options->setUnsigned32(MOTIQ_ASK_READ, static_cast<std::uint32_t>(motiqAskRead));
    options->setUnsigned32(MOTIQ_ASK_WRITE, static_cast<std::uint32_t>(motiqAskWrite));
    options->setUnsigned32(MOTIQ_HAS_INCLUDED_PROGRAMS, motiqHasIncludedPrograms ? 1 : 0);
    options->setUnsigned32(MOTIQ_RESET_CARD, motiqResetCard ? 1 : 0);
    options->setUnsigned32(MOTIQ_WRITE_SOURCE, motiqWriteSource ? 1 : 0);
    if (revision < 81) {
        options->setUnsigned32(READ_FACTORY_SETUP, project.readFactorySetup ? 1 : 0);
    }
    // The level changes form at revision 80. Level 1 is written as the flags 0 and 1 up to
    // revision 79, and as the number 1 from 80 on. The factory setup flag above lasts one revision
    // longer and is gone from 81.
    if (revision < 80) {
        const auto [read1, read2] = levelFlags(project.ignoreLevelForRead);
        const auto [write1, write2] = levelFlags(project.ignoreLevelForWrite);
        options->setUnsigned32(IGNORE_ALL_ERRORS_FOR_READ, read1 ? 1 : 0);
        options->setUnsigned32(IGNORE_MAJOR_VERSION_ERRORS_FOR_READ, read2 ? 1 : 0);
        options->setUnsigned32(IGNORE_ALL_ERRORS_FOR_WRITE, write1 ? 1 : 0);
        options->setUnsigned32(IGNORE_MAJOR_VERSION_ERRORS_FOR_WRITE, write2 ? 1 : 0);
    } else {
        options->setUnsigned32(IGNORE_LEVEL_FOR_READ, static_cast<std::uint32_t>(project.ignoreLevelForRead));
        options->setUnsigned32(IGNORE_LEVEL_FOR_WRITE, static_cast<std::uint32_t>(project.ignoreLevelForWrite));
    }
    options->setUnsigned32(WRITE_OPTION, project.writeOption);
    options->setUnsigned32(READ_ALL_SETUPS, project.readAllSetups ? 1 : 0);
    options->setUnsigned32(WRITE_ALL_SETUPS, project.writeAllSetups ? 1 : 0);
    writer.insert(options);

    writer.insert(project.folderTree.serialize(writer));
    if (m_technicalData) {
        if (writer.getHandler()) {
            writer.reportStage(Stage::SavingSupport, 0);
        }
        // This runs after the tree has been serialized and uses the device ids the writer holds by
        // then. A persona that returns no support record is skipped.
        for (const std::uint32_t id : writer.getDeviceIds()) {
            if (auto support = IPersona::getPersonaByID(id)->serializeSupport(writer)) {
                writer.insertDeviceSupport(support);
            }
        }
    }
}

// Needs an existing project, which readRecords makes sure of. From revision 81 on the factory
// setup option is not in the file and keeps its present value.
void CDrivesExplorerDoc::readSettingRecords(const projectfile::Reader& reader) {
    using namespace projectfile;
    CTesselProject& project = *m_project;
    const std::uint32_t revision = reader.revision;
    m_splitterPosition = reader.getUiSettings()->getSigned32(SPLITTER_POSITION);

    auto options = reader.getAppOptions();
    motiqAskRead = static_cast<int>(options->getUnsigned32(MOTIQ_ASK_READ));
    motiqAskWrite = static_cast<int>(options->getUnsigned32(MOTIQ_ASK_WRITE));
    motiqHasIncludedPrograms = options->getUnsigned32(MOTIQ_HAS_INCLUDED_PROGRAMS) != 0;
    motiqResetCard = options->getUnsigned32(MOTIQ_RESET_CARD) != 0;
    motiqWriteSource = options->getUnsigned32(MOTIQ_WRITE_SOURCE) != 0;
    if (revision < 81) {
        project.readFactorySetup = options->getUnsigned32(READ_FACTORY_SETUP) != 0;
    }
    if (revision < 80) {
        project.ignoreLevelForRead = levelOfFlags(options->getUnsigned32(IGNORE_ALL_ERRORS_FOR_READ) != 0,
                                                  options->getUnsigned32(IGNORE_MAJOR_VERSION_ERRORS_FOR_READ) != 0);
        project.ignoreLevelForWrite = levelOfFlags(options->getUnsigned32(IGNORE_ALL_ERRORS_FOR_WRITE) != 0,
                                                   options->getUnsigned32(IGNORE_MAJOR_VERSION_ERRORS_FOR_WRITE) != 0);
    } else {
        project.ignoreLevelForRead = levelFromFile(options->getUnsigned32(IGNORE_LEVEL_FOR_READ));
        project.ignoreLevelForWrite = levelFromFile(options->getUnsigned32(IGNORE_LEVEL_FOR_WRITE));
    }
    project.writeOption = options->getUnsigned32(WRITE_OPTION);
    project.readAllSetups = options->getUnsigned32(READ_ALL_SETUPS) != 0;
    project.writeAllSetups = options->getUnsigned32(WRITE_ALL_SETUPS) != 0;
}

// Support data is read first, then settings, password, devices and finally the folder tree, which
// goes into the given tree and not necessarily the project's own. skipSettings leaves out the
// option records only; the password is still taken from the file. A runtime_error gives false, and
// settings already changed are not put back here; other exceptions pass through to the caller.
bool CDrivesExplorerDoc::readRecords(projectfile::Reader& reader, bool skipSettings, CFolderTree& tree) {
    using namespace projectfile;
    if (!m_project) {
        newDocument();
    }
    m_revision = static_cast<int>(reader.revision);
    try {
        for (std::uint32_t i = 0; i < reader.getDeviceSupportCount(); ++i) {
            CWellspringPersona::deserializeSupport(reader.getDeviceSupport(i));
        }
        if (!skipSettings) {
            readSettingRecords(reader);
        }
        setProjectPassword(WStringToString(reader.getProjectPassword()));
        IPersona::deserializeAllDevices(reader);
        tree.deserialize(reader);
        return true;
    } catch (const std::runtime_error& e) {
        // Personas of devices read before the failure are nobody's now.
        IPersona::releaseUnclaimed();
        std::cerr << "Failed to deserialize: " << e.what() << std::endl;
        reader.log(NoDevice, Event::MissingDataFromProjectFile, Level::Error);
        // A project missing part of its file is no loaded project: a later
        // save would write the stripped project over the user's file.
        reader.reportStage(Stage::LoadingFailed, 0);
        return false;
    }
}

// The values are matched to the members of Settings by position. Several neighbours are flags of
// the same type, so a changed order would still compile and quietly mix them up. Options held by
// the project, such as the ignore levels, are not part of this copy.
CDrivesExplorerDoc::Settings CDrivesExplorerDoc::saveSettings() const {
    return Settings{m_revision,      m_splitterPosition,       motiqAskRead, motiqAskWrite,    motiqResetCard,
                    motiqWriteSource, motiqHasIncludedPrograms, m_passwordSet, m_projectPassword};
}

void CDrivesExplorerDoc::restoreSettings(const Settings& settings) {
    m_revision = settings.revision;
    m_splitterPosition = settings.splitterPosition;
    motiqAskRead = settings.motiqAskRead;
    motiqAskWrite = settings.motiqAskWrite;
    motiqResetCard = settings.motiqResetCard;
    motiqWriteSource = settings.motiqWriteSource;
    motiqHasIncludedPrograms = settings.motiqHasIncludedPrograms;
    // Flag and password are put back directly as a pair, exactly as saveSettings found them.
    m_passwordSet = settings.passwordSet;
    m_projectPassword = settings.projectPassword;
}

// Removing the old project is also what makes newDocument build a new one, since it keeps any
// project it finds. Splitter, motiq and password settings are not touched.
void CDrivesExplorerDoc::resetProject() {
    // The old project goes first: its drive folders release their personas.
    m_project.reset();
    m_devicesNotLoaded.clear();
    newDocument();
}

// Any revision that projectfile does not list as known counts as one from a test build.
bool isTestBuildRevision(int revision) { return !projectfile::isKnownRevision(revision); }

