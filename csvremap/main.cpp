// csvremap: converts a CSV file of parameter values through a conversion
// workbook that LibreOffice Calc recalculates.

#include "csvremap/FileSystem.h"
#include "csvremap/OfficeApplication.h"
#include "csvremap/StdOutput.h"
#include "csvremap/modTessel.h"
#include "platform/Utf.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The printed lines are the run's answer (with /s:"" the only one): a run
// whose standard output did not take them fails and says so.
int withOutputChecked(const csvremap::StdOutput& out, int code) {
    if (out.writeError() == 0) {
        return code;
    }
    std::cerr << "Standard output could not be written (" << std::strerror(out.writeError())
              << "): the printed lines are lost. Send the output to a file or program that takes all of it."
              << std::endl;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    csvremap::StdOutput out(std::cout);
    int code = -1;
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        csvremap::FileSystem files;
        csvremap::modTessel::Environment environment{
                out, files, [](bool visibleAtEnd) { return csvremap::startOffice(visibleAtEnd); }};
        code = csvremap::modTessel::Main(environment, csvremap::modTessel::RebuildArgumentText(arguments));
    } catch (const std::exception& error) {
        csvremap::printLine(out, platform::printable(error.what()));
    }
    return withOutputChecked(out, code);
}
