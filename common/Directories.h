#pragma once

#include <string>

// The folders the programs work in, as texts. Folder texts end with '/'
// where noted; only GetRunDirectory fails (it throws).

// The user's private temporary folder, ending with '/'.
std::string GetTempDirectory();

// The folder of the running program, ending with '/'.
std::string GetProgramDirectory();

// The per-user work folder: the temporary folder + company folder + display
// short name, each ending with '/', created when missing. Each level must
// be the user's own folder that nobody else can write to, reached without
// following links (platform::privateLevelsBelow); when one cannot be made
// or is not, the deepest level that is is returned.
std::string GetWorkDirectory();

// This run's private folder below the work folder (platform/RunFolder.h:
// made at the first call, removed at the end of the process), ending with
// '/'. Where it cannot carry its owner mark it is used all the same, and
// standard error says so once a run. std::runtime_error when none can be
// made: never the shared work folder.
std::string GetRunDirectory();

// The run's private folder if one was made for the current work folder,
// ending with '/', else ""; makes nothing.
std::string GetMadeRunDirectory();

// The common-files folder without trailing separators: the value
// "CommonFilesDir" of the product's settings key under HKEY_LOCAL_MACHINE
// in the registry stand-in, else $CommonProgramFiles, else
// "/usr/local/share".
std::string GetCommonFilesDirectory();

// GetCommonFilesDirectory() + "/" + the company folder.
std::string GetCompanyCommonFilesDirectory();
