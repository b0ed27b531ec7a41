#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Progress of opening and saving a project: numbered stages and log events,
// handed to a progress handler. The console handler prints each one as a line
// on standard output; programs that start this one parse those lines, so the
// names below and the line formats are an external interface.

// Each list is X(enumerator, printed name), in index order: the enumerations
// and the name tables are both expanded from it.
#define KV_PROGRESS_STAGES(X)                                                       \
    X(Disaster, "Disaster")                                                         \
    X(Logging, "Logging")                                                           \
    X(OpeningFile, "Opening File")                                                  \
    X(OpeningFileFailed, "Opening File Failed")                                     \
    X(SavingProject, "Saving Project")                                              \
    X(SavingFailed, "Saving Failed")                                                \
    X(ProjectSaved, "Project Saved")                                                \
    X(SavingDevice, "Saving Device")                                                \
    X(FeatureSkipped, "Feature skipped")                                            \
    X(DeviceSaved, "Device Saved")                                                  \
    X(DeviceNotSaved, "Device Not Saved")                                           \
    X(SavingSupport, "Saving Support")                                              \
    X(WritingFileFailed, "Writing File Failed")                                     \
    X(TreeSavingFailed, "Tree Saving Failed")                                       \
    X(LoadingDevice, "Loading Device")                                              \
    X(UnknownDevice, "Unknown Device")                                              \
    X(DeviceLoaded, "Device Loaded")                                                \
    X(Loaded, "Loaded")                                                             \
    X(DeviceNotLoaded, "Device Not Loaded")                                         \
    X(LoadingProject, "Loading Project")                                            \
    X(LoadingFailed, "Loading Failed")                                              \
    X(Copied, "Copied")                                                             \
    X(CopyFailed, "Copy Failed")                                                    \
    X(Pasted, "Pasted")                                                             \
    X(PasteFailed, "Paste Failed")                                                  \
    X(PasteError, "Paste Error")                                                    \
    X(InternalUnspecified, "Internal error - unspecified exception")                \
    X(InternalIllegalTag, "Internal error - illegal tag")                           \
    X(InternalTooLarge, "Internal error - array or other object too large")         \
    X(InternalTooManyElements, "Internal error - too many elements")                \
    X(InternalNonexistentElement, "Internal error - tried to access nonexistent element") \
    X(InternalDataCorrupt, "Internal error - data corrupt")                         \
    X(InternalFileAccess, "Internal error - file access problem")                   \
    X(InternalInitialization, "Internal error - initialization problem")            \
    X(FileRevisionIs, "File Revision Is")                                           \
    X(ParameterReverted, "Parameter reverted to default value")                     \
    X(DeviceNotLoadedMissingFiles, "Device Not Loaded - installation misses necessary files.") \
    X(OutOfMemory, "Out of memory")

#define KV_PROGRESS_EVENTS(X)                                                       \
    X(Invalid, "Invalid")                                                           \
    X(StartedProjectLoading, "Started Project Loading")                             \
    X(FinishedProjectLoading, "Finished Project Loading")                           \
    X(FileVersionIncompatible, "File version incompatible or corrupt")              \
    X(TestBuildProject, "Test build project")                                       \
    X(StartedDeviceLoading, "Started Device Loading")                               \
    X(FailedDeviceLoading, "Failed Device Loading")                                 \
    X(FinishedDeviceLoading, "Finished Device Loading")                             \
    X(InvalidDescriptor, "Invalid Descriptor")                                      \
    X(InvalidDeviceRecord, "Invalid Device Record")                                 \
    X(InvalidNumberOfParameters, "Invalid Number Of Parameters")                    \
    X(InvalidParameterRecord, "Invalid Parameter Record")                           \
    X(InvalidSetupCount, "Invalid Setup Count")                                     \
    X(InvalidParameterProperty, "Invalid Parameter Property")                       \
    X(InvalidProjectFolderType, "Invalid Project FolderType")                       \
    X(InvalidFolderRecord, "Invalid Folder Record")                                 \
    X(UnknownDeviceFamily, "Unknown Device Family")                                 \
    X(MissingDataFromProjectFile, "Missing Data From ProjectFile")                  \
    X(MissingAddressOrBusname, "Missing Address Or Busname")                        \
    X(FailedReadingParameter, "Failed Reading Parameter")                           \
    X(InvalidProjectPassword, "Invalid Project Password")                           \
    X(LinkToLinkedVersionError, "Link To Linked Version Error")                     \
    X(MissingPlx807IniFile, "Missing Plx807 IniFile")                               \
    X(Plx807IniFileEmptyParams, "Plx807 IniFile Empty Params")                      \
    X(Plx807OutOfLimitsDefault, "Plx807 Out Of Limits Default")                     \
    X(Plx807ChoicelistNotDefined, "Plx807 Choicelist Not Defined")                  \
    X(Plx807ChoicelistCorruptDefault, "Plx807 Choicelist Corrupt Default")          \
    X(Plx807SectionNotFound, "Plx807 Section Not Found")                            \
    X(Plx807ChoicelistCorrupted, "Plx807 Choicelist is corrupted")                  \
    X(UnsupportedDriveVersion, "Unsupported drive version")                         \
    X(StartedSavingProject, "Started Saving Project")                               \
    X(FinishedSavingProject, "Finished Saving Project")                             \
    X(StartedSavingDevice, "Started Saving Device")                                 \
    X(FinishedSavingDevice, "Finished Saving Device")                               \
    X(FailedToSaveFolder, "Failed To Save Folder")                                  \
    X(FailedToSaveProjectTree, "Failed To Save Project Tree")                       \
    X(FailedToWriteProjectFile, "Failed To Write Project File")                     \
    X(FailedToSaveProject, "Failed To Save Project")                                \
    X(SkippingDevice, "Skipping Device")                                            \
    X(SkippingFolder, "Skipping Folder")                                            \
    X(VoltageRangeNotSupported, "Voltage range not supported")                      \
    X(PowerTypecodeNotSupported, "Power typecode not supported")                    \
    X(VoltageTypecodeNotSupported, "Voltage typecode not supported")                \
    X(ParameterValueInvalid, "Parameter value invalid, resetting to default")       \
    X(DeviceNotLoadedMissingFiles,                                                  \
      "Device Not Loaded - installation misses necessary files. Please reinstall the application to load this project file.") \
    X(OptionsNotSupportedForJ900, "Options not supported for J900 devices.")        \
    X(PasswordProtectionNotSupported, "Password protection not supported")          \
    X(SafetyCustomizationNotSupported, "Safety customization file version not supported") \
    X(ActiveFrontEndNotSupported, "Active Front End Is Not Supported")              \
    X(Plx804NotSupported, "PLX804 not supported")                                   \
    X(MissingPlx804Database, "Missing PLX804 database")

#define KV_PROGRESS_LEVELS(X) \
    X(None, "Log None")       \
    X(Info, "Log Info")       \
    X(Warning, "Log Warning") \
    X(Error, "Log Error")

namespace projectfile {

#define KV_ENUMERATOR(name, text) name,
// Distinct types, so that a stage, an event and a level cannot be passed in
// each other's place. A line read back may carry an index past the last name
// (a name not in the table); such values print with an empty name.
enum class Stage : std::int32_t { KV_PROGRESS_STAGES(KV_ENUMERATOR) };
enum class Event : std::int32_t { KV_PROGRESS_EVENTS(KV_ENUMERATOR) };
enum class Level : std::int32_t { KV_PROGRESS_LEVELS(KV_ENUMERATOR) };
#undef KV_ENUMERATOR

// The printed names; an empty text for an index outside the table.
const char* stageName(Stage stage) noexcept;
const char* eventName(Event event) noexcept;
const char* levelName(Level level) noexcept;

// First number of an event that concerns no device.
inline constexpr std::uint32_t NoDevice = 0xFFFFFFFFu;

struct LogEntry {
    std::uint32_t number = 0;  // device index, NoDevice when none
    Event event = Event::Invalid;
    Level level = Level::None;
    std::string text;
    std::uint32_t secondNumber = 0;
    std::uint32_t thirdNumber = 0;
    std::string secondText;
    std::string thirdText;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

class ProgressHandler {
public:
    virtual ~ProgressHandler() = default;
    virtual void log(const LogEntry& entry) = 0;
    virtual void reportStage(Stage stage, std::uint32_t value, const std::string& text) = 0;
    virtual void reportStage(Stage stage, std::uint32_t value) = 0;
    virtual std::string getText() = 0;
    virtual LogEntry getLastLogEntry() = 0;
};

using ProgressHandlerPtr = std::shared_ptr<ProgressHandler>;

void reportLog(ProgressHandler& handler, std::uint32_t number, Event event, Level level,
               const std::string& text = {}, std::uint32_t secondNumber = 0, std::uint32_t thirdNumber = 0,
               const std::string& secondText = {}, const std::string& thirdText = {});

// Call inside a catch block: reports the exception being handled as the
// matching internal-error stage, or nothing for exceptions it does not know,
// and returns normally.
void reportException(ProgressHandler& handler);

}  // namespace projectfile

namespace converter {

// The console handler: prints every report as a line on standard output and
// remembers whether a failing stage was reported.
class Progressor : public projectfile::ProgressHandler {
public:
    void log(const projectfile::LogEntry& entry) override;
    void reportStage(projectfile::Stage stage, std::uint32_t value, const std::string& text) override;
    void reportStage(projectfile::Stage stage, std::uint32_t value) override;
    std::string getText() override;
    // The last kept entry, or a default entry while none is kept.
    projectfile::LogEntry getLastLogEntry() override;

    // True once one of the failing stages was reported; never cleared.
    bool failed() const noexcept { return m_failed; }

private:
    bool m_failed = false;
    std::vector<std::pair<projectfile::LogEntry, std::int32_t>> m_kept;
};

std::shared_ptr<Progressor> createProgressor();

// The same lines, printed without a handler: they set no failure flag.
void printLog(const projectfile::LogEntry& entry);
void printStage(projectfile::Stage stage, std::uint32_t value);
void printStageText(projectfile::Stage stage, std::uint32_t value, const std::string& text);

// Standard output carries the program's answer. Call noteOutput after
// writing to std::cout: it keeps the reason (errno) of the first write that
// failed and clears the stream's flags, so later lines are still tried.
// outputError flushes and gives that reason, or 0 while every write went out.
void noteOutput();
int outputError();

// Reads one printed line back into the matching handler call. Stages
// "Project Saved" and "Loaded", unknown stage names and other lines are dropped.
void dispatchProgressLine(const std::string& line, const projectfile::ProgressHandlerPtr& handler);

}  // namespace converter
