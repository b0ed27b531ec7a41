/*
 * Hands each libFuzzer input to openAsProjectFile, with one scratch path shared by the process's
 * runs.
 */
#include <cstddef>
#include <cstdint>

#include "ProjectFileFuzz.h"
#include "ScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile scratch("project-file-fuzz-");
    projectfile::fuzz::openAsProjectFile(data, size, scratch.path);
    return 0;
}
