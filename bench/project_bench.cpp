// Open and save of a whole project through the project document, each next
// to the lower layer's own work on the same bytes in the same run, printed
// as ratios (the machine is shared, so only ratios compare between runs):
//   open      CDrivesExplorerDoc::open      against  tlv::Document read + release
//   save      saveProjectAs at 88           against  tlv::Document::saveAs
//   old save  saveProjectAs at 75           against  the compound-file layer's
//                                                    gzip write of the same tree
//   old open  CDrivesExplorerDoc::open      against  its read of that file
//   memory    peak RSS of the open          against  peak RSS of the TLV read
//   growth    the same with twice the drives
// The project: drives of 2,000 parameters over 4 setups built through the
// test server, each with an all-parameters folder and a folder per group, and
// per drive a scope folder (points) and a file folder (one linked document).
//
// Usage: project_bench [drives] [repetitions] [points] [document MB]
//   defaults 20 drives, 3 repetitions, 1,000,000 points and 50 MB in all
// PROJECT_BENCH_PROFILE=open|save|open75|save75 runs that one step alone
// (for a profiler) and prints its best wall and CPU time.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TLV/TLV_Document.h"
#include "WellspringServerTables.h"
#include "common/Directories.h"
#include "common/FileHelper.h"
#include "platform/CompoundFile.h"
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

// The progress lines of the open and save would swamp the figures.
class QuietStdout {
public:
    // PROJECT_BENCH_VERBOSE keeps them, to see why a step failed.
    QuietStdout() : m_saved(::dup(1)) {
        std::fflush(stdout);
        if (std::getenv("PROJECT_BENCH_VERBOSE") != nullptr) {
            return;
        }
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

// Time spent inside the test server's methods, counted by its library.
using Counter = std::int64_t (*)();
Counter serverNanoseconds = nullptr;

// The best time and the server's share of that run.
double bestOf(int repetitions, const std::function<void()>& work, double* server = nullptr) {
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const std::int64_t before = serverNanoseconds();
        const auto start = Clock::now();
        work();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (took < best) {
            best = took;
            if (server != nullptr) {
                *server = static_cast<double>(serverNanoseconds() - before) * 1e-9;
            }
        }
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
double peakBytes(const std::function<void()>& work, const std::function<void()>& prepare = [] {}) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        prepare();
        ::malloc_trim(0);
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

void buildProject(const fs::path& dir, const Size& size) {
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
        const fs::path document = fs::path(GetWorkDirectory()) / ("project_bench_document" + n + ".bin");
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

struct Figures {
    double open;
    double openServer;
    double oldOpenServer;
    double tlvOpen;
    double save;
    double tlvSave;
    double openPeak;
    double tlvPeak;
    double oldSave;
    double storageWrite;
    double oldOpen;
    double storageRead;
    std::uintmax_t bytes;
    std::uintmax_t oldBytes;
};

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

Figures measure(const fs::path& dir, const Size& size, int repetitions) {
    buildProject(dir, size);
    const std::string file = (dir / "project.tsl").string();
    const std::string copy = (dir / "copy.tsl").string();
    const std::string baselineCopy = (dir / "baseline.tsl").string();
    const std::string old = (dir / "old.tsl").string();
    const std::string oldCopy = (dir / "oldcopy.tsl").string();
    const std::string storageCopy = (dir / "storage.tsl").string();
    Figures f{};
    {
        QuietStdout quiet;
        saveOrDie(file, 88);
    }
    f.bytes = fs::file_size(file);
    const std::wstring wide = fs::path(file).wstring();
    f.tlvOpen = bestOf(repetitions, [&] { tlv::Document document(wide); });
    {
        QuietStdout quiet;
        f.open = bestOf(repetitions, [&] { openOrDie(file); }, &f.openServer);
        f.save = bestOf(repetitions, [&] { saveOrDie(copy, 88); });
        // The old format of the project as opened, and its open.
        f.oldSave = bestOf(repetitions, [&] { saveOrDie(old, 75); });
        f.oldOpen = bestOf(repetitions, [&] { openOrDie(old); }, &f.oldOpenServer);
    }
    f.oldBytes = fs::file_size(old);
    f.storageRead = bestOf(repetitions, [&] {
        std::shared_ptr<platform::Storage> storage;
        CFileHelper::openMemoryStorage(storage, old);
    });
    {
        std::shared_ptr<platform::Storage> read;
        CFileHelper::openMemoryStorage(read, old);
        std::shared_ptr<platform::LockBytes> lockBytes;
        std::shared_ptr<platform::Storage> tree;
        CFileHelper::createMemoryStorage(lockBytes, tree);
        if (read->copyTo(*tree) != 0) {
            std::fprintf(stderr, "copy of the storage tree failed\n");
            std::exit(1);
        }
        f.storageWrite = bestOf(repetitions, [&] { CFileHelper::saveMemoryStorage(storageCopy, lockBytes); });
    }
    {
        const tlv::Document document(wide);
        f.tlvSave = bestOf(repetitions, [&] { tlv::Document(document).saveAs(fs::path(baselineCopy).wstring()); });
    }
    // Both peaks start from an empty project.
    const auto dropProject = [] {
        QuietStdout quiet;
        CDrivesExplorerDoc::getInstance()->newDocument();
    };
    f.tlvPeak = peakBytes([&] { tlv::Document held(wide); }, dropProject);
    f.openPeak = peakBytes(
        [&] {
            QuietStdout quiet;
            openOrDie(file);
        },
        dropProject);
    return f;
}

void profileStep(const fs::path& dir, const Size& size, int repetitions, const std::string& step) {
    buildProject(dir, size);
    const std::string tlvFile = (dir / "project.tsl").string();
    const std::string oldFile = (dir / "old.tsl").string();
    {
        QuietStdout quiet;
        saveOrDie(tlvFile, 88);
        saveOrDie(oldFile, 75);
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
    for (int i = 0; i < repetitions; ++i) {
        QuietStdout quiet;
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
    std::printf("%s: best %.1f ms (CPU %.1f ms), teardown before it %.1f ms\n", step.c_str(), work * 1e3,
                workCpu * 1e3, step == "open" || step == "open75" ? teardown * 1e3 : 0.0);
}

void ratio(const char* what, double value, const char* baselineName, double baseline, const char* target) {
    std::printf("  %-9s %9.1f ms  %-22s %9.1f ms  ratio %5.2f%s\n", what, value * 1e3, baselineName, baseline * 1e3,
                value / baseline, target);
}

}  // namespace

int main(int argc, char** argv) {
    Size size{argc > 1 ? std::max(1, std::atoi(argv[1])) : 20, 0, 0};
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    size.points = argc > 3 ? std::max(0L, std::atol(argv[3])) : 1'000'000;
    size.documentMb = argc > 4 ? std::max(0L, std::atol(argv[4])) : 50;
    const fs::path dir = fs::absolute(fs::temp_directory_path() / ("project_bench." + std::to_string(::getpid())));
    fs::create_directories(dir);

    personatest::FixtureInstallation install(dir / "installation");
    auto database = personatest::FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""});
    database.tables = benchdrive::serverTables();
    install.addWellspringDatabase(database);
    CWellspringPersona::registerKind();

    void* library = ::dlopen(KV_TEST_SERVER_MODULE, RTLD_NOW);
    serverNanoseconds =
        library ? reinterpret_cast<Counter>(::dlsym(library, "kvTestServerNanosecondsInside")) : nullptr;
    if (serverNanoseconds == nullptr) {
        std::fprintf(stderr, "cannot reach the test server library\n");
        return 1;
    }

    // PROJECT_BENCH_PROFILE=open75|open|save75|save runs only that step, with
    // the teardown of the previous project timed apart, for a profiler.
    if (const char* only = std::getenv("PROJECT_BENCH_PROFILE")) {
        profileStep(dir, size, repetitions, only);
        fs::remove_all(dir);
        return 0;
    }
    const Figures one = measure(dir, size, repetitions);
    Size twice = size;
    twice.drives *= 2;
    twice.points *= 2;
    twice.documentMb *= 2;
    const Figures two = measure(dir, twice, repetitions);

    std::printf("project: %d drives of %d parameters x %d setups, %ld scope points, %ld MB of documents; "
                "%.1f MB at 88, %.1f MB at 75 (best of %d)\n",
                size.drives, benchdrive::Parameters, benchdrive::Setups, size.points, size.documentMb,
                static_cast<double>(one.bytes) / 1e6, static_cast<double>(one.oldBytes) / 1e6, repetitions);
    ratio("open", one.open, "TLV read+release", one.tlvOpen, " (target <= 4)");
    ratio("save 88", one.save, "TLV saveAs", one.tlvSave, " (target <= 3)");
    ratio("save 75", one.oldSave, "compound gzip write", one.storageWrite, "");
    ratio("open 75", one.oldOpen, "compound gzip read", one.storageRead, "");
    // The test server reads its tables for each persona; a drive's own
    // server would not, so the opens are shown without its time too.
    std::printf("  inside the test server: %.1f ms of the open, %.1f ms of the open 75\n", one.openServer * 1e3,
                one.oldOpenServer * 1e3);
    ratio("open-srv", one.open - one.openServer, "TLV read+release", one.tlvOpen, " (without the server's time)");
    ratio("open75-srv", one.oldOpen - one.oldOpenServer, "compound gzip read", one.storageRead,
          " (without the server's time)");
    std::printf("  peak RSS of the open %.1f MB, of the TLV read %.1f MB  ratio %5.2f (target <= 2.5)\n",
                one.openPeak / 1e6, one.tlvPeak / 1e6, one.openPeak / one.tlvPeak);
    std::printf("twice the drives (target <= 2.4): open x%.2f, save x%.2f, save 75 x%.2f, open 75 x%.2f, "
                "peak x%.2f\n",
                two.open / one.open, two.save / one.save, two.oldSave / one.oldSave, two.oldOpen / one.oldOpen,
                two.openPeak / one.openPeak);
    std::printf("  baselines: TLV read x%.2f, saveAs x%.2f, compound write x%.2f, read x%.2f, TLV peak x%.2f\n",
                two.tlvOpen / one.tlvOpen, two.tlvSave / one.tlvSave, two.storageWrite / one.storageWrite,
                two.storageRead / one.storageRead, two.tlvPeak / one.tlvPeak);
    std::printf("  ratios at twice the drives: open %.2f, save %.2f, save 75 %.2f, open 75 %.2f, peak %.2f\n",
                two.open / two.tlvOpen, two.save / two.tlvSave, two.oldSave / two.storageWrite,
                two.oldOpen / two.storageRead, two.openPeak / two.tlvPeak);
    CDrivesExplorerDoc::resetInstance();
    IPersona::releaseUnclaimed();
    for (int d = 0; d < twice.drives; ++d) {
        fs::remove(fs::path(GetWorkDirectory()) / ("project_bench_document" + std::to_string(d + 1) + ".bin"));
    }
    fs::remove_all(dir);
    return 0;
}
