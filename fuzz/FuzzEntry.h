#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Shared by the fuzz entries of the libraries and their replay tests: what
// damaged input may raise, how a broken invariant stops, a scratch folder per
// process, and the replay of a kept corpus.
namespace fuzzentry {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Swallows the failures the input may legitimately cause (some layers throw
// C strings).
template <typename F>
void tolerate(F f) {
    try {
        f();
    } catch (const std::exception&) {
    } catch (const char*) {
    }
}

// A private folder for the process, made on first use and left for the
// caller to clear between inputs.
inline const std::filesystem::path& scratch(const char* prefix) {
    static const std::filesystem::path dir = [prefix] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) broken("no scratch folder");
        return std::filesystem::path(pattern);
    }();
    return dir;
}

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs every kept input of a corpus folder through entry; how many there were.
template <typename Entry>
int replay(const std::filesystem::path& corpus, Entry entry) {
    int replayed = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        entry(data.data(), data.size());
        ++replayed;
    }
    return replayed;
}

}  // namespace fuzzentry
