#pragma once

// Runs the built projshell as a child process: arguments, standard input,
// and its standard output, standard error and exit code back.

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

namespace kv_test {

struct ProgramResult {
    std::vector<std::string> out;  // standard output, line by line
    std::string outText;           // the same, whole
    std::string err;
    int exitCode = -1;             // -1 when ended by a signal
};

// Lines of a text; a last line without a line break counts as a line.
std::vector<std::string> splitLines(const std::string& text);

// Runs the program to its end with the input on standard input. extraEnv
// entries ("NAME=value") are added to the environment; `folder` is the
// working folder when not empty.
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::string& input = {},
                         const std::vector<std::string>& extraEnv = {}, const std::filesystem::path& folder = {});

// Where standard output goes in runWithStreams: the full device (every
// write fails with ENOSPC), a pipe whose reader is gone (EPIPE, SIGPIPE), or
// the null device.
enum class OutputTo { FullDevice, ClosedPipe, Null };

// Runs the program to its end with standard input read from the path (a
// file, or a folder whose reads fail) and standard output as given; SIGPIPE
// has its default effect. Standard output is not kept (out stays empty);
// exitCode is -1 when a signal ended it, `signal` that signal.
struct StreamRun {
    std::string err;
    int exitCode = -1;
    int signal = 0;
};
StreamRun runWithStreams(const std::vector<std::string>& arguments, const std::string& inputPath, OutputTo output);

// A running program whose standard input stays open until closed.
class RunningProgram {
public:
    // `folder` is the working folder when not empty.
    explicit RunningProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder = {});
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Waits (20 s at most) until standard output holds the text; false when
    // the program ends or the time runs out first.
    bool waitForOutput(const std::string& text);
    // Whether standard output holds the text by now.
    bool hasOutput(const std::string& text) const;
    void write(const std::string& input);
    void signal(int number);
    // Closes standard input and waits for the end.
    ProgramResult finish();
    // Waits for the end with standard input still open; after 20 s the
    // program is killed (exit code -1).
    ProgramResult awaitEnd();

private:
    testing_support::ChildProcess m_program;
};

}  // namespace kv_test
