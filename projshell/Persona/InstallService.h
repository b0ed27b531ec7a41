#pragma once

#include <string>
#include <string_view>

// Requests to the local installation service. This system has no such
// service, so the first request starts our own stand-in in the process,
// reached through the run's own folder alone: it copies a staged tree into
// this run's company common-files folder and appends a staged
// version-mapping file to the installed one. False when the service did not
// do it; why then takes the reason (also when the run has no service: no
// folder, or the stand-in cannot listen there), which the caller says in
// its own one line on standard error.
bool sendInstallationRequest(const std::string& stagingFolder, const std::string& description, std::string& why);

// What became of a version-mapping line sent to the service.
enum class LineStatus {
    Added,
    // In the installed file, where later runs read it, but its flush failed:
    // the disk may lose it. A retry would add it twice.
    WrittenButMayNotBeKept,
    NotAdded
};

// Sends the staging folder's version-mapping line to the service (a request
// without description). Unless Added, why takes the reason: "written to
// <file> but may not be kept: " and the system's text for a line written.
LineStatus sendMappingLine(const std::string& stagingFolder, std::string& why);

// The description of a drive's database files, which never replace a file
// that is installed.
inline constexpr std::string_view DatabaseFilesDescription = "database files read from drive";

// What the stand-in does with one request; true when it succeeded, else
// why (when given) may take the reason. Only real folders and regular
// files of plain names are copied, links are skipped and never followed,
// nothing lands outside the installation root, and no server library is
// ever installed: those come from the installation alone.
bool installStagedFolder(const std::string& stagingFolder, const std::string& description,
                         std::string* why = nullptr);

// Ends this process's stand-in, for a test about to fork: a forked child
// has none of its thread and makes its own.
void stopInstallationStandIn();
