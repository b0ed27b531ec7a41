#include "projshell/Persona/MappingFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/FileSystem.h"

namespace {

// The same file, of the same size, holding the bytes read, and not written
// meanwhile: a line blanked in place keeps the size.
bool unchanged(const struct stat& before, const struct stat& after, std::size_t read) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec &&
           static_cast<std::uint64_t>(after.st_size) == read;
}

}  // namespace

std::string mappingTooLarge() { return "it is larger than " + std::to_string(MappingSizeLimit >> 20) + " MiB"; }

MappingFileBytes readMappingFile(const std::filesystem::path& path) {
    constexpr const char* PutBack = "put the installed file back in its place";
    MappingFileBytes file;
    // An append lands page by page; a read that ends meanwhile may end
    // inside its line. Three reads are enough to find a quiet moment unless
    // runs append without pause.
    constexpr int Reads = 3;
    for (int attempt = 0; attempt < Reads; ++attempt) {
        struct stat before {};
        const bool seen = ::stat(path.c_str(), &before) == 0;
        switch (platform::readFile(path, file.bytes, MappingSizeLimit)) {
            case platform::ReadResult::Ok: break;
            case platform::ReadResult::NotFound: file.result = MappingFileBytes::Result::NotFound; return file;
            case platform::ReadResult::NotRegular:
                file.why = "it is no regular file";
                file.todo = "remove what is at its name and " + std::string(PutBack);
                return file;
            case platform::ReadResult::TooLarge:
                file.why = mappingTooLarge();
                file.todo = PutBack;
                return file;
            case platform::ReadResult::OpenFailed:
            case platform::ReadResult::ReadFailed:
                file.why = std::strerror(errno);
                file.todo = "make it readable or " + std::string(PutBack);
                return file;
        }
        file.result = MappingFileBytes::Result::Ok;
        struct stat after {};
        if (seen && ::stat(path.c_str(), &after) == 0 && unchanged(before, after, file.bytes.size())) {
            if (file.bytes.empty() || file.bytes.back() == '\n') {
                return file;
            }
            // A last line without a line break is a hand-edited file's, or
            // one a writer held up between two pages is still writing.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::stat(path.c_str(), &after) == 0 && unchanged(before, after, file.bytes.size())) {
                return file;
            }
        }
        file.changed = true;
    }
    return file;
}
