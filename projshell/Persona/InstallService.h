#pragma once

#include <string>

// Requests to the local installation service. This system has no such
// service, so the first request starts our own stand-in in the process,
// reached through the run's own folder alone: it copies a staged tree into
// this run's company common-files folder and appends a staged
// version-mapping file to the installed one. False when the service did not
// do it; when the run has no folder, or the stand-in cannot listen there,
// a line on standard error says so, or `why` takes it for the caller to
// say in its own line.
bool sendInstallationRequest(const std::string& stagingFolder, const std::string& description,
                             std::string* why = nullptr);

// What the stand-in does with one request; true when it succeeded. Only
// real folders and regular files of plain names are copied, links are
// skipped and never followed, nothing lands outside the installation root,
// and no server library is ever installed: those come from the
// installation alone. When a version-mapping line cannot be added, `why`
// takes the reason.
bool installStagedFolder(const std::string& stagingFolder, const std::string& description, std::string* why = nullptr);
