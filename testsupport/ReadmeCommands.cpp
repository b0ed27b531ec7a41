/*
 * Takes command lines out of README.md and runs them in bash against programs that are already
 * built. readmeCommands picks the lines of one code block; runAsUser writes small start scripts
 * below the given root, puts the lines into a script in a temporary folder and runs that with the
 * root as working folder, so relative paths such as ./run.sh reach the start scripts.
 */
#include "testsupport/ReadmeCommands.h"

#include <sstream>

#include "testsupport/ChildProcess.h"
#include "testsupport/TestSupport.h"

namespace testing_support {

namespace fs = std::filesystem;

fs::path sourceFolder() { return KV_SOURCE_DIR; }

std::vector<std::string> readmeCommands(const std::string& heading, int block) {
    std::istringstream readme(readText(sourceFolder() / "README.md"));
    std::vector<std::string> lines;
    bool inSection = false;
    bool inBlock = false;
    int blocks = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind('#', 0) == 0) {
            if (inSection) {
                break;
            }
            inSection = line == heading;
            continue;
        }
        if (!inSection) {
            continue;
        }
        // A line of blanks alone is not code, so an empty line inside indented text ends one block
        // and the next indented line starts another.
        const bool code = line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos;
        if (code && !inBlock) {
            inBlock = true;
            ++blocks;
        } else if (!code && inBlock) {
            inBlock = false;
            // With block = 1, the second block raises blocks to 2 and its lines are taken; the
            // first line after it finds 2 > 1 and ends the search.
            if (blocks > block) {
                break;
            }
        }
        if (code && blocks == block + 1) {
            lines.push_back(line.substr(4));
        }
    }
    return lines;
}

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so it closes them, adds \' and
        // opens them again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void writeScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    writeText(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

ShellRun runAsUser(const std::vector<std::string>& lines, const fs::path& root,
                   const std::map<std::string, fs::path>& programs, const std::vector<std::string>& environment,
                   std::chrono::seconds bound, const std::string& until) {
    std::string cases;
    // As run.sh makes the sample once before it starts the program.
    std::string makeSample;
    if (const auto maker = programs.find("make_sample"); maker != programs.end() && programs.contains("projshell")) {
        makeSample =
            "CALLER=\"$PWD\"\ncd \"$(dirname \"$0\")\"\n"
            "if [ ! -d build/release/sample ]; then\n  " +
            quoted(maker->second.string()) + " build/release/sample " +
            quoted(programs.at("projshell").parent_path().string()) + " >/dev/null || exit 1\nfi\ncd \"$CALLER\"\n";
    }
    for (const auto& [name, program] : programs) {
        // The shift drops the program's name, so "$@" passes on only its own arguments; exec lets
        // the program's exit status become the script's.
        cases += "  " + name + ") shift; exec " + quoted(program.string()) + " \"$@\" ;;\n";
        if (name == "projshell") {
            writeScript(root / "run.sh", makeSample + "exec " + quoted(program.string()) + " \"$@\"\n");
        }
    }
    writeScript(root / "scripts" / "run-program.sh",
                "case \"$1\" in\n" + cases + "  *) echo \"no such program: $1\" >&2; exit 2 ;;\nesac\n");

    // Declared before the shell, so the script's folder is removed only after the child process is
    // gone.
    TempFolder work;
    const fs::path script = work.path() / "commands.sh";
    std::string text = "set -e\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    writeText(script, text);

    Command command{{"/bin/bash", script.string()}};
    command.environment = environmentOf(environment);
    command.folder = root;
    command.err = Sink::output();
    command.bound = bound;
    ChildProcess shell(command);
    // When waitForOutput returns false, the program has ended or the bound has run out, and wait()
    // collects the result.
    const Exit exit = !until.empty() && shell.waitForOutput(until, bound) ? shell.stop() : shell.wait();
    return ShellRun{exit.code, exit.stopped, exit.out};
}

}  // namespace testing_support
