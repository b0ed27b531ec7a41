#pragma once

// README.md's commands run as a user runs them, against the built programs.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The repository's source folder.
std::filesystem::path sourceFolder();

// The lines of a code block (lines indented by four blanks) in README.md
// below a heading such as "### csvremap" and before the next heading; the
// first block, or a later one by its number. Empty when there is none.
std::vector<std::string> readmeCommands(const std::string& heading, int block = 0);

struct ShellRun {
    int exitCode = -1;     // -1 when ended by a signal
    bool stopped = false;  // ended by the runner: the bound ran out or `until` came
    std::string output;    // standard output and error together
};

// Runs command lines with bash, one after the other up to the first that
// fails, in `root`, a folder standing for the repository root. There
// `./run.sh` and `scripts/run-program.sh <name>` are stand-ins that start the
// already built programs (named in `programs`; run.sh starts "projshell")
// in the caller's folder, as the real scripts do after building them; with
// a "make_sample" program, run.sh first makes the sample in
// build/release/sample when it is missing, as the real one does.
// `environment` adds "NAME=value" entries. The run, with everything it
// started, is ended when `bound` runs out or, when `until` is not empty, as
// soon as the output holds that text.
ShellRun runAsUser(const std::vector<std::string>& lines, const std::filesystem::path& root,
                   const std::map<std::string, std::filesystem::path>& programs,
                   const std::vector<std::string>& environment = {},
                   std::chrono::seconds bound = std::chrono::seconds(120), const std::string& until = {});

}  // namespace testing_support
