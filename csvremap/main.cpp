// csvremap: converts a CSV file of parameter values through a conversion
// workbook that LibreOffice Calc recalculates.

#include "csvremap/FileSystem.h"
#include "csvremap/OfficeApplication.h"
#include "csvremap/StdOutput.h"
#include "csvremap/modTessel.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    csvremap::StdOutput out(std::cout);
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        csvremap::FileSystem files;
        csvremap::modTessel::Environment environment{
                out, files, [](bool visibleAtEnd) { return csvremap::startOffice(visibleAtEnd); }};
        return csvremap::modTessel::Main(environment, csvremap::modTessel::RebuildArgumentText(arguments));
    } catch (const std::exception& error) {
        csvremap::printLine(out, error.what());
        return -1;
    }
}
