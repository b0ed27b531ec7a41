/*
 * Turns command-line arguments or typed lines into calls on a table of named commands that work on
 * one shared document. run prepares the locale and a new document, then picks argument mode or the
 * prompt; both reach a handler through dispatchCommand, which turns exceptions into result codes.
 * A handler reports how many items it used and whether to stop. In argument mode a stop ends the
 * run with that result, while the prompt ends only on a stop with result 0. The document stays
 * open between commands, so a save writes what an earlier open loaded.
 */
#include "projshell/CommandInterpreter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/ProgressReporting.h"
#include "common/ProjectFile.h"
#include "common/StringHelpers.h"
#include "parameters/ValueContext.h"
#include "platform/ConsoleSignals.h"
#include "platform/Locale.h"
#include "platform/RunFolder.h"
#include "platform/Utf.h"
#include "projshell/DifferenceEngine.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

namespace {

// Exit codes of the front end.
constexpr int Success = 0;
// Failures take 246 and up, the top of an 8-bit exit status, so isFailure can tell them by one
// comparison from a revision number or a count of differences, which are results too.
constexpr int OpenFailed = 246;
constexpr int SaveFailed = 247;
constexpr int UnknownCommand = 248;
constexpr int UnknownException = 249;
constexpr int OutputLost = 250;
constexpr int StdException = 252;
constexpr int BadArguments = 254;
constexpr int Unimplemented = 255;

// What -save writes, and the highest revision -save_version accepts.
constexpr int NewestRevision = 88;
constexpr int OldestRevision = 10;
// -archive stops at 77, so revision 80 can be saved but not archived.
constexpr int NewestArchiveRevision = 77;
// Counts the command itself, so a typed line holds at most nine arguments.
constexpr unsigned MostItems = 10;
constexpr int ListLineWidth = 64;

// What -save_version and -archive say after their first line.
#define KV_SAVE_VERSION_HELP_REST                                                     \
    "\nIf there is file already at specified location overwrites it.\n"                 \
    "Parameter 1: Revision of project file.\n"                                          \
    "   83 = v3.21 | 84 = v3.22\n"                                                      \
    "   82 = v3.20 | 81 = v3.19 | 80 = v3.18 | 79 = v3.17 | 77 = v3.16\n"               \
    "   76 = v3.15 | 75 = v3.14 | 74 = v3.13 | 73 = v3.12 | 72 = v3.11\n"               \
    "   71 = v3.10 | 70 = v3.02 | 66 = v3.00 | 55 = v2.34 | 47 = v2.32\n"               \
    "   46 = v2.31 | 45 = v2.30 | 44 = v2.29 | 43 = v2.28 | 42 = v2.27\n"               \
    "   41 = v2.26 | 40 = v2.25 | 39 = v2.24\n"                                         \
    "Parameter 2: Full path filename."

// The flush by std::endl comes first, so a write error that shows only when the buffer is emptied
// has happened by the time noteOutput runs.
void say(const std::string& line) {
    std::cout << line << std::endl;
    converter::noteOutput();
}

// File names and other texts from the command line or from files appear
// inside one message line, without terminal controls.
std::string quoted(const std::string& text) { return "\"" + platform::printable(text) + "\""; }

// atoi: leading blanks, a sign, digits; clamped to int instead of
// overflowing.
int atoiRules(const std::string& text) {
    const LeadingDecimal number = leadingDecimal(text);
    long long value = 0;
    // Stops growing at INT_MAX + 1, not INT_MAX, so that "-2147483648" still comes out as INT_MIN.
    // "99999999999" stays at 2147483648 from the tenth digit on and ends as 2147483647. Without
    // digits the result is 0.
    for (char digit : number.digits) {
        value = std::min<long long>(value * 10 + (digit - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    value = number.negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Lets a handler ask for the stop and return its code in one statement. Since the codes passed
// here are not 0, they end argument mode but leave an interactive session running.
int fail(bool& stop, int code) {
    stop = true;
    return code;
}

// File names go on as UTF-8 text, so a name that is none (Latin-1 bytes,
// say) would name another file: it is refused and said with its bytes
// shown. An open makes a relative name absolute first, so there the current
// folder's name counts too.
bool refusedName(const std::string& path, bool madeAbsolute = false) {
    std::string name = path;
    if (madeAbsolute && !path.empty() && path[0] != '/' && path[0] != '\\') {
        // The overload with an error code does not throw: if the current folder cannot be read it
        // gives an empty path, and the given name is then checked alone.
        std::error_code error;
        name = (std::filesystem::current_path(error) / path).string();
    }
    if (platform::isValidUtf8(name)) {
        return false;
    }
    say("The name " + quoted(platform::printable(name)) + " is not UTF-8 text; file names are read as UTF-8 here.");
    return true;
}

// Exact match, minus sign and case included. The pointer leads into the static table; null means
// there is no such command.
const CommandTableEntry* findCommand(const std::string& name) {
    for (const CommandTableEntry& entry : commandTable) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// A stop together with Success is what ends both modes with 0.
int quitCommand(unsigned, const std::string*, bool& stop, int& consumed) {
    consumed = 1;
    say("Bye.");
    stop = true;
    return Success;
}

// Takes the next item as its argument even when that item is itself a command: "-help -open"
// describes -open and does not run it.
int helpCommand(unsigned remaining, const std::string* items, bool& stop, int& consumed) {
    if (remaining < 2) {
        consumed = 1;
        printCommandList();
        return Success;
    }
    consumed = 2;
    const CommandTableEntry* entry = findCommand(items[1]);
    if (entry == nullptr) {
        say("No help for a command like " + quoted(items[1]) + ".");
        printCommandList();
        return fail(stop, BadArguments);
    }
    say(std::string("Command: ") + entry->name + " Parameters: " + std::to_string(entry->parameterCount));
    say(entry->helpText);
    return Success;
}

// The stop is set before anything else because the result is meant as the exit code: items after
// the file name are not run. At the prompt a revision such as 83 leaves the session open and
// appears in the next prompt.
int revisionCommand(unsigned remaining, const std::string* items, bool& stop, int& consumed) {
    consumed = 2;
    stop = true;
    if (remaining < 2) {
        say("-revision needs project file name as argument.");
        return BadArguments;
    }
    if (refusedName(items[1])) {
        return OpenFailed;
    }
    // Only runtime errors get the message about the project file; other exceptions go on to
    // dispatchCommand, which gives them its own codes.
    try {
        return static_cast<int>(projectfile::getDocumentRevision(StringToWString(items[1])));
    } catch (const std::runtime_error& error) {
        say("Exception loading project file " + quoted(items[1]) + "!\n" + platform::printable(error.what()));
        return OpenFailed;
    }
}

// Loads into the single shared document, which the save and archive commands after it then write
// out.
int openCommand(unsigned remaining, const std::string* items, bool& stop, int& consumed) {
    consumed = 2;
    if (remaining < 2) {
        say("-open needs project file name as argument.");
        return fail(stop, BadArguments);
    }
    CDrivesExplorerDoc* document = CDrivesExplorerDoc::getInstance();
    // The name is checked first, so a refused one never reaches the document.
    if (refusedName(items[1], true) || document->open(items[1]) == 0) {
        say("Failed to load project file " + quoted(items[1]) + "!");
        return fail(stop, OpenFailed);
    }
    converter::printStage(projectfile::Stage::FileRevisionIs, static_cast<std::uint32_t>(document->getRevision()));
    say("Project file " + quoted(items[1]) + " loaded successfully.");
    return Success;
}

// Common end of -save and -save_version. It writes whatever the shared document holds; without an
// earlier -open that is the new document run created. Callers check the revision range beforehand.
int saveAt(const std::string& path, int revision, bool& stop) {
    if (refusedName(path) || saveProjectAs(path, *CDrivesExplorerDoc::getInstance(), revision) == 0) {
        say("Failed to save project file " + quoted(path) + "!");
        return fail(stop, SaveFailed);
    }
    say("Project file " + quoted(path) + " saved successfully.");
    return Success;
}

int saveCommand(unsigned remaining, const std::string* items, bool& stop, int& consumed) {
    consumed = 2;
    if (remaining < 2) {
        say("-save needs a file name where to save as argument.");
        return fail(stop, BadArguments);
    }
    return saveAt(items[1], NewestRevision, stop);
}

int saveVersionCommand(unsigned remaining, const std::string* items, bool& stop, int& consumed) {
    consumed = 3;
    if (remaining < 3) {
        say("-save_version needs revision and a file name where to save as arguments.");
        return fail(stop, BadArguments);
    }
    const int revision = atoiRules(items[1]);
    // Also catches text that is no number: it reads as 0, below the lowest revision 10.
    if (revision < OldestRevision || revision > NewestRevision) {
        say("Unusual revision number: " + std::to_string(revision) + " Can not save.");
        return fail(stop, BadArguments);
    }
    return saveAt(items[2], revision, stop);
}

int archiveCommand(unsigned remaining, const std::string* items, bool& stop, int& consumed) {
    consumed = 3;
    if (remaining < 3) {
        say("-archive needs a file name where to archive as argument.");
        return fail(stop, BadArguments);
    }
    const int revision = atoiRules(items[1]);
    // Same lower limit as -save_version, but the lower upper limit for archives.
    if (revision < OldestRevision || revision > NewestArchiveRevision) {
        say("Unusual revision number: " + std::to_string(revision) + " Can not archive.");
        return fail(stop, BadArguments);
    }
    if (refusedName(items[2]) || CDrivesExplorerDoc::getInstance()->archive(items[2], revision) == 0) {
        say("Failed to archive project file " + quoted(items[2]) + "!");
        return fail(stop, SaveFailed);
    }
    say("Project file " + quoted(items[2]) + " archived successfully.");
    return Success;
}

// Always stops, so the outcome of the comparison becomes the exit code. Identical files give 0,
// which at the prompt ends the session as well.
int differenceCommand(unsigned remaining, const std::string* items, bool& stop, int& consumed) {
    consumed = 4;
    stop = true;
    if (remaining < 4) {
        say("Invalid arguments of -difference. See -help \"difference\".");
        return BadArguments;
    }
    if (refusedName(items[1]) || refusedName(items[2])) {
        return BadArguments;
    }
    return compareProjectFiles(items[1], items[2], items[3]);
}

int versionCommand(unsigned, const std::string*, bool& stop, int& consumed) {
    consumed = 1;
    say("Unimplemented.");
    return fail(stop, Unimplemented);
}

// The carriage return counts as blank, so script lines that end in CR LF work: getline takes off
// only the line feed, and the rest is skipped like a trailing space.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Plain ASCII ranges, independent of the locale. The minus sign is not among them, so it can only
// open a command: "-save-version" is refused at its second minus.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Runs the commands one after another until one stops or the items run out. For "-open a -save b"
// the first call sees 4 items and uses 2, and the second starts at position 2 with 2 left.
int runArguments(char** argv, int argc) {
    std::vector<std::string> items(argv + 1, argv + argc);
    unsigned remaining = static_cast<unsigned>(items.size());
    std::size_t position = 0;
    while (remaining > 0) {
        bool stop = false;
        int consumed = 0;
        // A handler that does not stop must report at least one consumed item, or this loop would
        // run the same command for ever.
        const int result = dispatchCommand(items.data() + position, remaining, stop, consumed);
        if (stop) {
            return result;
        }
        // Handlers set their full count even when arguments are lacking, so the step is held to
        // what is left and the unsigned remainder cannot wrap round.
        const unsigned step = std::min(remaining, static_cast<unsigned>(consumed));
        position += step;
        remaining -= step;
    }
    return Success;
}

int runInteractive() {
    // Console control events end the session with 0 while it reads; this
    // run's folder goes first, and nothing is saved from it meanwhile.
    const platform::ControlSignalWaiter controlSignals(Success, platform::prepareAbruptEnd);
    say("Hello! Working with you in interactive mode.");
    int last = Success;
    bool end = false;
    while (!end) {
        // The prompt shows the last result, "0>" at the start and "247>" after a failed save. It
        // has no line break, hence the explicit flush.
        std::cout << last << ">" << std::flush;
        converter::noteOutput();
        last = readCommandLine(std::cin, end);
    }
    // The end of input keeps the last result; a failed read is said.
    if (std::ferror(stdin)) {
        const int error = errno;
        std::cerr << "Standard input could not be read (" << std::strerror(error)
                  << "): the session ends here. Give the commands from a terminal, a pipe or a file." << std::endl;
    }
    return last;
}

// Results below 246 are answers, such as a revision or the 200 of -difference, and not failures.
bool isFailure(int code) { return code >= OpenFailed; }

// The lines are the run's answer: when standard output did not take them
// (a full disk, a reader that stopped), standard error says so and the run
// fails, unless a command failed already.
int withOutputChecked(int result) {
    const int error = converter::outputError();
    if (error == 0) {
        return result;
    }
    std::cerr << "Standard output could not be written (" << std::strerror(error)
              << "): lines of this run are lost. Send the output to a file or program that takes all of it."
              << std::endl;
    // A failed save keeps its 247, while a revision result of 83 becomes 250, since the caller
    // could not have received all the lines.
    return isFailure(result) ? result : OutputLost;
}

}  // namespace

// The rows must match CommandCount: with fewer, the remaining entries would have null names, which
// findCommand compares. Their order is the order of the printed list. The parameter count is only
// shown by -help; each handler checks the number of items itself.
const CommandTableEntry commandTable[CommandCount] = {
    {"-quit", 0, quitCommand, "Quits application with return value 0.\nNo parameters."},
    {"-help", 1, helpCommand,
     "Describes specific command.\nParameter: Command name. Without parameter lists commands."},
    {"-revision", 1, revisionCommand,
     "Detects the revision of a specific Tessel project file.\nOutputs the revision as the program exit code.Does not "
     "currently work for pre-TLV project files.Parameter: Full path filename."},
    {"-open", 1, openCommand,
     "Opens specific Tessel project file.\nDetects the version of file from file.\nParameter: Full path filename."},
    {"-save", 1, saveCommand,
     "Saves Tessel project file of most recent version to specified location.\nIf there is file already at specified "
     "location overwrites it.\nParameter: Full path filename."},
    {"-save_version", 2, saveVersionCommand,
     "Saves Tessel project file of specified version to specified location." KV_SAVE_VERSION_HELP_REST},
    {"-archive", 2, archiveCommand,
     "Archives Tessel project file of specified version to specified location." KV_SAVE_VERSION_HELP_REST},
    {"-difference", 3, differenceCommand,
     "Compares two new Tessel project files at specified location.\nReturns 0 if the files are identical.\nParameter "
     "1: Full path filename to first file.\nParameter 2: Full path filename to second file.\nParameter 3: Number of "
     "first differences to display in output."},
    {"-version", 0, versionCommand, "Displays version information of tool.\nNo parameters."},
};

void printCommandList() {
    std::cout << "Valid commands are:" << '\n';
    int width = 0;
    for (const CommandTableEntry& entry : commandTable) {
        std::cout << entry.name << "  ";
        width += static_cast<int>(std::string_view(entry.name).size()) + 2;
        // Tested after a name is written, so a line may run past the limit. The first seven names
        // add up to exactly 64 and do not break; -difference brings the width to 77, and -version
        // starts the second line.
        if (width > ListLineWidth) {
            std::cout << '\n';
            width = 0;
        }
    }
    std::cout << '\n' << "Type -help \"-help\" for more help." << std::endl;
    converter::noteOutput();
}

// Needs at least one item, since items[0] is read unchecked. For an unknown command consumed stays
// as the caller set it, which does no harm because stop is set.
int dispatchCommand(const std::string* items, unsigned count, bool& stop, int& consumed) {
    const CommandTableEntry* entry = findCommand(items[0]);
    if (entry == nullptr) {
        say("Unknown command: " + quoted(items[0]));
        printCommandList();
        return fail(stop, UnknownCommand);
    }
    try {
        // Exceptions end here as results, so at the prompt a command that throws does not end the
        // session.
        return entry->handler(count, items, stop, consumed);
    } catch (const std::exception& error) {
        say(std::string("Caught Exception: ") + platform::printable(error.what()));
        return fail(stop, StdException);
    } catch (...) {
        say("Caught an unknown exception");
        return fail(stop, UnknownException);
    }
}

// Checks the whole line before anything runs, so a malformed one has no effect beyond its message.
// The accepted form is a command followed by arguments in quotation marks, each set off by blanks.
int readCommandLine(std::istream& input, bool& endOfSession) {
    std::string line;
    std::getline(input, line);
    // getline fails here when there was nothing left to read. A last line without its line break
    // does not fail, it only sets the end-of-file state handled below.
    if (input.fail()) {
        endOfSession = true;
        return Success;
    }
    // A line the input ended in (a script without its last line break,
    // Ctrl+D mid-command) may be cut short, so it is not run; the session
    // ends with a failure rather than a 0 for a command never run.
    // At a terminal the typed line has no line break after it, so the
    // message starts a line of its own.
    if (input.eof()) {
        endOfSession = true;
        // The leading :: matters: line is a non-const std::string, and argument-dependent lookup
        // could otherwise prefer the std::quoted overload for exactly that type.
        say("\nNot run, the input ended before the line did: " + ::quoted(line) +
            ". End each command with Enter (in a script, end its last line with a line break).");
        return BadArguments;
    }
    // Console input is UTF-8, as the program's own texts: nothing to convert.
    if (line.empty()) {
        return Success;
    }
    if (line[0] != '-') {
        say("Start commands with minus sign (-).");
        return BadArguments;
    }
    // Starts behind the minus sign and ends at the first blank or at the end of the line.
    std::size_t position = 1;
    while (position < line.size() && !isBlank(line[position])) {
        if (!isNameCharacter(line[position])) {
            say(std::string("Unsupported symbol in command '") + line[position] + "'.");
            say("Separate arguments with whitespace.");
            return BadArguments;
        }
        ++position;
    }
    std::vector<std::string> items{line.substr(0, position)};
    while (position < line.size()) {
        // At each turn the position is just behind the command or a closing quotation mark, so a
        // blank must follow: "a""b" without a space between is refused.
        if (!isBlank(line[position])) {
            say(std::string("Unexpected symbol '") + line[position] + "' after arguments.");
            say(" Separate arguments with whitespace.");
            return BadArguments;
        }
        while (position < line.size() && isBlank(line[position])) {
            ++position;
        }
        // Blanks at the end of the line are no error.
        if (position == line.size()) {
            break;
        }
        if (line[position] != '"') {
            say("Put command arguments inside quotation marks (\").");
            return BadArguments;
        }
        // The next quotation mark ends the argument. There is no escape, so an argument can hold
        // blanks but no quotation mark.
        const std::size_t close = line.find('"', position + 1);
        if (close == std::string::npos) {
            say("Argument should end with quotation mark (\").");
            return BadArguments;
        }
        if (items.size() >= MostItems) {
            say("Too many arguments.");
            return BadArguments;
        }
        // Leaves out both quotation marks; a pair with nothing between them gives an empty
        // argument.
        items.push_back(line.substr(position + 1, close - position - 1));
        position = close + 1;
    }
    bool stop = false;
    int consumed = 0;
    // One line runs one command: the consumed count is not used here, and surplus arguments are
    // ignored.
    const int result = dispatchCommand(items.data(), static_cast<unsigned>(items.size()), stop, consumed);
    // A failed command also sets stop, so the result must be 0 as well for the session to end.
    endOfSession = result == Success && stop;
    return result;
}

int run(char** argv, int argc) {
    try {
        // Locale and new document come before either mode, since the first command may already
        // save.
        parameters::installProgramLocale(*platform::namedLocale("english"));
        CDrivesExplorerDoc::getInstance()->newDocument();
        return withOutputChecked(argc < 2 ? runInteractive() : runArguments(argv, argc));
    } catch (...) {
        // Exceptions of handlers are caught in dispatchCommand; what arrives here comes from the
        // setup or from the loops around it. Being a failure code, 249 is kept even when output
        // was lost.
        say("Caught an unknown exception, exiting.");
        return withOutputChecked(UnknownException);
    }
}
