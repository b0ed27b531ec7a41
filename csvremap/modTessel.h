#pragma once

// The converter: writes every input value beside its ID in the conversion
// workbook, lets the workbook's formulas compute the output table, reads it
// back, prints it and writes it next to the input file.

#include "csvremap/Automation.h"
#include "csvremap/StdOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace csvremap::modTessel {

inline constexpr int MajorVersion = 2;
inline constexpr int MinorVersion = 0;

struct Options {
    std::vector<std::string> inputFiles;
    std::string table;
    std::string suffix;
    bool visible = false;
};

// What a run talks to.
struct Environment {
    IVBPrint& out;
    IFileSystem& files;
    ApplicationFactory createApplication;
};

// The argument text as the parser expects it, rebuilt from the arguments the
// shell left: the value of a "/i:", "/t:" or "/s:" argument that does not
// begin with a double quote is put in double quotes; arguments are joined
// with one blank.
std::string RebuildArgumentText(const std::vector<std::string>& arguments);

// Fills the options from the argument text; false after "/h" or a message.
// "/h" and "/v" count only outside quoted values.
bool ParseCommandLine(const std::string& argumentText, Options& options, IVBPrint& out);

void ShowHelp(IVBPrint& out);

// The suffix goes before every "." of the file name; a name without "."
// gets it appended. The folder part stays as it is.
std::string OutputPath(const std::string& inputPath, const std::string& suffix);

// The most text the ID list, and the output table, may hold: a workbook of
// a few hundred KB can fill a million rows with cells of 32,767
// characters each.
inline constexpr std::size_t MaxTableBytes = 64 * 1024 * 1024;

// Builds the ID list from the column: indexes 0 and 1 empty, then the
// displayed text of rows 2 to 20 and on below row 20 until a row whose
// value is empty has been added. False, and the list left as far as it
// got, once its text passes MaxTableBytes.
bool LoadIdColumn(std::int32_t column, ISpreadsheetApplication& application, std::vector<std::string>& ids);

// The lowest index whose text equals the ID, or -1.
std::int32_t FindIdRow(const std::string& id, const std::vector<std::string>& ids);

// The output table below the "Par." header of the ID column, one line per
// row ("<id><separator><value>" CR LF), or "" after printing why there is no
// header or that the table passes MaxTableBytes.
std::string BuildOutput(std::int32_t idColumn, std::int32_t valueColumn, const std::string& separator,
                        ISpreadsheetApplication& application, IVBPrint& out);

// The whole run; the exit code (0 or -1).
int Main(Environment& environment, const std::string& argumentText);

}  // namespace csvremap::modTessel
