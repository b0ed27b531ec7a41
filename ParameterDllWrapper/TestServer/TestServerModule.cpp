// The test server as a loadable library. Its tables come from the data file
// "<class id without braces>.tables" in the folder of the path the registry
// names for the library.

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "platform/FileSystem.h"
#include "platform/ServerActivation.h"

using namespace pdll;

namespace {
std::atomic<std::int64_t> g_nanosecondsLoading{0};

// A drive's server reads its database once per process, not once per
// object: every object made from the same tables shares them, unchanged
// (what an object accepts stays in its own state). A tables file is known
// again by its identity (device, inode, size, modification time) without
// being read; one changed in the last seconds may have been rewritten within
// the resolution of file times, so its text is read and compared.
class TablesCache {
public:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;  // nanoseconds
        bool operator==(const Identity&) const = default;
    };

    // Null when the file cannot be read; throws when its tables cannot.
    std::shared_ptr<const testserver::ServerSpec> load(const std::filesystem::path& path) {
        struct stat st {};
        const bool known = ::stat(path.c_str(), &st) == 0;
        const Identity identity{st.st_dev, st.st_ino, st.st_size,
                                std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const bool settled = known && now.tv_sec - st.st_mtim.tv_sec > SettledSeconds;
        if (settled) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& entry : m_entries) {
                if (entry.settled && entry.path == path && entry.identity == identity) {
                    return entry.tables;
                }
            }
        }
        // Never waiting on a pipe put at the installation's name.
        std::vector<std::uint8_t> bytes;
        if (platform::readFile(path, bytes, MaxTablesBytes) != platform::ReadResult::Ok) {
            return nullptr;
        }
        std::string text(bytes.begin(), bytes.end());
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& entry : m_entries) {
                if (entry.text == text) {
                    if (settled) {
                        entry = {path, identity, true, std::move(entry.text), entry.tables};
                    }
                    return entry.tables;
                }
            }
        }
        std::istringstream in(text);
        testserver::ServerSpec read = testserver::readTables(in);
        testserver::shareTables(read);
        auto tables = std::make_shared<const testserver::ServerSpec>(std::move(read));
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.insert(m_entries.begin(), Entry{path, identity, settled, std::move(text), tables});
        if (m_entries.size() > Kept) {
            m_entries.pop_back();
        }
        return tables;
    }

private:
    struct Entry {
        std::filesystem::path path;
        Identity identity;
        bool settled;
        std::string text;
        std::shared_ptr<const testserver::ServerSpec> tables;
    };
    static constexpr std::size_t Kept = 4;
    static constexpr std::size_t MaxTablesBytes = 64u << 20;
    static constexpr long SettledSeconds = 2;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

TablesCache& tablesCache() {
    static TablesCache cache;
    return cache;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT kvParameterServerGetObject(const char* classId,
                                                                                     const char* modulePath,
                                                                                     IUnknown** out) {
    // Reading the tables is the server loading its data: it counts as
    // time inside the server.
    const testserver::TimedCall timed;
    if (!out || !classId || !modulePath) {
        return E_POINTER;
    }
    *out = nullptr;
    std::string id = classId;
    if (id.size() >= 2 && id.front() == '{' && id.back() == '}') {
        id = id.substr(1, id.size() - 2);
    }
    if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) {
        return CO_E_CLASSSTRING;
    }
    const std::filesystem::path tablesFile = std::filesystem::path(modulePath).parent_path() / (id + ".tables");
    try {
        const auto start = std::chrono::steady_clock::now();
        auto tables = tablesCache().load(tablesFile);
        if (!tables) {
            return REGDB_E_CLASSNOTREG;
        }
        auto state = std::make_shared<testserver::ServerState>(std::move(tables));
        g_nanosecondsLoading +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        *out = testserver::createServer(std::move(state)).detach();
    } catch (...) {
        return E_FAIL;
    }
    return *out ? S_OK : E_FAIL;
}

// The time spent inside this library's server objects, for measurements.
extern "C" __attribute__((visibility("default"))) std::int64_t kvTestServerNanosecondsInside() {
    return testserver::nanosecondsInsideServers();
}

// Stops that count until it is asked for again.
extern "C" __attribute__((visibility("default"))) void kvTestServerStopCounting() {
    testserver::stopCountingInsideServers();
}

// The part of it spent reading tables files.
extern "C" __attribute__((visibility("default"))) std::int64_t kvTestServerNanosecondsLoading() {
    return g_nanosecondsLoading.load();
}

// The declaration above must match the entry point the loader looks up.
static_assert(std::is_same_v<decltype(&kvParameterServerGetObject), ServerEntryPoint>);
