/*
 * Builds a drive installation and a project with drives, folders and documents, then saves the
 * project to one file. makeSample fills one SampleContext and hands it by reference to the
 * functions listed in sampleSteps, so they share the installation, the open document and the path
 * of the project folder. The order matters: installDrives writes the databases and registers the
 * persona kinds that addDrives relies on afterwards. The steps change the document in memory, and
 * writeProject saves it once they are all done. A step that cannot do its work throws, and
 * makeSample turns the exception into a line on standard error and a false result.
 */
#include "projshell/tests/sample/SampleProject.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "DateTime/DateTime.h"
#include "common/ProductProfile.h"
#include "common/State.h"
#include "parameters/Attribute.h"
#include "parameters/DriveConfiguration.h"
#include "parameters/PropertyValue.h"
#include "platform/FileTime.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "parameters/EnumeratedString.h"
#include "parameters/Parameter.h"
#include "projshell/DrivesExplorer/ChannelData.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/FlashFiles.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/MotiqFolders.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/PasswordProtectedFolder.h"
#include "projshell/DrivesExplorer/ScopeFolder.h"
#include "projshell/DrivesExplorer/ScopeNoteFolder.h"
#include "projshell/DrivesExplorer/SmallFolders.h"
#include "projshell/Persona/OrrinDialogPersona.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XMLPersona.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"
#include "projshell/Persona/tests/XmlDriveFixture.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

namespace sample {
namespace {

// Type numbers handed to createFolder. The other numbers in use stand in the table of
// addCaptionFolders.
constexpr int GenericFolderType = 0;
constexpr int ListFolderType = 24;
// A series with quick menus.
constexpr const char* WellspringSeries = "KX-407";

// The program finds the common files through the settings alone, so the
// sample works without the environment the generator ran with.
void addCommonFilesSetting(SampleContext& context) {
    namespace reg = platform::registry;
    // createKey fills the key, so it has to run first. The || stops at its failure, and setString
    // is reached only with a key that was opened.
    reg::Key key;
    if (reg::createKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key) !=
            reg::Status::Ok ||
        reg::setString(key, "CommonFilesDir", context.installation.commonFiles().string()) != reg::Status::Ok) {
        throw std::runtime_error("cannot record the common-files folder");
    }
}

void addPlainFolders(SampleContext& context) {
    context.document.getProject()->folderTree.createFolder(context.projectPath, GenericFolderType, "Commissioning");
}

// One caption folder of each kind and a list folder.
void addCaptionFolders(SampleContext& context) {
    // Each row becomes one folder, created in the order of the table.
    const struct {
        int type;
        const char* name;
    } folders[] = {{18, "Rflpt"}, {19, "CF"},     {20, "DT"},  {21, "PM"},  {22, "TB"},
                   {23, "WD"},    {26, "Cascade"}, {29, "Safe"}, {ListFolderType, "Lists"}};
    for (const auto& folder : folders) {
        // The parent is the project path each time, so the folders become siblings and do not
        // nest.
        context.document.getProject()->folderTree.createFolder(context.projectPath, folder.type, folder.name);
    }
}

// The installation of the three drive kinds, as the program finds it: the
// Wellspring database, the XML drive tables and server, the legacy drive
// libraries and the drive feature file beside the program.
void installDrives(SampleContext& context) {
    // A reference to the object makeSample owns: what is written here is still in place when the
    // later steps and the save run.
    personatest::FixtureInstallation& installation = context.installation;
    installation.writeDriveInfo(personatest::FixtureInstallation::driveInfoWithLegacyDrives());
    installation.addWellspringDatabase(
        personatest::FixtureInstallation::wellspringDrive({WellspringSeries, "01.20", "02.10", "", "", ""}));
    installation.addXmlDriveTables(personatest::FixtureInstallation::xmlDriveServer());
    // The legacy libraries and the quick menus go to the program folder, while the calls above
    // work on the installation itself.
    personatest::FixtureInstallation::addOrrinDlls(context.programFolder);
    // The top quick menu holds 200, "My Personal Menu" 100 and 101, "Fan
    // Functions" 101.
    personatest::FixtureInstallation::writeQuickMenus(context.programFolder, WellspringSeries,
                                                      {{"0", {200}}, {"1", {100, 101}}, {"12", {101}}});
    // From here on the program folder of the sample counts as the program's own directory, so the
    // files just written there are the ones looked up.
    platform::setProgramDirectoryOverride(context.programFolder);
    // Cleared after the XML tables are written, so nothing cached earlier hides them.
    XMLConfiguration::getInstance().clearCaches();
    // addDrives calls createPersona with a descriptor of each of these three kinds, so they are
    // registered in this earlier step.
    CWellspringPersona::registerKind();
    CXMLPersona::registerKind();
    COrrinDialogPersona::registerKind();
}

// A fixed moment in March 2024, so repeated runs give the same log times. The fields are in the
// order of a Windows SYSTEMTIME, with the weekday left at 0: at(12, 10) is 12 March 2024,
// 10:30:15.250.
date_time::DateTime at(std::uint16_t day, std::uint16_t hour) {
    platform::FileTime stamp;
    if (!platform::systemTimeToFileTime({2024, 3, 0, day, hour, 30, 15, 250}, stamp)) {
        throw std::runtime_error("no sample time");
    }
    return date_time::DateTime(stamp);
}

// A value of the parameter's own kind, set from the text.
std::shared_ptr<IPropertyValue> valueOf(const CParameterProxy& parameter, const std::string& text) {
    // Cloning the current Setup1 value gives an object of the right kind without knowing which
    // kind that is. The text is then assigned to the clone, and the parameter keeps its own value.
    std::shared_ptr<IPropertyValue> value = parameter.getProperty(property_name::Setup1)->getValue()->clone();
    // The assignment reports whether the value took the text. A refused text ends the run here
    // instead of leaving the old value in the sample unnoticed.
    if (!(*value = text)) {
        throw std::runtime_error("cannot set " + parameter.getID().toString() + " to " + text);
    }
    return value;
}

// Two alarms, a warning and a fault in the drive's log: the bits set in the
// words the drive showed at one time, as old files keep them.
void addLog(IPersona& persona) {
    // front() on an empty list is undefined, so all three lists are checked before the first one
    // is used.
    if (persona.getAlarmWordParameters().empty() || persona.getWarningWordParameters().empty() ||
        persona.getFaultDefinitions().empty()) {
        throw std::runtime_error(persona.getSeries() + " has no alarm definitions");
    }
    const CParameterProxy& alarmWord = persona.getAlarmWordParameters().front();
    const CParameterProxy& warningWord = persona.getWarningWordParameters().front();
    // One drive time for all three alarm and warning entries, since they stand for a single
    // moment. The fault further down happens later and gets its own value, 14.
    const auto driveTime = valueOf(persona.getDriveTimeParameter(), "12");
    // The word values and the bit numbers below must agree: 5 is binary 101, so bits 0 and 2 are
    // set and there are two alarm entries with 0 and 2. The warning word 2 is binary 10, so its
    // single entry has bit 1.
    persona.findParameter(alarmWord.getID())->setValue(property_name::Setup1, 5);
    persona.findParameter(warningWord.getID())->setValue(property_name::Setup1, 2);
    persona.getAlarms().emplace_back(at(12, 10), alarmWord, driveTime, 0);
    persona.getAlarms().emplace_back(at(12, 10), alarmWord, driveTime, 2);
    persona.getWarnings().emplace_back(at(12, 10), warningWord, driveTime, 1);
    // The definition's first three parameters take 7, 30 and 40. The 7 is also the code whose text
    // is fetched, so the two have to be changed together.
    const FaultParameterProxies& fault = persona.getFaultDefinitions().front();
    persona.getFaults().emplace_back(at(13, 8), valueOf(persona.getDriveTimeParameter(), "14"),
                                     persona.getFaultText(7), fault, valueOf(fault[0], "7"),
                                     valueOf(fault[1], "30"), valueOf(fault[2], "40"));
}

// Names the folder before the parent receives it and returns it with its concrete type, so callers
// can go on to call members that IFolder may lack. The type follows from the new expression passed
// as the third argument. Nothing here deletes the folder.
template <class Folder>
Folder* addChild(IFolder& parent, const std::string& name, Folder* folder = new Folder()) {
    folder->setName(name);
    parent.addSubfolder(folder, nullptr);
    return folder;
}

// A drive of the persona with changed values, its log, and its
// all-parameters, group, custom and personal folders.
CProjectDriveFolder* addDrive(SampleContext& context, const PersonaPtr& persona, const std::string& name,
                              const std::vector<std::pair<int, int>>& values) {
    for (const auto& [number, value] : values) {
        // Both a number the persona does not know and a value the parameter refuses end the run.
        // For Pump 1 the pairs {101, 42} and {200, 7} set two parameters.
        const auto parameter = persona->findParameter(CParameterID(number, "", -1));
        if (!parameter || !parameter->setValue(property_name::Setup1, value)) {
            throw std::runtime_error("cannot set " + std::to_string(number) + " of " + name);
        }
    }
    addLog(*persona);
    auto* drive = addChild(*context.document.getProject()->folderTree.findProjectFolder(), name,
                           new CProjectDriveFolder());
    drive->setPersona(persona);
    // Assigned after the values and the log words are set, so the drive starts from the changed
    // parameters.
    drive->getParameterList() = persona->getParameters();
    drive->setComment("Sample drive " + name);
    drive->setConnectedText(ConnectedText::Series, persona->getSeries());

    IPersona::GroupPtr all;
    IPersona::GroupPtr some;
    // Looks for the all-parameters root and, within it, the first subgroup that has a nonzero id
    // and at least one parameter. With subgroups of ids 0, 3 (empty) and 5 (filled), 5 is chosen.
    // The !some test keeps the first match when later ones qualify too.
    for (const auto& root : persona->getRootGroups()) {
        if (root->isAllParameters()) {
            all = root;
            for (const auto& sub : root->getSubGroups()) {
                if (!some && sub->getId() != 0 && !sub->getParameters().empty()) {
                    some = sub;
                }
            }
        }
    }
    if (!all || !some) {
        throw std::runtime_error(name + " has no parameter groups");
    }
    // The group is assigned before the columns are set up, because the drive is handed only the
    // folder and has to find the group there. The lambda copies the drive pointer, not the drive.
    const auto withGroup = [drive](CParameterFolder* folder, const IPersona::GroupPtr& group) {
        folder->assignParameterGroup(group);
        drive->setUpParameterColumns(folder);
    };
    withGroup(addChild(*drive, "All Parameters", new CProjectParameterFolder()), all);
    withGroup(addChild(*drive, some->getName(), new CProjectParameterFolder()), some);
    auto* custom = addChild(*drive, "Mine", new CCustomParameterFolder());
    // The last proxy goes in before the first, so the custom group has an order of its own and not
    // the persona's.
    custom->getAttachedGroup()->addParameter(persona->getProxies().back());
    custom->getAttachedGroup()->addParameter(persona->getProxies().front());
    // Uses the same subgroup as the second parameter folder, so one group appears in two kinds of
    // folder.
    withGroup(addChild(*drive, "Personal", new CMyPersonalFolder()), some);
    drive->ensureAlarmFolder();
    return drive;
}

// The text becomes the file's bytes as it stands, without a terminating zero: "J900" gives four
// bytes.
CFlashFile flashFile(std::uint32_t type, const std::string& name, const std::string& text) {
    CFlashFile file;
    file.setType(type);
    file.setName(name);
    file.setData(std::vector<std::uint8_t>(text.begin(), text.end()));
    return file;
}

// A scope recording of two channels of the drive and a note.
void addScope(IFolder& drive, const std::string& drivePath) {
    auto* scope = addChild(drive, "Scope", new CScopeFolder());
    // In the source the double backslash is one character, so the first alias is a backslash
    // followed by "101 P101". Without that character it is the channel's name; with the drive's
    // path in front it is the full alias. 101 and 200 are the parameters that addDrives sets for
    // Pump 1.
    const struct {
        int number;
        const char* alias;
        std::uint32_t color;
    } channels[] = {{1, "\\101 P101", 0x0000FF}, {2, "\\200 P200", 0x00FF00}};
    for (const auto& c : channels) {
        CChannelData channel;
        channel.setName(std::string(c.alias).substr(1));
        channel.setAlias(drivePath + c.alias);
        channel.setColor(c.color);
        channel.setUnitPerDivision(10.0);
        channel.setTime({2024, 3, 0, 12, 10, 0, 0, 0});
        // Five points one second apart, from 10:00:00 to 10:00:04. Channel 1 rises from 10 to 14
        // and channel 2 from 20 to 24, so the two curves never meet.
        for (std::uint16_t second = 0; second < 5; ++second) {
            channel.addPoint({2024, 3, 0, 12, 10, 0, second, 0}, c.number * 10.0 + second);
        }
        // Stored last, because emplace copies the local channel and later changes to it would be
        // lost.
        scope->channels().emplace(c.number, channel);
    }
    auto* note = addChild(*scope, "Note 1", new CScopeNoteFolder());
    note->setNote("Speed steps of the commissioning run.");
}

// The folders that live below a drive: drive files, the motion option with
// its programs and configuration, sensorless, VKN and the quick menus.
void addDriveSubfolders(CProjectDriveFolder& drive) {
    drive.createAllParameters(3, "");
    auto* files = addChild(drive, "", new CFlashFileFolder());
    files->files().push_back(flashFile(1, "setup.cfg", "ramp=5\n"));
    auto* j900 = addChild(drive, "", new CJ900FlashFileFolder());
    j900->files().push_back(flashFile(2, "j900.bin", "J900"));
    auto* motion = addChild(drive, "Motion", new CProjectMotiqFolder());
    auto* programs = addChild(*motion, "Programs", new CMotiqProgramFolder());
    // All setters run before the insert, so the container receives a finished program.
    CMotiqProgramStorage program;
    program.setFileName("Lift", "m");
    program.setData({'M', 'O', 'V', 'E'});
    program.setProgramNumber(1);
    program.setAutoStart(true);
    programs->programs().insert(program);
    // A sibling of the programs folder below the motion folder. Its file name is the one given to
    // the program, Lift.
    auto* configuration = addChild(*motion, "Arrays", new CMotiqConfigurationFolder());
    configuration->setFileName("Lift");
    configuration->getStorage().setData({'C', 'N', 'F'});
    addChild(drive, "Sensorless", new CSensorlessFolder());
    addChild(drive, "VKN", new CVKNFolder());
}

// One drive of each kind, and a sealed Wellspring drive.
void addDrives(SampleContext& context) {
    // Serves both Pump 1 and the sealed drive. Its series must be the one installDrives wrote the
    // database and quick menus for, hence the shared constant.
    CWellspringPersonaDescriptor wellspring = personatest::FixtureInstallation::wellspringDescriptor(WellspringSeries);
    auto* pump = addDrive(context, IPersona::createPersona(IPersona::nextDeviceId(), wellspring), "Pump 1",
                          {{101, 42}, {200, 7}});
    // The path is asked for after addDrive has hung the drive into the tree, since the channel
    // aliases start with it.
    addScope(*pump, pump->getPath());
    addDriveSubfolders(*pump);

    const CXMLPersonaDescriptor xml(xmldrivetest::ratingTokens());
    addDrive(context, IPersona::createPersona(IPersona::nextDeviceId(), xml), "Fan 2", {{100, 55}});

    COrrinDialogPersonaDescriptor legacy;
    legacy.setSeries("Orrin 7300");
    legacy.setVersion("4.0");
    legacy.setDriveType("7302");
    legacy.setVoltage("380V-480V");
    legacy.setApplicationOption("None");
    legacy.setApplicationOptionVersion("");
    legacy.setCommunicationOption("None");
    legacy.setCommunicationOptionVersion("");
    addDrive(context, IPersona::createPersona(IPersona::nextDeviceId(), legacy), "Conveyor 3", {{101, 12}});

    // Built without addDrive, so it has a persona but no changed values, no log entries and no
    // parameter folders.
    auto* sealed = addChild(*context.document.getProject()->folderTree.findProjectFolder(), "Sealed pump",
                            new CPasswordProtectedFolder());
    sealed->setPersona(IPersona::createPersona(IPersona::nextDeviceId(), wellspring));
    sealed->setText(CPasswordProtectedFolder::DriveTypeText, "1.50kW (P1K5)");
    sealed->folderPassword().setPassword("2024");
    sealed->folderPassword().setSerialCode("998877");
}

// A file folder with two documents written beside the project file. Its
// links are read as those of an old project file opened from the sample
// folder, so the save embeds the documents, as it does for a user's old
// project that lies beside its documents.
void addFileFolder(SampleContext& context) {
    const std::vector<std::pair<std::string, std::string>> documents{
        {"Commissioning notes.txt", "Pump 1 commissioned with the sample values.\n"},
        {"Wiring.csv", "terminal;signal\n12;start\n18;stop\n"}};
    // The state is the tab-separated text of an old file folder: class name, folder name, a 1, the
    // number of documents, then one path for each. Here the count is 2, taken from the list so
    // that it always matches the paths written below.
    CState state;
    state << "CFileFolder\t";
    state.writeCString("Documents");
    state << 1 << '\t' << documents.size() << '\t';
    for (const auto& [name, text] : documents) {
        const std::filesystem::path path = context.folder / name;
        // The temporary stream closes at the end of this statement, so the document is complete on
        // disk before setState reads the links. Binary mode keeps the line ends as written.
        std::ofstream(path, std::ios::binary) << text;
        state.writeCString(path.string());
    }
    auto* folder = new CFileFolder();
    // Set only while the state is read, so that the links belong to a project in the sample
    // folder, and emptied again right after.
    context.document.setDocumentPath((context.folder / ProjectFileName).string());
    folder->setState(state, std::locale::classic(), 75, nullptr);
    context.document.setDocumentPath("");
    folder->setName("Documents");
    context.document.getProject()->folderTree.findProjectFolder()->addSubfolder(folder, nullptr);
}

bool writeProject(SampleContext& context) {
    // Only a result of 1 counts as saved. The 88 is the revision written, while the file folder
    // above was read as revision 75.
    return saveProjectAs((context.folder / ProjectFileName).string(), context.document, 88) == 1;
}

}  // namespace

// Built on the first call and kept. A new step belongs after the ones whose results it uses: one
// that creates personas has to follow installDrives.
const std::vector<SampleStep>& sampleSteps() {
    static const std::vector<SampleStep> steps{addCommonFilesSetting, installDrives, addPlainFolders,
                                                    addCaptionFolders, addDrives, addFileFolder};
    return steps;
}

bool makeSample(const std::filesystem::path& folder, const std::filesystem::path& programFolder) {
    try {
        // Both before the installation moves into its folder.
        const std::filesystem::path root = std::filesystem::absolute(folder);
        const std::filesystem::path program = std::filesystem::absolute(programFolder);
        // Lives until makeSample returns, because the context holds only a reference to it.
        personatest::FixtureInstallation installation(root);
        CDrivesExplorerDoc& document = *CDrivesExplorerDoc::getInstance();
        // The document is a shared single instance, so it is reset first. The project path in the
        // context is read afterwards and therefore belongs to the new project.
        document.newDocument();
        SampleContext context{root, program, installation, document,
                              document.getProject()->folderTree.findProjectFolder()->getPath()};
        // An exception from a step leaves the loop and skips the save, so a half-built project is
        // never written.
        for (SampleStep step : sampleSteps()) {
            step(context);
        }
        // A failed save comes back as a value, not as an exception, and so needs its own message.
        if (!writeProject(context)) {
            std::cerr << "The sample project could not be saved." << std::endl;
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        std::cerr << "The sample could not be made: " << error.what() << std::endl;
        return false;
    }
}

}  // namespace sample
