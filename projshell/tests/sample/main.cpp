#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "projshell/tests/sample/SampleProject.h"

// make_sample <folder> <program folder>: writes the sample below the folder
// and nothing to standard output; a failed run leaves no folder behind.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_sample <folder> <program folder>" << std::endl;
        return 2;
    }
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::close(quiet);
    }
    if (!sample::makeSample(argv[1], argv[2])) {
        std::error_code ignored;
        std::filesystem::remove_all(argv[1], ignored);
        return 1;
    }
    return 0;
}
