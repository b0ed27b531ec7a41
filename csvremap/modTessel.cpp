/*
 * Parses the argument text into options, then hands them to a run that checks the files, opens the
 * workbook, loads the ID column, writes each input value into the row of its ID and reads the
 * output table back. The pieces meet in one convention: an index in the ID list is also the
 * worksheet row. Application and file errors inside a run are held as pending and reported at
 * checkpoints, so where a checkpoint stands decides what still happens after a failure. Failures
 * found by the run itself print a message and end it at once with -1.
 */
#include "csvremap/modTessel.h"

#include "platform/Utf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace csvremap::modTessel {

namespace {

constexpr std::int32_t FirstIdRows = 20;
constexpr std::int32_t HeaderRows = 20;
constexpr std::int32_t ValueColumn = 7;
constexpr std::int32_t OutputIdColumn = 8;
constexpr std::int32_t OutputValueColumn = 10;
// The most characters a worksheet cell holds: a longer ID can match no row
// and a longer value cannot go into one.
constexpr std::size_t MaxCellCharacters = 32767;

// Counts the bytes that start a UTF-8 character, so the cell limit is applied to characters and
// not to bytes.
std::size_t characterCount(const std::string& utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// Works byte by byte and keeps the length, so an offset found in the lowered copy also fits the
// original text.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string upperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The text with every quoted part (quotes included) blanked, so options are
// found only outside values. Offsets stay as they are.
std::string outsideQuotes(const std::string& text) {
    std::string result = text;
    bool quoted = false;
    for (char& c : result) {
        if (c == '"') {
            quoted = !quoted;
            c = ' ';
        } else if (quoted) {
            c = ' ';
        }
    }
    return result;
}

// The quoted value of the option "<name>:" found at `at`. Returns false
// after printing the option's message.
bool takeQuotedValue(const std::string& text, std::size_t at, const std::string& name, bool refuseOneCharacter,
                     std::string& value, IVBPrint& out) {
    // `rest` runs to the end of the whole argument text, not just to the end of this option.
    std::string rest = text.substr(at + name.size() + 1);  // after "<name>:"
    // Applies only when a single character ends the text: a final `/t:b` gets the short message,
    // while `/t:bc` falls through to the one about quotes.
    if (refuseOneCharacter && rest.size() == 1) {
        printLine(out, "Param ERROR " + name);
        return false;
    }
    if (rest.empty() || rest.front() != '"') {
        printLine(out, "Param ERROR " + name + ". This parameter must be between \"");
        return false;
    }
    rest.erase(0, 1);
    auto close = rest.find('"');
    if (close == std::string::npos) {
        printLine(out, "Param ERROR " + name);
        return false;
    }
    // An empty value is accepted: `/s:""` yields "". Whatever follows the closing quote is ignored
    // here, since the parser searches for each option separately.
    value = rest.substr(0, close);
    return true;
}

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// The cast to unsigned shows a negative error number in two's complement: -1 becomes FFFFFFFF.
std::string hexNumber(std::int32_t number) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(number)));
    return buffer;
}

// The output table as the console shows it: each line without terminal
// controls (the cells are the workbook's texts); the file keeps them.
std::string shownTable(const std::string& table) {
    std::string shown;
    std::size_t start = 0;
    for (std::size_t end; (end = table.find("\r\n", start)) != std::string::npos; start = end + 2) {
        shown += platform::printable(std::string_view(table).substr(start, end - start)) + "\r\n";
    }
    // The part after the last CR LF is added without a line end. For a table that ends in CR LF
    // this part is empty, and the line end from printLine then shows as a blank line.
    return shown + platform::printable(std::string_view(table).substr(start));
}

// Ends the run with an exit code; passes through the deferred-error wrapper.
struct RunEnd {
    int code;
};

// One conversion from checked options to exit code. It owns the application, and execute() is the
// single way in: it turns a RunEnd into the exit code and then quits an application that Main()
// has not finished with.
class Run {
public:
    Run(Environment& environment, Options options) : env_(environment), options_(std::move(options)) {}

    int execute() {
        int code = 0;
        try {
            code = Main();
        } catch (const RunEnd& end) {
            code = end.code;
        }
        // Every exit ends the application, unless it was left visible on
        // purpose.
        if (application_ && !applicationEnded_) {
            try {
                application_->quit();
            } catch (const AutomationError&) {
                // The backend still ends its process when it is destroyed.
            }
        }
        return code;
    }

private:
    // Runs one statement; a failing statement is abandoned whole and its
    // error stays pending until the next checkpoint, replacing an older one.
    template <class Statement>
    void resume(Statement&& statement) {
        try {
            statement();
        } catch (const AutomationError& error) {
            // Only automation errors are held back. A RunEnd thrown by fail() or CheckError()
            // inside a statement passes through to execute().
            pending_ = error;
        }
    }

    [[noreturn]] void fail(const std::string& message) {
        printLine(env_.out, message);
        throw RunEnd{-1};
    }

    // The checkpoint for resume(): returns true when nothing is pending, otherwise prints the
    // error and throws, so callers need not test the result.
    bool CheckError() {
        if (!pending_) {
            return true;
        }
        const AutomationError& error = *pending_;
        printLine(env_.out, "\r\nERROR:");
        printLine(env_.out, "- Error code: " + std::to_string(error.number()) + " [0x" + hexNumber(error.number()) + "]");
        printLine(env_.out, "- Description: " + platform::printable(error.description()));
        if (!error.reason().empty()) {
            printLine(env_.out, "- Reason: " + platform::printable(error.reason()));
        }
        printLine(env_.out, "- Source: " + platform::printable(error.source()) + "\r\n");
        throw RunEnd{-1};
    }

    // An empty path or one of blanks only counts as missing without asking the file system.
    bool FileExists(const std::string& path) {
        auto first = path.find_first_not_of(' ');
        if (first == std::string::npos) {
            return false;
        }
        return env_.files.fileExists(path);
    }

    bool ReadInputFile(const std::string& path, std::string& content) {
        if (!FileExists(path)) {
            return false;
        }
        auto stream = env_.files.openTextFile(path, 1);
        // Reports an error still pending from loading the IDs, before any value is written. A
        // failure to open the file does not reach this line; it goes straight to the caller's
        // resume().
        CheckError();
        content = stream->readAll();
        stream->close();
        return true;
    }

    // The order matters: both files are looked for before the application is created, so a missing
    // one ends the run without starting an office. IDs must be loaded before the input is
    // converted, and the output is read only after the last value is in place.
    int Main() {
        for (const std::string& input : options_.inputFiles) {
            resume([&] {
                if (!FileExists(input)) {
                    fail("Input file doesn't exists: " + platform::printable(input));
                }
            });
        }
        resume([&] {
            if (!FileExists(options_.table)) {
                fail("Conversion table doesn't exists: " + platform::printable(options_.table));
            }
        });
        // What a run killed while writing this output left beside it.
        if (!options_.suffix.empty()) {
            env_.files.removeLeftTemporaries(OutputPath(options_.inputFiles.at(0), options_.suffix));
        }

        resume([&] { application_ = env_.createApplication(options_.visible); });
        // Needed before the dereference below: when the start failed, application_ is still null.
        CheckError();
        ISpreadsheetApplication& application = *application_;
        // Each of these three calls is tried even if the one before it failed; the checkpoint
        // after them reports the latest failure.
        resume([&] { application.setVisible(false); });
        resume([&] { application.setDisplayAlerts(false); });
        resume([&] { application.openWorkbook(options_.table); });
        CheckError();

        std::vector<std::string> ids;
        bool idsTooLarge = false;
        // If reading a cell throws, idsTooLarge stays false, the IDs read so far remain and the
        // error waits for the checkpoint in ReadInputFile.
        resume([&] { idsTooLarge = !LoadIdColumn(1, application, ids); });
        if (idsTooLarge) {
            fail("The conversion table is too large: its IDs hold more than " + mebibytes(MaxTableBytes) +
                 " of text");
        }

        const std::string& input = options_.inputFiles.at(0);
        std::string content;
        resume([&] {
            if (!ReadInputFile(input, content)) {
                fail("Error reading input file " + platform::printable(input));
            }
        });

        convertLines(content, ids, application);

        std::string output;
        resume([&] { output = BuildOutput(OutputIdColumn, OutputValueColumn, ";", application, env_.out); });
        // An empty table means no header, no row below it, too much text or a read that threw. All
        // of them end here, after whatever message BuildOutput has printed itself.
        if (output.empty()) {
            fail("Error converting values");
        }
        // Printed before the file is created, so the table reaches the console even when the file
        // cannot be written.
        printLine(env_.out, shownTable(output));

        if (!options_.suffix.empty()) {
            std::string outputPath = OutputPath(input, options_.suffix);
            std::unique_ptr<ITextWriter> stream;
            resume([&] { stream = env_.files.createTextFile(outputPath, true); });
            // A stream that was never created is not called, so the report
            // names the failure that stopped it.
            resume([&] {
                if (stream) {
                    stream->write(output);
                }
            });
            // Covers every error pending since the input was opened, including a cell that refused
            // its value, so the success line is not printed after one.
            CheckError();
            printLine(env_.out, "Output file created: " + platform::printable(outputPath));
            resume([&] {
                if (stream) {
                    stream->close();
                }
            });
        }

        if (options_.visible) {
            resume([&] { application.setVisible(true); });
        } else {
            resume([&] { application.quit(); });
        }
        // Set on both branches: execute() must neither quit an application left open for the user
        // nor quit one a second time.
        applicationEnded_ = true;
        return 0;
    }

    // CR LF, LF and a CR alone (as some spreadsheets export CSV) each end
    // a line; a last line without a line end is converted; one empty line
    // at the end is tolerated, an empty line elsewhere is an invalid
    // format, and so is an ID or a value longer than a cell holds. The
    // content is walked by offset, never cut from the front, so a long file
    // costs no more per line than a short one.
    void convertLines(const std::string& content, const std::vector<std::string>& ids,
                      ISpreadsheetApplication& application) {
        const std::string_view all(content);
        std::size_t at = 0;
        // Stops when a lone line end is all that remains: in "a;1\n\n" the second line starts at
        // offset 4, where only "\n" is left. In "a;1\n\nb;2" the empty line is processed and fails
        // for want of a separator.
        for (std::size_t lineNumber = 1;
             at < all.size() && all.substr(at) != "\r\n" && all.substr(at) != "\n" && all.substr(at) != "\r";
             ++lineNumber) {
            const auto end = all.find_first_of("\r\n", at);
            // Without a further line end, `end` is npos and the length is far too large; substr
            // cuts it to what is left.
            const std::string_view line = all.substr(at, end - at);
            if (end == std::string_view::npos) {
                at = all.size();
            } else {
                // When a CR is the last byte, the comparison sees one character, does not match CR
                // LF and moves on by 1.
                at = all.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
            }
            // Only the first semicolon separates: "x;1;2" gives the ID "x" and the value "1;2".
            // Blanks around either part are kept.
            auto separator = line.find(';');
            if (separator == std::string_view::npos) {
                fail("invalid file format");
            }
            std::string id(line.substr(0, separator));
            std::string value(line.substr(separator + 1));
            if (characterCount(id) > MaxCellCharacters || characterCount(value) > MaxCellCharacters) {
                fail("Line " + std::to_string(lineNumber) + " is too long: an ID or a value holds at most " +
                     std::to_string(MaxCellCharacters) + " characters");
            }
            std::int32_t row = FindIdRow(id, ids);
            if (row == -1) {
                // An unknown ID is reported but does not stop the conversion; the remaining lines
                // are still processed.
                printLine(env_.out, "ID not found:" + platform::printable(id));
            } else {
                // A cell that refuses its value leaves the error pending while later lines go on.
                resume([&] { application.setCellValue(row, ValueColumn, inputToCellValue(value)); });
            }
        }
    }

    Environment& env_;
    Options options_;
    std::unique_ptr<ISpreadsheetApplication> application_;
    bool applicationEnded_ = false;
    // The latest error not yet reported. It is never reset, because the checkpoint that finds it
    // ends the run.
    std::optional<AutomationError> pending_;
};

}  // namespace

std::string RebuildArgumentText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        std::string piece = argument;
        // The option letter may have either case and must be followed directly by a colon, so "/v"
        // and unrelated arguments pass unchanged.
        bool valued = argument.size() >= 3 && argument[0] == '/' && argument[2] == ':' &&
                      std::string("its").find(static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])))) !=
                          std::string::npos;
        // A bare "/s:" becomes `/s:""`. A value that already starts with a quote is left alone,
        // even without a closing one, which the parser then refuses.
        if (valued && (argument.size() == 3 || argument[3] != '"')) {
            piece = argument.substr(0, 3) + '"' + argument.substr(3) + '"';
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += piece;
    }
    return text;
}

// Options are located in the lowered copy with its values blanked, but the values are cut from the
// original text. All three have the same length, so offsets carry over and `/I:"In.csv"` keeps its
// capital letter.
bool ParseCommandLine(const std::string& argumentText, Options& options, IVBPrint& out) {
    const std::string lower = lowerAscii(argumentText);
    const std::string outside = outsideQuotes(lower);
    // Checked first, so help wins over missing or malformed options. It is a plain substring
    // search: "/help" counts as well.
    if (outside.find("/h") != std::string::npos) {
        return false;
    }
    // The list holds exactly one entry from here on, which the run relies on when it takes the
    // first input file.
    options.inputFiles.assign(1, std::string());

    // Options count only outside quoted values: a path may hold "/s:" as
    // well as "/home".
    auto at = outside.find("/i:");
    if (at == std::string::npos) {
        printLine(out, "Param /i mandatory");
        return false;
    }
    if (!takeQuotedValue(argumentText, at, "/i", false, options.inputFiles[0], out)) {
        return false;
    }

    at = outside.find("/t:");
    if (at == std::string::npos) {
        printLine(out, "Param /t mandatory");
        return false;
    }
    if (!takeQuotedValue(argumentText, at, "/t", true, options.table, out)) {
        return false;
    }

    at = outside.find("/s:");
    if (at == std::string::npos) {
        // Leaving out "/s" gives this default, whereas `/s:""` gives an empty suffix, with which
        // the run writes no file.
        options.suffix = "_out";
    } else if (!takeQuotedValue(argumentText, at, "/s", true, options.suffix, out)) {
        return false;
    }

    options.visible = outside.find("/v") != std::string::npos;
    return true;
}

void ShowHelp(IVBPrint& out) {
    printLine(out, "");
    printLine(out, "Tessel Converter " + std::to_string(MajorVersion) + "." + std::to_string(MinorVersion));
    printLine(out, "/i: Input files to convert");
    printLine(out, "/t: Conversion table to use");
    printLine(out, "/s: Output file suffix. If not specified, the default _out suffix will be used");
    printLine(out, "/v: View convertion results in excel before saving");
    printLine(out, "/h: Help");
    printLine(out, "");
    printLine(out, "Example:");
    printLine(out, R"(tessel /i:"C:\tessel\in.csv" /t:"c:\tessel\t1.xls" /s:"_out" /v)");
    printLine(out, "");
}

std::string OutputPath(const std::string& inputPath, const std::string& suffix) {
    auto slash = inputPath.rfind('/');
    // Only the name after the last slash is changed: in "/old.data/in.csv" it starts at offset 10,
    // so the dot in the folder is left alone.
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string result = inputPath.substr(0, nameStart);
    std::string name = inputPath.substr(nameStart);
    if (name.find('.') == std::string::npos) {
        return result + name + suffix;
    }
    // Every dot gets the suffix, not just the last: "in.v2.csv" with "_out" becomes
    // "in_out.v2_out.csv".
    for (char c : name) {
        if (c == '.') {
            result += suffix;
        }
        result += c;
    }
    return result;
}

bool LoadIdColumn(std::int32_t column, ISpreadsheetApplication& application, std::vector<std::string>& ids) {
    // Two placeholders make index and worksheet row agree: the first pass reads row 2 and stores
    // it at index 2. FindIdRow's result is used as a row number on that ground.
    ids.assign(2, std::string());
    std::size_t bytes = 0;
    // The test looks at row u while the body adds row u + 1. Passes 1 to 19 add rows 2 to 20
    // whatever they hold, so gaps there are harmless. From row 20 on, the first empty row ends the
    // list: with rows 20 to 24 filled and 25 empty, row 25 is still added and the next test stops.
    for (std::int32_t u = 1; u < FirstIdRows || !isEmptyValue(application.cellValue(u, column)); ++u) {
        ids.push_back(application.cellText(u + 1, column));
        bytes += ids.back().size();
        if (bytes > MaxTableBytes) {
            return false;
        }
    }
    return true;
}

// Compares bytes exactly, so case and blanks count. Of duplicate IDs only the topmost row is
// found.
std::int32_t FindIdRow(const std::string& id, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::string BuildOutput(std::int32_t idColumn, std::int32_t valueColumn, const std::string& separator,
                        ISpreadsheetApplication& application, IVBPrint& out) {
    std::int32_t header = 0;
    // Takes the first match in rows 1 to 20. Case is ignored, so "par." matches too, but the text
    // is not trimmed and "Par. " does not.
    for (std::int32_t row = 1; row <= HeaderRows && header == 0; ++row) {
        if (upperAscii(valueToText(application.cellValue(row, idColumn))) == "PAR.") {
            header = row;
        }
    }
    if (header == 0) {
        printLine(out, "Cannot find the beginning of Table. Column " + std::to_string(idColumn) +
                           " have not a cell with 'Par.' value into the first 20 rows.");
        return {};
    }
    std::string output;
    // The first empty ID ends the table, so rows below a gap are not read; apart from that only
    // the size limit stops the loop.
    for (std::int32_t row = header + 1;; ++row) {
        std::string id = application.cellText(row, idColumn);
        if (id.empty()) {
            break;
        }
        output += id + separator + application.cellText(row, valueColumn) + "\r\n";
        if (output.size() > MaxTableBytes) {
            printLine(out, "The output table is too large: it holds more than " + mebibytes(MaxTableBytes) +
                               " of text");
            // Gives up the rows gathered so far, so a cut-off table is neither printed nor
            // written.
            return {};
        }
    }
    return output;
}

// Help, a refused command line and a failed run all return -1; the help text follows the parser's
// message, if there was one.
int Main(Environment& environment, const std::string& argumentText) {
    Options options;
    if (!ParseCommandLine(argumentText, options, environment.out)) {
        ShowHelp(environment.out);
        return -1;
    }
    return Run(environment, std::move(options)).execute();
}

}  // namespace csvremap::modTessel
