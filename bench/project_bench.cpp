// Open and save of a whole project through the project document, each next
// to the TLV core's own work on the same bytes in the same run, printed as
// ratios (the machine is shared, so only ratios compare between runs):
//   open    CDrivesExplorerDoc::open  against  tlv::Document read + release
//   save    saveProjectAs at 88       against  tlv::Document::saveAs
//   memory  peak RSS of the open      against  peak RSS of the TLV read
//   growth  the same with twice the project
// The project holds what this build's folder classes can hold: units of
// nested folders standing in for drives. Drives with parameters, scope
// recordings, linked documents and the old compound format come with their
// folder classes; until then they are reported as not measured.
//
// Usage: project_bench [units] [repetitions]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TLV/TLV_Document.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FoldersPerUnit = 50;
constexpr int SubfoldersPerFolder = 20;

// The progress lines of the open and save would swamp the figures.
class QuietStdout {
public:
    QuietStdout() : m_saved(::dup(1)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }

private:
    int m_saved;
};

double bestOf(int repetitions, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::char_traits<char>::length(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0) {
            return std::atol(line.c_str() + n + 1);
        }
    }
    return -1;
}

// Peak RSS above the RSS before the work, in a child process so that the
// heap of earlier runs does not distort it.
double peakBytes(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        const long before = statusKb("VmRSS:");
        work();
        const double peak = 1024.0 * static_cast<double>(statusKb("VmHWM:") - before);
        const ssize_t written = ::write(fds[1], &peak, sizeof peak);
        ::_exit(written == sizeof peak ? 0 : 1);
    }
    ::close(fds[1]);
    double peak = -1;
    if (::read(fds[0], &peak, sizeof peak) != sizeof peak) {
        std::fprintf(stderr, "memory measurement failed\n");
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return peak;
}

void buildProject(int units) {
    CDrivesExplorerDoc::resetInstance();
    CDrivesExplorerDoc& fresh = *CDrivesExplorerDoc::getInstance();
    fresh.newDocument();
    CFolderTree& tree = fresh.getProject()->folderTree;
    const std::string project = tree.findProjectFolder()->getPath();
    for (int u = 0; u < units; ++u) {
        const std::string unit = "Unit " + std::to_string(u);
        tree.createFolder(project, 0, unit);
        for (int f = 0; f < FoldersPerUnit; ++f) {
            const std::string folder = "Folder " + std::to_string(f);
            tree.createFolder(project + "\\" + unit, 0, folder);
            for (int s = 0; s < SubfoldersPerFolder; ++s) {
                tree.createFolder(project + "\\" + unit + "\\" + folder, 0, "10.0." + std::to_string(s) + ".1");
            }
        }
    }
}

struct Figures {
    double open;
    double tlvOpen;
    double save;
    double tlvSave;
    double openPeak;
    double tlvPeak;
    std::uintmax_t bytes;
};

Figures measure(const fs::path& dir, int units, int repetitions) {
    buildProject(units);
    const std::string file = (dir / "project.tsl").string();
    const std::string copy = (dir / "copy.tsl").string();
    const std::string baselineCopy = (dir / "baseline.tsl").string();
    Figures f{};
    {
        QuietStdout quiet;
        if (saveProjectAs(file, *CDrivesExplorerDoc::getInstance(), 88) != 1) {
            std::fprintf(stderr, "save failed\n");
            std::exit(1);
        }
    }
    f.bytes = fs::file_size(file);
    const std::wstring wide = fs::path(file).wstring();
    f.tlvOpen = bestOf(repetitions, [&] { tlv::Document document(wide); });
    {
        QuietStdout quiet;
        f.open = bestOf(repetitions, [&] {
            if (CDrivesExplorerDoc::getInstance()->open(file) != 1) {
                std::fprintf(stderr, "open failed\n");
                std::exit(1);
            }
        });
        f.save = bestOf(repetitions, [&] { saveProjectAs(copy, *CDrivesExplorerDoc::getInstance(), 88); });
    }
    const tlv::Document document(wide);
    f.tlvSave = bestOf(repetitions, [&] { tlv::Document(document).saveAs(fs::path(baselineCopy).wstring()); });
    f.tlvPeak = peakBytes([&] { tlv::Document held(wide); });
    f.openPeak = peakBytes([&] {
        QuietStdout quiet;
        CDrivesExplorerDoc::getInstance()->open(file);
    });
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int units = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path dir = fs::temp_directory_path() / ("project_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);

    const Figures one = measure(dir, units, repetitions);
    const Figures two = measure(dir, 2 * units, repetitions);
    const int folders = units * FoldersPerUnit * (SubfoldersPerFolder + 1);
    std::printf("project: %d units, %d folders, %ju bytes at 88 (best of %d)\n", units, folders,
                one.bytes, repetitions);
    std::printf("  open   %8.2f ms  TLV read   %8.2f ms  ratio %5.2f (target <= 4)\n", one.open * 1e3,
                one.tlvOpen * 1e3, one.open / one.tlvOpen);
    std::printf("  save   %8.2f ms  TLV saveAs %8.2f ms  ratio %5.2f (target <= 3)\n", one.save * 1e3,
                one.tlvSave * 1e3, one.save / one.tlvSave);
    std::printf("  peak RSS of the open %.1f MB, of the TLV read %.1f MB  ratio %5.2f (target <= 2.5)\n",
                one.openPeak / 1e6, one.tlvPeak / 1e6, one.openPeak / one.tlvPeak);
    std::printf("twice the project: open x%.2f, save x%.2f (TLV read x%.2f, saveAs x%.2f; target <= 2.4)\n",
                two.open / one.open, two.save / one.save, two.tlvOpen / one.tlvOpen, two.tlvSave / one.tlvSave);
    std::printf("not measured on this build: drives with parameters through the test server, scope recordings,\n"
                "linked documents, and the old compound format (save at 75 and its open)\n");
    CDrivesExplorerDoc::resetInstance();
    fs::remove_all(dir);
    return 0;
}
