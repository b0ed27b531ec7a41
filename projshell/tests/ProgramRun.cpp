/*
 * Starts the program under test as a child process and turns its end into a result that tests can
 * check. A run can take all its input at once, stay open for a test to talk to, or have its output
 * sent to a device or a broken pipe. The first two go through the test support's command and share
 * the helpers that build it and convert its result. The last spawns the process directly, because
 * it needs control over the descriptors and the signal handling.
 */
#include "projshell/tests/ProgramRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "testsupport/TestSupport.h"

namespace kv_test {
namespace {

testing_support::Command programCommand(const std::vector<std::string>& arguments) {
    // The program's path is the first argument; the caller's arguments follow it.
    testing_support::Command command{{KV_PROJSHELL_PROGRAM}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

ProgramResult resultOf(const testing_support::Exit& exit) {
    ProgramResult result;
    result.outText = exit.out;
    result.out = splitLines(result.outText);
    result.err = exit.err;
    result.exitCode = exit.code;
    return result;
}

// Input stays a pipe that the test can write to until RunningProgram::finish closes it.
testing_support::Command withOpenInput(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    testing_support::Command command = programCommand(arguments);
    command.inputPipe = true;
    command.folder = folder;
    return command;
}

}  // namespace

// A newline ends a line, so "a\n\nb\n" gives "a", "" and "b" with no empty line at the end. A last
// line without a newline is kept, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

ProgramResult runProgram(const std::vector<std::string>& arguments, const std::string& input,
                         const std::vector<std::string>& extraEnv, const std::filesystem::path& folder) {
    testing_support::Command command = programCommand(arguments);
    command.input = input;
    command.environment = testing_support::environmentOf(extraEnv);
    command.folder = folder;
    return resultOf(testing_support::run(command));
}

StreamRun runWithStreams(const std::vector<std::string>& arguments, const std::string& inputPath, OutputTo output) {
    // Holds the error output and lives until the function returns, after the text has been read.
    testing_support::TempFolder folder;
    const std::string errPath = folder / "err";
    int out = -1;
    if (output != OutputTo::ClosedPipe) {
        // /dev/full opens normally but fails each write with "no space left", while /dev/null
        // accepts everything.
        out = ::open(output == OutputTo::FullDevice ? "/dev/full" : "/dev/null", O_WRONLY | O_CLOEXEC);
    } else {
        int ends[2];
        // With the read end closed at once, the program's first write meets a broken pipe.
        // Close-on-exec keeps the original descriptor out of the program; the copy that dup2 makes
        // on standard output does not inherit the flag.
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            out = ends[1];
        }
    }
    if (out < 0) {
        throw std::runtime_error("no standard output for the program");
    }
    std::vector<std::string> texts{KV_PROJSHELL_PROGRAM};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of texts, which must not change or grow until the spawn
    // is done.
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // An ignored SIGPIPE would be inherited by the new program. Restoring the default lets a write
    // to the closed pipe end it by signal, unless it handles the signal itself.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(out);
    // posix_spawn returns its error number directly. The attributes and the descriptor are
    // released before this check, so the throw leaks none of them.
    if (spawned != 0) {
        throw std::runtime_error("cannot start the program");
    }
    int status = 0;
    // A signal that arrives in this process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    StreamRun run;
    // Read only after the program has ended, when its error output is complete.
    run.err = testing_support::readText(errPath);
    // Either the exit code or the signal is set; the other keeps its initial value.
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

RunningProgram::RunningProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder)
    : m_program(withOpenInput(arguments, folder)) {}

bool RunningProgram::waitForOutput(const std::string& text) { return m_program.waitForOutput(text); }

bool RunningProgram::hasOutput(const std::string& text) const {
    return m_program.output().find(text) != std::string::npos;
}

void RunningProgram::write(const std::string& input) { m_program.write(input); }

void RunningProgram::signal(int number) { m_program.signal(number); }

// Leaves the input open, so the program has to end for some other reason, such as a signal, within
// the 20 seconds given to the wait.
ProgramResult RunningProgram::awaitEnd() { return resultOf(m_program.wait(std::chrono::seconds(20))); }

// Closing the input first gives a program that reads to the end of its input the chance to finish;
// waiting first could block both sides.
ProgramResult RunningProgram::finish() {
    m_program.closeInput();
    return resultOf(m_program.wait());
}

}  // namespace kv_test
