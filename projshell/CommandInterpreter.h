#pragma once

#include <istream>
#include <string>

// The console front end: the command table, its handlers, the line reader of
// the interactive prompt and the two modes. Messages go to standard output.

// (remaining items counting the command itself, the items, stop flag,
// consumed count) -> the command's result.
using CommandHandler = int (*)(unsigned remaining, const std::string* items, bool& stop, int& consumed);

struct CommandTableEntry {
    const char* name;
    int parameterCount;
    CommandHandler handler;
    const char* helpText;
};

inline constexpr int CommandCount = 9;
extern const CommandTableEntry commandTable[CommandCount];

void printCommandList();

// Runs the command named by items[0] with the items that follow it.
int dispatchCommand(const std::string* items, unsigned count, bool& stop, int& consumed);

// Reads one line of the input and runs it; sets endOfSession when the input
// is used up or a command returned 0 and asked to stop.
int readCommandLine(std::istream& input, bool& endOfSession);

// The program: argument mode with arguments, else interactive mode on
// standard input. Returns the exit code.
int run(char** argv, int argc);
