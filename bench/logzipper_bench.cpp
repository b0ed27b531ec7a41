// Times the log archiver against `zip -q -8 -r` on the same log folder: for
// each of 4 programs an active log and 6 rotated ones of 10 MiB each, lines
// in the logger's own format. Usage: logzipper_bench [MiB per file] [rounds]
#include <stdlib.h>
#include <sys/wait.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "logzipper/LogZipper.h"
#include "logzipper/ZipWriter.h"
#include "platform/Folders.h"

namespace {

constexpr int Programs = 4;
constexpr int Rotated = 6;

// A fixed pseudo-random sequence, so every run zips the same text.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so the sequence needs no overflow
        // handling and follows from the start state alone.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so only the top 31 bits are
        // handed out: results run from 0 to 2^31 - 1.
        return static_cast<std::uint32_t>(state >> 33);
    }
};

// Writes whole lines until at least the requested bytes are reached, so a file can pass that size
// by part of a line. The generator comes by reference and keeps advancing, which gives the next
// file different text.
void writeLog(const std::string& path, std::size_t bytes, Random& random) {
    static const char* const levels[] = {"INF", "DBG", "DB1", "WAR", "ERR"};
    static const char* const texts[] = {
        "Parameter read: index %u value %u",
        "Opening project file /home/user/projects/line%u/cell%u.tpf",
        "Drive %u answered in %u ms",
        "Caught std::runtime_error: Invalid id at IPersona::getPersonaByID %u",
        "[Comm] rx: [01 AB %02X %02X 00 10 FF 7E]",
        "Setup %u of drive %u copied to the clipboard",
        "Option combination %u refused for series %u",
    };
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    std::uint32_t ms = 0;
    char line[256];
    char text[160];
    while (written < bytes) {
        ms += random.next() % 900;
        // The clock grows by 0 to 899 ms per line and wraps at midnight. With ms = 3725042, t is
        // 3725 and the line starts with 01:02:05.042.
        const unsigned t = (ms / 1000) % 86400;
        // One draw makes three choices: the text from the whole value, the level from bit 8 up and
        // the number 4100 to 4107 from bit 16 up.
        const std::uint32_t pick = random.next();
        // Both values go to whichever format was picked; snprintf ignores the surplus one where
        // the format has a single placeholder.
        std::snprintf(text, sizeof text, texts[pick % 7], random.next() % 4096, random.next() % 256);
        // snprintf returns the length it needed, which here is also what it stored: at most 159
        // characters of text plus 24 others fit the 256 of the buffer.
        const int n = std::snprintf(line, sizeof line, "%02u:%02u:%02u.%03u %s %u %s\r\n", t / 3600, t / 60 % 60,
                                    t % 60, ms % 1000, levels[(pick >> 8) % 5], 4100 + (pick >> 16) % 8, text);
        out.write(line, n);
        written += static_cast<std::size_t>(n);
    }
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 10;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;

    std::string pattern = (std::filesystem::temp_directory_path() / "logzipper-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so from here on pattern holds the name of the
    // folder created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "no temporary folder\n";
        return 1;
    }
    const std::filesystem::path base = pattern;
    const std::filesystem::path temp = base / "tmp";
    const std::filesystem::path home = base / "home";
    std::filesystem::create_directories(home / ".config");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // The override has to be set before logzipper::run, and it names the same folder the logs are
    // written to below and zip is started in.
    platform::setTempDirectoryOverride(temp);

    Random random;
    std::uintmax_t total = 0;
    for (int p = 1; p <= Programs; ++p) {
        const std::filesystem::path dir = temp / "Korvane Drives" / ("Program" + std::to_string(p));
        std::filesystem::create_directories(dir);
        const std::string name = (dir / ("program" + std::to_string(p) + ".log")).string();
        writeLog(name, mib << 20, random);
        for (int n = 1; n <= Rotated; ++n) {
            writeLog(name + "." + std::to_string(n), mib << 20, random);
        }
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            // Sizes are read back from disk because each log overshoots its requested size a
            // little.
            total += e.file_size();
        }
    }

    const std::string peerArchive = (base / "peer.zip").string();
    // The cd makes the entry names start at 'Korvane Drives' instead of carrying the whole
    // temporary path.
    const std::string zipCommand = "cd '" + temp.string() + "' && zip -q -8 -r '" + peerArchive + "' 'Korvane Drives'";
    double ours = std::numeric_limits<double>::max();
    double peer = std::numeric_limits<double>::max();
    std::uintmax_t ourSize = 0;
    // A fixed time makes the archive name predictable: these values give the LOGS_2024-05-06
    // 07-08-09.zip looked up below.
    const QDateTime stamp(QDate(2024, 5, 6), QTime(7, 8, 9));
    const QString ourArchive =
        QString::fromStdString((home / "Desktop" / "LOGS_2024-05-06 07-08-09.zip").string());
    for (int r = 0; r < rounds; ++r) {
        // zip updates an archive that already exists, so a leftover from the previous round would
        // change the work being timed.
        std::filesystem::remove(peerArchive);
        auto start = std::chrono::steady_clock::now();
        const int status = std::system(zipCommand.c_str());
        peer = std::min(peer, seconds(std::chrono::steady_clock::now() - start));
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::cerr << "zip failed\n";
            return 1;
        }

        QFile::remove(ourArchive);
        // Collects the archiver's messages, which are printed only when it fails.
        std::ostringstream quiet;
        logzipper::MinizipWriter writer;
        start = std::chrono::steady_clock::now();
        const int code = logzipper::run(stamp, std::chrono::milliseconds(0), writer, quiet);
        ours = std::min(ours, seconds(std::chrono::steady_clock::now() - start));
        if (code != 0) {
            std::cerr << "logzipper ended with " << code << "\n" << quiet.str();
            return 1;
        }
        ourSize = static_cast<std::uintmax_t>(QFileInfo(ourArchive).size());
    }
    const std::uintmax_t peerSize = std::filesystem::file_size(peerArchive);

    std::printf("log text:          %ju bytes in %d files\n", total, Programs * (Rotated + 1));
    std::printf("logzipper run:     %.3f s (best of %d)\n", ours, rounds);
    std::printf("zip -q -8 -r:      %.3f s (best of %d)\n", peer, rounds);
    std::printf("time ratio:        %.3f (target at most 1.1)\n", ours / peer);
    std::printf("archive logzipper: %ju bytes\n", ourSize);
    std::printf("archive zip:       %ju bytes\n", peerSize);
    // A positive figure means our archive is the larger one: 101 bytes against 100 gives +1.000 %.
    std::printf("size difference:   %+.3f %% (target within 1 %%)\n",
                100.0 * (static_cast<double>(ourSize) - static_cast<double>(peerSize)) / static_cast<double>(peerSize));

    platform::setTempDirectoryOverride(std::nullopt);
    std::filesystem::remove_all(base);
    return 0;
}
