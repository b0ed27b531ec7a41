// Open and save of a whole project through the project document, each next
// to the lower layer's own work on the same bytes in the same run. Every row
// is timed in pairs of alternating order and printed as min / median of the
// work, of its yardstick and of the pairs' ratios (the machine is shared, so
// only ratios compare between runs):
//   -open process   projshell -open in a process    against  the TLV core
//                                                    opening the file in one
//   open            CDrivesExplorerDoc::open         against  a warm TLV read
//   open 75         the same of the old format       against  the compound-file
//                                                    layer's gzip read of it
//   save 88         saveProjectAs at 88              against  tlv::Document::saveAs
//   peak open+save  peak RSS of projshell -open -save against  -open alone
// The project: drives of 2,000 parameters over 4 setups built through the
// test server, each with an all-parameters folder and a folder per group, and
// per drive a scope folder (points) and a file folder (one linked document).
// The in-process rows run on a heap that keeps what it once touched; the
// children run as the program does. Pin it to a core (taskset); the child
// processes inherit that.
//
// Usage: project_bench [drives] [runs] [scales] [points] [document MB]
//   defaults 20 drives, 5 runs, scales 1,2,4 (of drives, points and
//   documents; fractions too, e.g. 0.25,0.5,1), 1,000,000 points and 48 MB
//   in all. A scale whose project passes the format's size limit (4 does) is
//   reported and skipped.
// PROJECT_BENCH_PROFILE=open|save|open75|save75 runs that one step alone
// (for a profiler) and prints its best wall and CPU time.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/QuietStdout.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Target.h"
#include "WellspringServerTables.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "platform/CompoundFile.h"
#include "platform/FileSystem.h"
#include "platform/Heap.h"
#include "projshell/DrivesExplorer/ChannelData.h"
#include "projshell/DrivesExplorer/DriveFolder.h"
#include "projshell/DrivesExplorer/FileFolder.h"
#include "projshell/DrivesExplorer/ParameterFolders.h"
#include "projshell/DrivesExplorer/ScopeFolder.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "projshell/DrivesExplorer/Folder.h"
#include "projshell/DrivesExplorer/FolderTree.h"
#include "projshell/DrivesExplorerDoc.h"
#include "projshell/ProjectFileOperations.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t ChannelsPerScope = 5;

struct Size {
    int drives;
    long points;       // in all
    long documentMb;   // in all
};

// Time spent inside the test server's methods, counted by its library.
using Counter = std::int64_t (*)();
Counter serverNanoseconds = nullptr;
// Stops that count: every server call pays for it while it runs.
using Stop = void (*)();
Stop stopServerCount = nullptr;

// A file folder below the project folder linking the documents, as the
// folder's own text form gives them.
void addFileFolder(IFolder& project, const std::string& name, const std::vector<std::string>& links) {
    IFolder* folder = project.createSubfolder(4, name);
    CState state;
    state << "CFileFolder\t";
    state.writeCString(name);
    state << 0 << '\t' << links.size() << '\t';
    for (const auto& link : links) {
        state << link.size() << '\t' << link << '\t';
    }
    CState text(state.str());
    folder->setState(text, std::locale::classic(), 77, nullptr);
}

void addDrive(IFolder& project, const CWellspringPersonaDescriptor& descriptor, const std::string& name) {
    const auto persona = std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), descriptor);
    auto* drive = new CProjectDriveFolder();
    drive->setName(name);
    project.addSubfolder(drive, nullptr);
    drive->setPersona(persona);
    drive->getParameterList() = persona->getParameters();
    for (const auto& root : persona->getRootGroups()) {
        if (!root->isAllParameters()) {
            continue;
        }
        auto* all = new CProjectParameterFolder();
        all->setName("All Parameters");
        drive->addSubfolder(all, nullptr);
        all->assignParameterGroup(root);
        drive->setUpParameterColumns(all);
        for (const auto& group : root->getSubGroups()) {
            if (group->getParameters().empty()) {
                continue;
            }
            auto* folder = new CProjectParameterFolder();
            folder->setName(group->getName());
            drive->addSubfolder(folder, nullptr);
            folder->assignParameterGroup(group);
            drive->setUpParameterColumns(folder);
        }
    }
}

void addScope(IFolder& project, const std::string& name, long points) {
    auto* scope = new CScopeFolder();
    scope->setName(name);
    project.addSubfolder(scope, nullptr);
    const long perChannel = points / static_cast<long>(ChannelsPerScope);
    for (std::size_t c = 0; c < ChannelsPerScope; ++c) {
        CChannelData& channel = scope->channels()[static_cast<std::int32_t>(c + 1)];
        channel.setName("Channel " + std::to_string(c + 1));
        for (long i = 0; i < perChannel; ++i) {
            const auto ticks = 132'000'000'000'000'000ULL + static_cast<std::uint64_t>(i) * 10'000;
            channel.addPoint(ChannelPoint{platform::FileTime::fromTicks(ticks), static_cast<double>((i * 7 + c) % 1000)});
        }
    }
}

// The work folder is shared: benches running at the same time, which remove
// their documents at the end, must not take each other's.
fs::path documentPath(int drive) {
    return fs::path(GetWorkDirectory()) /
           ("project_bench_document" + std::to_string(::getpid()) + "-" + std::to_string(drive) + ".bin");
}

void buildProject(const Size& size) {
    CDrivesExplorerDoc::resetInstance();
    IPersona::releaseUnclaimed();
    CDrivesExplorerDoc& fresh = *CDrivesExplorerDoc::getInstance();
    fresh.newDocument();
    // The installation's support files are the fixture's stand-ins, not a
    // drive's; the project's own records are what is measured.
    fresh.setStoresTechnicalData(false);
    IFolder& project = *fresh.getProject()->folderTree.findProjectFolder();
    const CWellspringPersonaDescriptor descriptor = personatest::FixtureInstallation::wellspringDescriptor();
    const std::size_t documentBytes = static_cast<std::size_t>(size.documentMb) * 1'000'000 / size.drives;
    for (int d = 0; d < size.drives; ++d) {
        const std::string n = std::to_string(d + 1);
        addDrive(project, descriptor, "Drive " + n);
        addScope(project, "Scope " + n, size.points / size.drives);
        // Documents linked by a folder's text form are embedded from the
        // work folder.
        const fs::path document = documentPath(d + 1);
        {
            std::string bytes(documentBytes, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
            }
            std::ofstream(document, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        addFileFolder(project, "Documents " + n, {document.string()});
    }
}

void openOrDie(const std::string& file) {
    if (CDrivesExplorerDoc::getInstance()->open(file) != 1) {
        std::fprintf(stderr, "open of %s failed\n", file.c_str());
        std::exit(1);
    }
}

void saveOrDie(const std::string& file, int revision) {
    if (saveProjectAs(file, *CDrivesExplorerDoc::getInstance(), revision) != 1) {
        std::fprintf(stderr, "save at %d failed\n", revision);
        std::exit(1);
    }
}

// One row of the table: the work and its yardstick, timed in pairs whose
// order alternates, so a burst of load on the shared machine hits both.
struct Row {
    std::vector<double> work;
    std::vector<double> yardstick;
    std::vector<double> ratios;
};

double minOf(std::vector<double> v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

double medianOf(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Row pairs(int runs, const std::function<void()>& work, const std::function<void()>& yardstick) {
    Row row;
    for (int i = 0; i < runs; ++i) {
        double a = 0;
        double b = 0;
        if (i % 2 == 0) {
            a = timed(work);
            b = timed(yardstick);
        } else {
            b = timed(yardstick);
            a = timed(work);
        }
        row.work.push_back(a);
        row.yardstick.push_back(b);
        row.ratios.push_back(a / b);
    }
    return row;
}

struct ChildResult {
    double seconds;
    double peakBytes;  // the child's own peak RSS
};

// Starts the programs measured in processes of their own. Forked at the
// start, while this process is small: a child forked from the built project
// would carry its size (and the time to copy its page tables) into the
// figures of the program it runs.
class Launcher {
public:
    Launcher() {
        int commands[2];
        int results[2];
        if (::pipe(commands) != 0 || ::pipe(results) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(commands[1]);
            ::close(results[0]);
            serve(commands[0], results[1]);
            ::_exit(0);
        }
        ::close(commands[0]);
        ::close(results[1]);
        m_commands = commands[1];
        m_results = results[0];
    }
    ~Launcher() {
        ::close(m_commands);
        ::close(m_results);
        ::waitpid(m_pid, nullptr, 0);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    ChildResult run(const std::vector<std::string>& arguments) {
        std::string command;
        for (const auto& a : arguments) {
            command += a;
            command += '\0';
        }
        const auto length = static_cast<std::uint32_t>(command.size());
        ChildResult result{};
        if (!platform::writeAll(m_commands, &length, sizeof length) ||
            !platform::writeAll(m_commands, command.data(), length) || !readAll(m_results, &result, sizeof result)) {
            std::fprintf(stderr, "the launcher is gone\n");
            std::exit(1);
        }
        if (result.seconds < 0) {
            std::fprintf(stderr, "%s %s failed\n", arguments[0].c_str(), arguments.size() > 1 ? arguments[1].c_str() : "");
            std::exit(1);
        }
        return result;
    }

private:
    static bool readAll(int fd, void* data, std::size_t n) {
        auto* p = static_cast<char*>(data);
        while (n > 0) {
            const ssize_t k = ::read(fd, p, n);
            if (k <= 0) {
                return false;
            }
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }

    static void serve(int commands, int results) {
        std::uint32_t length = 0;
        while (readAll(commands, &length, sizeof length)) {
            std::string command(length, '\0');
            if (!readAll(commands, command.data(), length)) {
                return;
            }
            std::vector<char*> argv;
            for (std::size_t at = 0; at < command.size(); at += std::strlen(command.c_str() + at) + 1) {
                argv.push_back(command.data() + at);
            }
            argv.push_back(nullptr);
            const auto start = Clock::now();
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::close(null);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            int status = 0;
            rusage usage{};
            ::wait4(pid, &status, 0, &usage);
            ChildResult result{std::chrono::duration<double>(Clock::now() - start).count(),
                               1024.0 * static_cast<double>(usage.ru_maxrss)};
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                result.seconds = -1;
            }
            if (!platform::writeAll(results, &result, sizeof result)) {
                return;
            }
        }
    }

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_results = -1;
};

Launcher* launcher = nullptr;

ChildResult runChild(const std::vector<std::string>& arguments) { return launcher->run(arguments); }

struct Figures {
    Row process;      // projshell -open  against  the TLV core's open in a process
    Row open;         // open in process  against  a warm TLV read
    Row oldOpen;      // open of 75       against  the compound-file gzip read
    Row save;         // save at 88       against  tlv::Document::saveAs
    Row peak;         // peak RSS of -open -save  against  -open alone
    std::vector<double> openServer;  // an open counted apart: inside the test server, in all
    double openPeak;  // medians of the peaks, bytes
    double openSavePeak;
    double tlvPeak;
    std::uintmax_t bytes;
    std::uintmax_t oldBytes;
};

// Empty (bytes 0) when the project does not fit one TLV document.
Figures measure(const fs::path& dir, const Size& size, int runs) {
    buildProject(size);
    const std::string file = (dir / "project.tsl").string();
    const std::string copy = (dir / "copy.tsl").string();
    const std::string baselineCopy = (dir / "baseline.tsl").string();
    const std::string old = (dir / "old.tsl").string();
    const std::string processCopy = (dir / "process.tsl").string();
    Figures f{};
    {
        QuietStdout quiet("PROJECT_BENCH_VERBOSE");
        if (saveProjectAs(file, *CDrivesExplorerDoc::getInstance(), 88) != 1) {
            return f;
        }
        saveOrDie(old, 75);
    }
    f.bytes = fs::file_size(file);
    f.oldBytes = fs::file_size(old);
    const std::wstring wide = fs::path(file).wstring();
    // Warm both before the first pair.
    { tlv::Document warm(wide); }
    {
        QuietStdout quiet("PROJECT_BENCH_VERBOSE");
        openOrDie(file);
        f.open = pairs(runs, [&] { openOrDie(file); }, [&] { tlv::Document document(wide); });
    }
    // The save's yardstick: the same document saved by the TLV core, timed
    // alone against the project's save in alternating pairs.
    {
        tlv::Document document(wide);
        QuietStdout quiet("PROJECT_BENCH_VERBOSE");
        f.save = pairs(runs, [&] { saveOrDie(copy, 88); },
                       [&] { document.saveAs(fs::path(baselineCopy).wstring()); });
        openOrDie(old);
        f.oldOpen = pairs(
            runs, [&] { openOrDie(old); },
            [&] {
                std::shared_ptr<platform::Storage> storage;
                CFileHelper::openMemoryStorage(storage, old);
            });
        // The server's share, apart: counting it costs every server call
        // time of its own.
        const std::int64_t before = serverNanoseconds();
        const double open = timed([&] { openOrDie(file); });
        f.openServer = {static_cast<double>(serverNanoseconds() - before) * 1e-9, open};
        stopServerCount();
        CDrivesExplorerDoc::getInstance()->newDocument();
    }
    std::vector<double> openPeaks;
    std::vector<double> openSavePeaks;
    std::vector<double> tlvPeaks;
    for (int i = 0; i < runs; ++i) {
        ChildResult shell{};
        ChildResult core{};
        if (i % 2 == 0) {
            shell = runChild({KV_PROJSHELL_PROGRAM, "-open", file});
            core = runChild({KV_TLV_OPEN_PROGRAM, file});
        } else {
            core = runChild({KV_TLV_OPEN_PROGRAM, file});
            shell = runChild({KV_PROJSHELL_PROGRAM, "-open", file});
        }
        f.process.work.push_back(shell.seconds);
        f.process.yardstick.push_back(core.seconds);
        f.process.ratios.push_back(shell.seconds / core.seconds);
        const ChildResult saved = runChild({KV_PROJSHELL_PROGRAM, "-open", file, "-save", processCopy});
        f.peak.work.push_back(saved.peakBytes);
        f.peak.yardstick.push_back(shell.peakBytes);
        f.peak.ratios.push_back(saved.peakBytes / shell.peakBytes);
        openPeaks.push_back(shell.peakBytes);
        openSavePeaks.push_back(saved.peakBytes);
        tlvPeaks.push_back(core.peakBytes);
    }
    f.openPeak = medianOf(openPeaks);
    f.openSavePeak = medianOf(openSavePeaks);
    f.tlvPeak = medianOf(tlvPeaks);
    fs::remove(copy);
    fs::remove(baselineCopy);
    fs::remove(processCopy);
    return f;
}

void profileStep(const fs::path& dir, const Size& size, int repetitions, const std::string& step) {
    buildProject(size);
    const std::string tlvFile = (dir / "project.tsl").string();
    const std::string oldFile = (dir / "old.tsl").string();
    {
        QuietStdout quiet("PROJECT_BENCH_VERBOSE");
        saveOrDie(tlvFile, 88);
        saveOrDie(oldFile, 75);
        if (step == "process") {
            // "-open" in a child, behind PROJECT_BENCH_CHILD_PREFIX (a
            // profiler's command line, split at spaces).
            std::vector<std::string> command;
            const char* wrapper = std::getenv("PROJECT_BENCH_CHILD_PREFIX");
            std::istringstream prefix(wrapper != nullptr ? wrapper : "");
            for (std::string word; prefix >> word;) {
                command.push_back(word);
            }
            command.insert(command.end(), {KV_PROJSHELL_PROGRAM, "-open", tlvFile});
            for (int i = 0; i < repetitions; ++i) {
                std::printf("process: %.1f ms\n", runChild(command).seconds * 1e3);
            }
            return;
        }
        openOrDie(step == "open" || step == "save" ? tlvFile : oldFile);
    }
    // CPU time too: on a loaded machine it varies less than the wall clock.
    const auto cpu = [] {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    double teardown = 1e30;
    double work = 1e30;
    double workCpu = 1e30;
    // PROJECT_BENCH_PERF_CONTROL names the control fifo of a profiler started
    // disabled (perf record -D -1 --control fifo:<it>): only the steps count.
    const char* control = std::getenv("PROJECT_BENCH_PERF_CONTROL");
    const auto tellProfiler = [control](const char* command) {
        if (control != nullptr) {
            std::ofstream(control) << command << std::endl;
        }
    };
    tellProfiler("enable");
    for (int i = 0; i < repetitions; ++i) {
        QuietStdout quiet("PROJECT_BENCH_VERBOSE");
        auto start = Clock::now();
        if (step == "open" || step == "open75") {
            CDrivesExplorerDoc::getInstance()->resetProject();
            teardown = std::min(teardown, std::chrono::duration<double>(Clock::now() - start).count());
        }
        start = Clock::now();
        const double startCpu = cpu();
        if (step == "open" || step == "open75") {
            openOrDie(step == "open" ? tlvFile : oldFile);
        } else {
            saveOrDie((dir / "copy.tsl").string(), step == "save" ? 88 : 75);
        }
        workCpu = std::min(workCpu, cpu() - startCpu);
        work = std::min(work, std::chrono::duration<double>(Clock::now() - start).count());
    }
    tellProfiler("disable");
    std::printf("%s: best %.1f ms (CPU %.1f ms), teardown before it %.1f ms\n", step.c_str(), work * 1e3,
                workCpu * 1e3, step == "open" || step == "open75" ? teardown * 1e3 : 0.0);
}

void row(const char* what, const Row& r, const char* yardstick, double unit, const char* unitName, double target) {
    std::printf("  %-15s %9.1f / %9.1f %s  %-19s %9.1f / %9.1f %s  ratio %5.2f / %5.2f (target <= %.1f)\n", what,
                minOf(r.work) * unit, medianOf(r.work) * unit, unitName, yardstick, minOf(r.yardstick) * unit,
                medianOf(r.yardstick) * unit, unitName, minOf(r.ratios), medianOf(r.ratios), target);
}

}  // namespace

int main(int argc, char** argv) {
    // The heap as projshell sets it up, from its start.
    platform::reserveHugePageHeap();
    Size size{argc > 1 ? std::max(1, std::atoi(argv[1])) : 20, 0, 0};
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> scales;
    {
        const std::string list = argc > 3 ? argv[3] : "1,2,4";
        std::size_t from = 0;
        while (from <= list.size()) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            if (const double scale = std::atof(list.substr(from, comma - from).c_str()); scale > 0) {
                scales.push_back(scale);
            }
            from = comma + 1;
        }
    }
    size.points = argc > 4 ? std::max(0L, std::atol(argv[4])) : 1'000'000;
    size.documentMb = argc > 5 ? std::max(0L, std::atol(argv[5])) : 48;
    const fs::path dir = fs::absolute(fs::temp_directory_path() / ("project_bench." + std::to_string(::getpid())));
    fs::create_directories(dir);
    personatest::FixtureInstallation install(dir / "installation");
    auto database = personatest::FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""});
    database.tables = benchdrive::serverTables();
    install.addWellspringDatabase(database);
    CWellspringPersona::registerKind();
    // After the installation, whose settings the programs find through the
    // environment.
    Launcher processes;
    launcher = &processes;
    // In this process (not the children, which start fresh) every row is
    // warm: memory once touched stays, so no step pays for fresh pages that
    // the step before it happened to give back, and a work and its yardstick
    // meet the same heap.
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
    // The heap as projshell sets it up.
    platform::tuneHeapForManySmallObjects();

    void* library = ::dlopen(KV_TEST_SERVER_MODULE, RTLD_NOW);
    serverNanoseconds =
        library ? reinterpret_cast<Counter>(::dlsym(library, "kvTestServerNanosecondsInside")) : nullptr;
    stopServerCount = library ? reinterpret_cast<Stop>(::dlsym(library, "kvTestServerStopCounting")) : nullptr;
    if (serverNanoseconds == nullptr || stopServerCount == nullptr) {
        std::fprintf(stderr, "cannot reach the test server library\n");
        return 1;
    }

    // PROJECT_BENCH_PROFILE=open75|open|save75|save runs only that step, with
    // the teardown of the previous project timed apart, for a profiler;
    // "process" runs projshell -open in a child instead.
    if (const char* only = std::getenv("PROJECT_BENCH_PROFILE")) {
        profileStep(dir, size, runs, only);
        fs::remove_all(dir);
        return 0;
    }
    int most = 1;
    for (const double scale : scales) {
        Size scaled = size;
        scaled.drives = std::max(1, static_cast<int>(std::lround(size.drives * scale)));
        scaled.points = std::lround(static_cast<double>(size.points) * scale);
        scaled.documentMb = std::lround(static_cast<double>(size.documentMb) * scale);
        most = std::max(most, scaled.drives);
        const Figures f = measure(dir, scaled, runs);
        if (f.bytes == 0) {
            std::printf("%gx: %d drives do not fit one TLV document (%u bytes at most); skipped\n", scale,
                        scaled.drives, tlv::MaxTargetSize);
            std::fflush(stdout);
            continue;
        }
        std::printf("%gx: %d drives of %d parameters x %d setups, %ld scope points, %ld MB of documents; "
                    "%.1f MB at 88, %.1f MB at 75; %d runs\n",
                    scale, scaled.drives, benchdrive::Parameters, benchdrive::Setups, scaled.points,
                    scaled.documentMb, static_cast<double>(f.bytes) / 1e6, static_cast<double>(f.oldBytes) / 1e6,
                    runs);
        row("-open process", f.process, "TLV open process", 1e3, "ms", 2.5);
        row("open", f.open, "warm TLV read", 1e3, "ms", 12);
        std::printf("  %-15s %9.1f ms of an open (counted apart) %9.1f ms inside the test server\n", "",
                    f.openServer[1] * 1e3, f.openServer[0] * 1e3);
        row("open 75", f.oldOpen, "compound gzip read", 1e3, "ms", 8);
        row("save 88", f.save, "TLV saveAs", 1e3, "ms", 1.5);
        row("peak open+save", f.peak, "peak open", 1e-6, "MB", 1.2);
        std::printf("  peak RSS (medians): -open %.1f MB, -open -save %.1f MB, TLV open process %.1f MB\n",
                    f.openPeak / 1e6, f.openSavePeak / 1e6, f.tlvPeak / 1e6);
        std::fflush(stdout);
    }
    CDrivesExplorerDoc::resetInstance();
    IPersona::releaseUnclaimed();
    for (int d = 0; d < most; ++d) {
        fs::remove(documentPath(d + 1));
    }
    fs::remove_all(dir);
    return 0;
}
