#include "projshell/tests/ProgramRun.h"

namespace kv_test {
namespace {

testing_support::Command programCommand(const std::vector<std::string>& arguments) {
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

testing_support::Command withOpenInput(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    testing_support::Command command = programCommand(arguments);
    command.inputPipe = true;
    command.folder = folder;
    return command;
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
                         const std::vector<std::string>& extraEnv, const std::filesystem::path& folder) {
    testing_support::Command command = programCommand(arguments);
    command.input = input;
    command.environment = testing_support::environmentOf(extraEnv);
    command.folder = folder;
    return resultOf(testing_support::run(command));
}

RunningProgram::RunningProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder)
    : m_program(withOpenInput(arguments, folder)) {}

bool RunningProgram::waitForOutput(const std::string& text) { return m_program.waitForOutput(text); }

bool RunningProgram::hasOutput(const std::string& text) const {
    return m_program.output().find(text) != std::string::npos;
}

void RunningProgram::write(const std::string& input) { m_program.write(input); }

void RunningProgram::signal(int number) { m_program.signal(number); }

ProgramResult RunningProgram::awaitEnd() { return resultOf(m_program.wait(std::chrono::seconds(20))); }

ProgramResult RunningProgram::finish() {
    m_program.closeInput();
    return resultOf(m_program.wait());
}

}  // namespace kv_test
