#pragma once

#include <string>

// Requests to the local installation service. This system has no such
// service, so the first request starts our own stand-in in the process: it
// copies a staged tree into the company's common-files folder and appends a
// staged version-mapping file to the installed one.
bool sendInstallationRequest(const std::string& stagingFolder, const std::string& description);

// What the stand-in does with one request; true when it succeeded. Only
// real folders and regular files of plain names are copied, links are
// skipped and never followed, nothing lands outside the installation root,
// and no server library is ever installed: those come from the
// installation alone.
bool installStagedFolder(const std::string& stagingFolder, const std::string& description);
