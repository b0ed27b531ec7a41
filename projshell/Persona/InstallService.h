#pragma once

#include <string>

// Requests to the local installation service. This system has no such
// service, so the first request starts our own stand-in in the process,
// reached through the run's own folder alone: it copies a staged tree into
// this run's company common-files folder and appends a staged
// version-mapping file to the installed one. False when the service did not
// do it; why then takes the reason for the caller to say in its own line,
// or, when not given, a line on standard error says why the run has no
// service (no folder, or the stand-in cannot listen there).
bool sendInstallationRequest(const std::string& stagingFolder, const std::string& description,
                             std::string* why = nullptr);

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
