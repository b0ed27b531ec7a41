#include "projshell/tests/ProgramRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "testsupport/TestSupport.h"

extern char** environ;

namespace kv_test {
namespace {

std::filesystem::path freshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "projshell-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no folder for the program's output");
    }
    return pattern;
}

pid_t spawn(const std::vector<std::string>& arguments, int input, const std::filesystem::path& folder,
            const std::vector<std::string>& extraEnv) {
    std::vector<std::string> args{KV_PROJSHELL_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const std::string out = (folder / "out").string();
    const std::string err = (folder / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    return pid;
}

ProgramResult resultOf(int status, const std::filesystem::path& folder) {
    ProgramResult result;
    result.outText = testing_support::readText(folder / "out");
    result.out = splitLines(result.outText);
    result.err = testing_support::readText(folder / "err");
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProgramResult collect(pid_t pid, const std::filesystem::path& folder) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return resultOf(status, folder);
}

}  // namespace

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
                         const std::vector<std::string>& extraEnv) {
    const std::filesystem::path folder = freshFolder();
    testing_support::writeText(folder / "in", input);
    const int in = ::open((folder / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t pid = spawn(arguments, in, folder, extraEnv);
    ::close(in);
    ProgramResult result = collect(pid, folder);
    std::filesystem::remove_all(folder);
    return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& arguments) : m_folder(freshFolder()) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    m_pid = spawn(arguments, pipeEnds[0], m_folder, {});
    ::close(pipeEnds[0]);
    m_input = pipeEnds[1];
}

RunningProgram::~RunningProgram() {
    if (m_input >= 0) {
        ::close(m_input);
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

bool RunningProgram::waitForOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (testing_support::readText(m_folder / "out").find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void RunningProgram::write(const std::string& input) {
    const ssize_t written = ::write(m_input, input.data(), input.size());
    if (written != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("cannot write to the program");
    }
}

void RunningProgram::signal(int number) { ::kill(m_pid, number); }

ProgramResult RunningProgram::awaitEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            return finish();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    return resultOf(status, m_folder);
}

ProgramResult RunningProgram::finish() {
    ::close(m_input);
    m_input = -1;
    ProgramResult result = collect(m_pid, m_folder);
    m_pid = -1;
    return result;
}

}  // namespace kv_test
