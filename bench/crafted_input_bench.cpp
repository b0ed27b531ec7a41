// Small crafted inputs whose cost must grow no faster than their size.
//   names    a file folder of a TLV project linking n documents of one
//            stored name, written back on open ("report (2).doc", ...)
//   streams  an old-format file whose root storage holds n empty streams in
//            a shallow directory, names short or 31 characters sharing a
//            prefix; and one of 8 storages of n/8 streams each, as our
//            writer makes it
//   readers  small files that once cost memory far beyond their size: an old
//            project of 4,000 streams on one 256 KiB chain, an update
//            package and an old project expanding past their limits, a
//            registry file of deep one-letter keys, an old-state block of
//            empty pairs, an option file read key by key; each in a child
//            process, with its peak memory
// Each row is printed with its time per item.
//
// Usage: crafted_input_bench [names n...] [streams n...] [readers]
//   defaults: names 1000 4000 16000, streams 8000 32000, readers.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TLV/TLV_Array.h"
#include "common/Directories.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "common/Gzip.h"
#include "common/State.h"
#include "common/StringHelpers.h"
#include "optiondb/IniFileReader.h"
#include "platform/Lzma.h"
#include "platform/Registry.h"
#include "platform/CompoundFile.h"
#include "platform/Folders.h"
#include "platform/tests/CompoundFileBytes.h"
#include "projshell/DrivesExplorer/FileFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Divides the whole time by n, so 4000 items in 0.2 s show as 50 us/item. A cost in step with the
// size keeps that last column level from one n to the next.
void row(const char* what, std::size_t n, double took) {
    std::printf("  %-34s %8zu  %9.3f s  %8.2f us/item\n", what, n, took, took / static_cast<double>(n) * 1e6);
}

// Saves a project of n one-byte files that share one stored name, then lets a folder read them
// back through the links in data. Returns the time of that last step only.
double writeBackDocuments(const fs::path& dir, std::size_t n) {
    using namespace projectfile;
    // A temp directory for each n keeps the documents of one size from adding to the name clashes
    // of the next.
    platform::setTempDirectoryOverride(dir / ("tmp" + std::to_string(n)));
    Writer writer(88, nullptr);
    auto data = std::make_shared<tlv::Record>(FOLDER_DATA_RECORD);
    auto array = std::make_shared<tlv::Array>(FILE_LINK_ARRAY);
    for (std::size_t i = 0; i < n; ++i) {
        auto link = std::make_shared<tlv::Record>(FILE_LINK_RECORD);
        // The id is the count before insertUserFile adds this link's own file, so the first link
        // gets the number of files the writer starts with. Inserting first would shift every link
        // past its file.
        link->setUnsigned32(INSTANCE_ID, writer.getUserFileCount());
        array->push_back(link);
        auto file = std::make_shared<tlv::Record>(FILE_RECORD);
        file->setWString(FILE_NAME, L"report.doc");
        const std::uint8_t byte = 'x';
        file->setBinary(FILE_DATA, &byte, 1);
        writer.insertUserFile(file);
    }
    // The links stay in memory and go straight to the folder below; only the file records pass
    // through the writer and the saved project.
    data->setArray(array);
    const fs::path path = dir / ("names" + std::to_string(n) + ".tsl");
    writer.save(path.wstring());
    Reader reader(path.wstring(), nullptr);
    CFileFolder folder;
    // Building, saving and constructing the reader are done by now, so the figure covers just the
    // folder's work.
    const auto start = Clock::now();
    folder.doFolderDataDeserialize(data, reader);
    const double took = seconds(start);
    // A folder that dropped documents would look fast, so a short count ends the run instead of
    // printing a row.
    if (folder.size() != n) {
        std::fprintf(stderr, "%zu of %zu documents written back\n", folder.size(), n);
        std::exit(1);
    }
    return took;
}

// The elapsed time is taken before root is destroyed, so releasing the storage tree is not part of
// it. The HRESULT goes back through result because a refusal is also an outcome to report.
double readStreams(const std::vector<std::uint8_t>& bytes, platform::HRESULT& result) {
    std::shared_ptr<platform::Storage> root;
    const auto start = Clock::now();
    result = platform::readCompoundFile(bytes.data(), bytes.size(), platform::STGM_READ, root);
    return seconds(start);
}

const char* outcome(platform::HRESULT hr) { return hr == platform::S_OK ? "opened" : "refused"; }

// Times the same reader on three layouts of about n streams: two images made directly by the test
// helper, and one written through the storage interface. Each layout prints its outcome first and
// then its row.
void streams(std::size_t n) {
    using testing_support::compoundFileWithStreams;
    using testing_support::SiblingLinks;
    platform::HRESULT hr = platform::S_OK;
    double took = readStreams(compoundFileWithStreams(n, SiblingLinks::Balanced), hr);
    std::printf("  one storage, short names: %s\n", outcome(hr));
    row("", n, took);
    // With 24 equal leading characters, comparing two names of the same length has to pass the
    // whole prefix before it can find a difference.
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
        // The division rounds down, so n should be a multiple of 8 for the row's per-item time to
        // fit: 8000 gives 1000 streams in each storage.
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

// Runs the case in a child process: its outcome, time and peak memory.
template <class F>
void measured(const char* what, std::size_t inputBytes, F f) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    const pid_t child = ::fork();
    // The case runs only in the child, so what it allocates never adds to the parent or to the
    // peak of a later case. The row is left without a newline because the parent completes it with
    // the peak.
    if (child == 0) {
        const auto start = Clock::now();
        const std::string said = f();
        std::printf("  %-44s %10zu B  %8.3f s  %-8s", what, inputBytes, seconds(start), said.c_str());
        std::fflush(stdout);
        // _Exit runs no destructors or exit handlers and need not flush stdio, hence the fflush
        // just before it.
        std::_Exit(0);
    }
    int status = 0;
    // wait4 fills this for the one child it reaps, whereas RUSAGE_CHILDREN would give the largest
    // of all children so far. Linux counts ru_maxrss in KiB, so dividing by 1024 gives MiB. Pages
    // inherited from the parent can count too, so large inputs held at the fork raise the figure.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    std::printf("  peak %7.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
}

// Builds an image in which many directory entries claim the same data. One stream is really
// written, the others are created empty, and their entries are then patched in the finished bytes.
// 4,000 streams on 256 KiB claim 1000 MiB together, while the data is stored once.
std::vector<std::uint8_t> streamsOnOneChain(std::size_t streams, std::size_t chainBytes) {
    std::shared_ptr<platform::LockBytes> lockBytes;
    std::shared_ptr<platform::Storage> root;
    platform::createStorageOnMemory(lockBytes, root);
    constexpr std::uint32_t Mode = platform::STGM_CREATE | platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;
    std::shared_ptr<platform::Stream> stream;
    root->createStream("chain", Mode, stream);
    const std::vector<std::uint8_t> data(chainBytes, 'c');
    std::uint32_t written = 0;
    stream->write(data.data(), static_cast<std::uint32_t>(data.size()), &written);
    for (std::size_t i = 0; i < streams; ++i) {
        root->createStream("s" + std::to_string(i), Mode, stream);
    }
    std::vector<std::uint8_t> bytes;
    lockBytes->contents(bytes);
    const std::size_t chain = testing_support::compoundEntryAt(bytes, "chain");
    for (std::size_t i = 0; i < streams; ++i) {
        const std::size_t at = testing_support::compoundEntryAt(bytes, "s" + std::to_string(i));
        // In a compound file's directory entry, the first sector is at offset 116 and the size
        // starts at 120, so these 8 bytes carry the sector and the low half of the size. The bytes
        // are overwritten in place, which keeps the offset in chain valid.
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(chain + 116), 8,
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 116));
    }
    return bytes;
}

// Each block prepares its input in the parent and hands measured a lambda that does the reading,
// so compressing or building the text is not timed.
void readers(const fs::path& dir) {
    std::printf("readers\n");
    {
        const auto bytes = streamsOnOneChain(4000, 256 * 1024);
        const auto packed = gzip::compress(bytes, 9);
        measured("4,000 streams on one 256 KiB chain (gzip)", packed.size(), [&] {
            std::vector<std::uint8_t> plain;
            gzip::decompress(packed, plain, 256u << 20);
            platform::HRESULT hr = platform::S_OK;
            readStreams(plain, hr);
            return std::string(outcome(hr));
        });
    }
    {
        seven_zip::Bytes packed;
        // The 600 MiB of zeros is a temporary that is gone at the end of this statement. Held in a
        // variable, it would still be mapped at the fork and could swell the child's peak.
        seven_zip::compress(seven_zip::Bytes(600u << 20, 0), packed);
        measured("package of 600 MiB, size unannounced", packed.size(), [&] {
            seven_zip::Bytes plain;
            return std::string(seven_zip::uncompress(packed, plain) ? "expanded" : "refused");
        });
        seven_zip::compress(seven_zip::Bytes(400u << 20, 0), packed);
        measured("package of 400 MiB, size unannounced", packed.size(), [&] {
            seven_zip::Bytes plain;
            return std::string(seven_zip::uncompress(packed, plain) ? "expanded" : "refused");
        });
    }
    {
        // 300 MiB lies above the limit given to decompress and the 200 MiB below lies under it, so
        // the pair shows both sides of the limit.
        const auto packed = gzip::compress(std::vector<std::uint8_t>(300u << 20, 0), 9);
        measured("gzip of 300 MiB, limit 256 MiB", packed.size(), [&] {
            std::vector<std::uint8_t> plain;
            return std::string(gzip::decompress(packed, plain, 256u << 20) ? "expanded" : "refused");
        });
        const auto fits = gzip::compress(std::vector<std::uint8_t>(200u << 20, 0), 9);
        measured("gzip of 200 MiB, limit 256 MiB", fits.size(), [&] {
            std::vector<std::uint8_t> plain;
            return std::string(gzip::decompress(fits, plain, 256u << 20) ? "expanded" : "refused");
        });
    }
    {
        std::string text;
        for (int n = 0; text.size() < (10u << 20); ++n) {
            text += "[k" + std::to_string(n);
            // Counting starts at 1 because k and its number are already the first level; each key
            // is thus exactly MaxKeyDepth levels deep.
            for (std::size_t i = 1; i < platform::registry::MaxKeyDepth; ++i) {
                text += "\\a";
            }
            text += "]\n";
        }
        measured("registry file of deep one-letter keys", text.size(), [&] {
            // The unnamed stream is destroyed at the end of the statement, so the file is flushed
            // and closed before openKey needs it. Writing it happens in the child and is part of
            // the time.
            std::ofstream(platform::registry::storeFile(platform::registry::Root::CurrentUser), std::ios::binary)
                << text;
            platform::registry::Key key;
            const auto status = platform::registry::openKey(
                platform::registry::Key::root(platform::registry::Root::CurrentUser), "k1", key);
            return std::string(status == platform::registry::Status::Ok ? "read" : "refused");
        });
    }
    {
        // The leading number matches the pairs the loop appends and must change with it. At 4
        // bytes a pair, the text is 100,000,009 bytes long.
        std::string text = "25000000\t";
        for (int i = 0; i < 25'000'000; ++i) {
            text += "0\t0\t";
        }
        measured("old-state block of empty pairs", text.size(), [&] {
            // The move empties only the child's copy of text; its size was already passed to
            // measured as an argument.
            CState state(std::move(text));
            CStateBlock block;
            block.read(state);
            return std::string(state ? "read" : "refused");
        });
    }
    {
        std::string text = "[1]\n";
        for (int k = 0; k < 20000; ++k) {
            text += "name" + std::to_string(k) + "=parameter " + std::to_string(k) + "\n";
        }
        const fs::path ini = dir / "options.ini";
        std::ofstream(ini, std::ios::binary) << text;
        measured("option file read key by key", text.size(), [&] {
            IniFileReader reader;
            reader.setFileName(ini.string());
            std::size_t found = 0;
            // One reader serves all 20,000 lookups. If each call went through the whole file
            // again, the time would grow with the square of the number of keys.
            for (int k = 0; k < 20000; ++k) {
                found += !reader.readString("name" + std::to_string(k), "1").empty();
            }
            return std::to_string(found) + " keys";
        });
    }
}

}  // namespace

// A word selects the list that the numbers after it go to: "names 500 streams 800 1600" fills
// names with 500 and streamCounts with the other two. Numbers before the first word or after
// "readers" are ignored.
int main(int argc, char** argv) {
    std::vector<std::size_t> names;
    std::vector<std::size_t> streamCounts;
    std::vector<std::size_t>* into = nullptr;
    bool withReaders = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "names") {
            into = &names;
        } else if (arg == "streams") {
            into = &streamCounts;
        } else if (arg == "readers") {
            withReaders = true;
            into = nullptr;
        } else if (into != nullptr) {
            into->push_back(static_cast<std::size_t>(std::atol(arg.c_str())));
        }
    }
    // The defaults apply only if nothing was selected, so "readers" alone skips both sweeps, while
    // "names" without a number still brings the full default run.
    if (names.empty() && streamCounts.empty() && !withReaders) {
        names = {1000, 4000, 16000};
        streamCounts = {8000, 32000};
        withReaders = true;
    }
    // The process id keeps runs at the same time out of each other's files.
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
    if (withReaders) {
        readers(dir);
    }
    // With an error_code, remove_all reports a failed clean-up there instead of throwing, so the
    // finished run still returns 0.
    std::error_code error;
    fs::remove_all(dir, error);
    return 0;
}
