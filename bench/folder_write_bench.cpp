// Many files written into one folder: the cost per file must not grow with
// the number of files already there.
//   documents  CDrivesExplorerDoc::open of a project whose file folder
//              embeds n documents, each written back into the work folder
//   package    upd_files::unpackPatch of a package of n files staged into
//              one folder
// Each is printed per file and as growth against the smallest n, beside a
// baseline made in the same run: n plain files created, written, synced and
// renamed into one fresh folder (the file system's own growth).
//
// Usage: folder_write_bench [documents...] [-- packages...] [--cap seconds]
//   defaults 1000 4000 20000 -- 20000 200000, cap 300 s per case. A case
//   that runs past the cap is stopped and reported with the files it had
//   written by then. The files go below $TMPDIR (fs::temp_directory_path);
//   on a shared disk the syncs dominate, so a tmpfs shows the growth best.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "bench/QuietStdout.h"
#include "UpdFiles/FileHelpers.h"
#include "UpdFiles/PatchFile.h"
#include "common/Directories.h"
#include "common/State.h"
#include "platform/Folders.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }


std::size_t entriesIn(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        ++n;
    }
    return n;
}

struct Outcome {
    double seconds = -1;     // -1 when stopped at the cap
    std::size_t written = 0; // files in the watched folder when stopped
};

// Runs the work in a child process and reports the time it measured; past
// the cap the child is stopped and the files in the folder are counted.
Outcome capped(double cap, const fs::path& watched, const std::function<double()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const double took = work();
        const ssize_t written = ::write(fds[1], &took, sizeof took);
        ::_exit(written == sizeof took ? 0 : 1);
    }
    ::close(fds[1]);
    Outcome outcome;
    const auto start = Clock::now();
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (seconds(start) > cap) {
            outcome.written = entriesIn(watched);
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(fds[0]);
            return outcome;
        }
        ::usleep(20'000);
    }
    double took = -1;
    if (::read(fds[0], &took, sizeof took) != sizeof took || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a case failed\n");
        std::exit(1);
    }
    ::close(fds[0]);
    outcome.seconds = took;
    return outcome;
}

// n small files created, written, synced and renamed into the folder, as an
// atomic save does it without looking at the folder.
double plainWrites(const fs::path& folder, std::size_t n) {
    fs::create_directories(folder);
    const char bytes[16] = "0123456789abcde";
    const auto start = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = (folder / ("file" + std::to_string(i))).string();
        const std::string temp = name + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes) || ::fsync(fd) != 0 ||
            ::close(fd) != 0 || ::rename(temp.c_str(), name.c_str()) != 0) {
            std::perror("plain write");
            std::exit(1);
        }
    }
    return seconds(start);
}

// A project holding one file folder that links n documents, saved at 88.
// Linked by the folder's text form, documents are embedded from the work
// folder.
void buildDocumentProject(std::size_t n, const std::string& project) {
    const fs::path sources = GetWorkDirectory();
    CState state;
    state << "CFileFolder\t";
    state.writeCString("Documents");
    state << 0 << '\t' << n << '\t';
    for (std::size_t i = 0; i < n; ++i) {
        const std::string link = (sources / ("document" + std::to_string(i) + ".txt")).string();
        std::ofstream(link, std::ios::binary) << "document " << i << '\n';
        state << link.size() << '\t' << link << '\t';
    }
    CDrivesExplorerDoc::resetInstance();
    CDrivesExplorerDoc& doc = *CDrivesExplorerDoc::getInstance();
    doc.newDocument();
    doc.setStoresTechnicalData(false);
    IFolder* folder = doc.getProject()->folderTree.findProjectFolder()->createSubfolder(4, "Documents");
    CState text(state.str());
    folder->setState(text, std::locale::classic(), 77, nullptr);
    QuietStdout quiet;
    if (saveProjectAs(project, doc, 88) != 1) {
        std::fprintf(stderr, "save of %zu documents failed\n", n);
        std::_Exit(1);
    }
}

double openDocuments(const fs::path& dir, std::size_t n) {
    const std::string project = (dir / "documents.tsl").string();
    fs::create_directories(dir);
    platform::setTempDirectoryOverride(dir / "build-tmp");
    buildDocumentProject(n, project);
    // A fresh work folder, so the open writes every document anew.
    platform::setTempDirectoryOverride(dir / "tmp");
    CDrivesExplorerDoc::resetInstance();
    CDrivesExplorerDoc::getInstance()->newDocument();
    QuietStdout quiet;
    const auto start = Clock::now();
    if (CDrivesExplorerDoc::getInstance()->open(project) != 1) {
        std::_Exit(1);
    }
    const double took = seconds(start);
    if (entriesIn(GetRunDirectory()) < n) {
        std::_Exit(1);
    }
    return took;
}

upd_files::Bytes packageOf(std::size_t n) {
    upd_files::Bytes bytes;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    const auto text = [&](const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    };
    text("filesfromcustomer");
    for (std::size_t i = 0; i < n; ++i) {
        text("file" + std::to_string(i) + ".lng");  // name
        u32(1);                                      // revision
        text("");                                    // version text
        u32(7);                                      // into the work folder's root
        text("0123456789abcdef");                    // data
    }
    return bytes;
}

double stagePackage(const fs::path& work, std::size_t n) {
    fs::create_directories(work);
    upd_files::Config config;
    config.tempDirectory = work.string() + "/";
    config.commonFilesDirectory = (work.parent_path() / "common").string();
    const upd_files::Bytes bytes = packageOf(n);
    const auto start = Clock::now();
    upd_files::unpackPatch(config, bytes);
    return seconds(start);
}

struct Row {
    std::size_t n;
    Outcome measured;
    double baseline;
};

void print(const char* what, const std::vector<Row>& rows) {
    std::printf("%s\n  %8s  %12s  %10s  %7s  %14s  %7s\n", what, "files", "time", "us/file", "growth", "baseline us/f",
                "growth");
    const Row& first = rows.front();
    for (const Row& row : rows) {
        const double baseline = row.baseline / static_cast<double>(row.n) * 1e6;
        const double firstBaseline = first.baseline / static_cast<double>(first.n) * 1e6;
        if (row.measured.seconds < 0) {
            std::printf("  %8zu  %12s  %10s  %7s  %14.1f  %7.2f   (stopped; %zu files written by then)\n", row.n,
                        "> cap", "-", "-", baseline, baseline / firstBaseline, row.measured.written);
            continue;
        }
        const double perFile = row.measured.seconds / static_cast<double>(row.n) * 1e6;
        const double firstPerFile = first.measured.seconds / static_cast<double>(first.n) * 1e6;
        std::printf("  %8zu  %10.2f s  %10.1f  %7.2f  %14.1f  %7.2f\n", row.n, row.measured.seconds, perFile,
                    first.measured.seconds < 0 ? 0.0 : perFile / firstPerFile, baseline, baseline / firstBaseline);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> documents;
    std::vector<std::size_t> packages;
    double cap = 300;
    bool afterDash = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            afterDash = true;
        } else if (arg == "--cap" && i + 1 < argc) {
            cap = std::atof(argv[++i]);
        } else {
            (afterDash ? packages : documents).push_back(static_cast<std::size_t>(std::atol(arg.c_str())));
        }
    }
    if (documents.empty() && packages.empty()) {
        documents = {1000, 4000, 20000};
        packages = {20000, 200000};
    }
    const fs::path dir = fs::absolute(fs::temp_directory_path() / ("folder_write_bench." + std::to_string(::getpid())));
    fs::create_directories(dir / "settings");
    ::setenv("KV_SETTINGS_DIR", (dir / "settings").c_str(), 1);

    // Each size measured, then the same number of plain writes.
    using Case = std::function<Outcome(std::size_t)>;
    const auto run = [&](const char* what, const std::vector<std::size_t>& sizes, const Case& measure) {
        std::vector<Row> rows;
        for (const std::size_t n : sizes) {
            Row row{n, measure(n), plainWrites(dir / "plain", n)};
            fs::remove_all(dir / "plain");
            rows.push_back(row);
            std::fprintf(stderr, "%s %zu done\n", what, n);
        }
        if (!rows.empty()) {
            print(what, rows);
        }
    };
    run("documents written back by the open:", documents, [&](std::size_t n) {
        const fs::path caseDir = dir / ("documents" + std::to_string(n));
        const Outcome outcome =
            capped(cap, caseDir / "tmp" / "Korvane Drives" / "Tessel", [&] { return openDocuments(caseDir, n); });
        fs::remove_all(caseDir);
        return outcome;
    });
    run("package files staged:", packages, [&](std::size_t n) {
        const fs::path work = dir / ("package" + std::to_string(n));
        const Outcome outcome = capped(cap, work, [&] { return stagePackage(work, n); });
        fs::remove_all(work);
        return outcome;
    });
    fs::remove_all(dir);
    return 0;
}
