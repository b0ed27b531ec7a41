/*
 * Hands each libFuzzer input to openAsOldProjectFile, with one scratch path shared by the
 * process's runs.
 */
#include <cstddef>
#include <cstdint>

#include "OldProjectFileFuzz.h"
#include "ScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile scratch("old-project-file-fuzz-");
    oldprojectfile::fuzz::openAsOldProjectFile(data, size, scratch.path);
    return 0;
}
