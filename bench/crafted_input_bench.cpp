// Small crafted inputs whose cost must grow no faster than their size.
//   names    a file folder of a TLV project linking n documents of one
//            stored name, written back on open ("report (2).doc", ...)
//   streams  an old-format file whose root storage holds n empty streams in
//            a shallow directory, names short or 31 characters sharing a
//            prefix; and one of 8 storages of n/8 streams each, as our
//            writer makes it
// Each row is printed with its time per item.
//
// Usage: crafted_input_bench [names n...] [streams n...]
//   defaults: names 1000 4000 16000, streams 8000 32000.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "common/Directories.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "platform/CompoundFile.h"
#include "platform/Folders.h"
#include "platform/tests/CompoundFileBytes.h"
#include "projshell/DrivesExplorer/FileFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void row(const char* what, std::size_t n, double took) {
    std::printf("  %-34s %8zu  %9.3f s  %8.2f us/item\n", what, n, took, took / static_cast<double>(n) * 1e6);
}

double writeBackDocuments(const fs::path& dir, std::size_t n) {
    using namespace projectfile;
    platform::setTempDirectoryOverride(dir / ("tmp" + std::to_string(n)));
    Writer writer(88, nullptr);
    auto data = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    auto array = std::make_shared<tlv::Array>(FILE_LINK_ARRAY);
    for (std::size_t i = 0; i < n; ++i) {
        auto link = std::make_shared<tlv::Record>(FILE_LINK_RECORD);
        link->setUnsigned32(INSTANCE_ID, writer.getUserFileCount());
        array->push_back(link);
        auto file = std::make_shared<tlv::Record>(FILE_RECORD);
        file->setWString(FILE_NAME, L"report.doc");
        const std::uint8_t byte = 'x';
        file->setBinary(FILE_DATA, &byte, 1);
        writer.insertUserFile(file);
    }
    data->setArray(array);
    const fs::path path = dir / ("names" + std::to_string(n) + ".tsl");
    writer.save(path.wstring());
    Reader reader(path.wstring(), nullptr);
    CFileFolder folder;
    const auto start = Clock::now();
    folder.doFolderDataDeserialize(data, reader);
    const double took = seconds(start);
    if (folder.size() != n) {
        std::fprintf(stderr, "%zu of %zu documents written back\n", folder.size(), n);
        std::exit(1);
    }
    return took;
}

double readStreams(const std::vector<std::uint8_t>& bytes, platform::HRESULT& result) {
    std::shared_ptr<platform::Storage> root;
    const auto start = Clock::now();
    result = platform::readCompoundFile(bytes.data(), bytes.size(), platform::STGM_READ, root);
    return seconds(start);
}

const char* outcome(platform::HRESULT hr) { return hr == platform::S_OK ? "opened" : "refused"; }

void streams(std::size_t n) {
    using testing_support::compoundFileWithStreams;
    using testing_support::SiblingLinks;
    platform::HRESULT hr = platform::S_OK;
    double took = readStreams(compoundFileWithStreams(n, SiblingLinks::Balanced), hr);
    std::printf("  one storage, short names: %s\n", outcome(hr));
    row("", n, took);
    took = readStreams(compoundFileWithStreams(n, SiblingLinks::Balanced, std::string(24, 'p')), hr);
    std::printf("  one storage, 31-character names of one prefix: %s\n", outcome(hr));
    row("", n, took);

    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> root;
    platform::createStorageOnMemory(lockBytes, root);
    constexpr std::uint32_t Mode = platform::STGM_CREATE | platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;
    for (std::size_t s = 0; s < 8; ++s) {
        std::shared_ptr<platform::Storage> storage;
        root->createStorage("storage" + std::to_string(s), Mode, storage);
        for (std::size_t i = 0; i < n / 8; ++i) {
            std::shared_ptr<platform::Stream> stream;
            storage->createStream(std::string(24, 'p') + std::to_string(i), Mode, stream);
        }
    }
    std::vector<std::uint8_t> bytes;
    if (lockBytes->contents(bytes) != platform::S_OK) {
        std::fprintf(stderr, "writing %zu streams failed\n", n);
        std::exit(1);
    }
    took = readStreams(bytes, hr);
    std::printf("  8 storages written here, 31-character names: %s\n", outcome(hr));
    row("", n, took);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> names;
    std::vector<std::size_t> streamCounts;
    std::vector<std::size_t>* into = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "names") {
            into = &names;
        } else if (arg == "streams") {
            into = &streamCounts;
        } else if (into != nullptr) {
            into->push_back(static_cast<std::size_t>(std::atol(arg.c_str())));
        }
    }
    if (names.empty() && streamCounts.empty()) {
        names = {1000, 4000, 16000};
        streamCounts = {8000, 32000};
    }
    const fs::path dir = fs::absolute(fs::temp_directory_path() / ("crafted_input_bench." + std::to_string(::getpid())));
    fs::create_directories(dir / "settings");
    ::setenv("KV_SETTINGS_DIR", (dir / "settings").c_str(), 1);
    if (!names.empty()) {
        std::printf("documents of one name written back\n");
        for (const std::size_t n : names) {
            row("", n, writeBackDocuments(dir, n));
        }
    }
    for (const std::size_t n : streamCounts) {
        std::printf("streams (%zu)\n", n);
        streams(n);
    }
    std::error_code error;
    fs::remove_all(dir, error);
    return 0;
}
