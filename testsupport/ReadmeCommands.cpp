#include "testsupport/ReadmeCommands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/TestSupport.h"

extern char** environ;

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
        const bool code = line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos;
        if (code && !inBlock) {
            inBlock = true;
            ++blocks;
        } else if (!code && inBlock) {
            inBlock = false;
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
    for (const auto& [name, program] : programs) {
        cases += "  " + name + ") shift; exec " + quoted(program.string()) + " \"$@\" ;;\n";
        if (name == "projshell") {
            writeScript(root / "run.sh", "exec " + quoted(program.string()) + " \"$@\"\n");
        }
    }
    writeScript(root / "scripts" / "run-program.sh",
                "case \"$1\" in\n" + cases + "  *) echo \"no such program: $1\" >&2; exit 2 ;;\nesac\n");

    TempFolder work;
    const fs::path script = work.path() / "commands.sh";
    const fs::path output = work.path() / "output";
    std::string text = "set -e\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    writeText(script, text);

    // Everything the child needs is made before the fork.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : environment) {
            replaced = replaced || given.rfind(name, 0) == 0;
        }
        if (!replaced) {
            variables.push_back(variable);
        }
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string shell = "bash";
    std::string scriptPath = script.string();
    char* argv[] = {shell.data(), scriptPath.data(), nullptr};

    ShellRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::chdir(root.c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve("/bin/bash", argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        run.output = "cannot start bash";
        return run;
    }
    ::setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline ||
            (!until.empty() && readText(output).find(until) != std::string::npos)) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.stopped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = readText(output);
    return run;
}

}  // namespace testing_support
