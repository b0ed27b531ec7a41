#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ProjectFileFuzz.h"

namespace {

// One scratch file per fuzzing process, removed at exit.
struct ScratchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("project-file-fuzz-" + std::to_string(::getpid()) + ".tsl");
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile scratch;
    projectfile::fuzz::openAsProjectFile(data, size, scratch.path);
    return 0;
}
