// The test server as a loadable library. Its tables come from the data file
// "<class id without braces>.tables" in the folder of the path the registry
// names for the library.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/TestServer/TestServer.h"
#include "platform/ServerActivation.h"

using namespace pdll;

namespace {
std::atomic<std::int64_t> g_nanosecondsLoading{0};

// A drive's server reads its database once per process, not once per
// object: the tables last read are kept by their exact text, and an object
// made from the same text gets a copy of them (objects may change theirs).
class TablesCache {
public:
    testserver::ServerSpec load(const std::string& text) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& entry : m_entries) {
                if (entry->first == text) {
                    return entry->second;
                }
            }
        }
        std::istringstream in(text);
        auto entry = std::make_shared<std::pair<std::string, testserver::ServerSpec>>(text, testserver::readTables(in));
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.insert(m_entries.begin(), entry);
        if (m_entries.size() > Kept) {
            m_entries.pop_back();
        }
        return entry->second;
    }

private:
    static constexpr std::size_t Kept = 4;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<const std::pair<std::string, testserver::ServerSpec>>> m_entries;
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
    std::ifstream tables(std::filesystem::path(modulePath).parent_path() / (id + ".tables"), std::ios::binary);
    if (!tables) {
        return REGDB_E_CLASSNOTREG;
    }
    try {
        auto state = std::make_shared<testserver::ServerState>();
        const auto start = std::chrono::steady_clock::now();
        const std::string text{std::istreambuf_iterator<char>(tables), std::istreambuf_iterator<char>()};
        state->spec = tablesCache().load(text);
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

// The part of it spent reading tables files.
extern "C" __attribute__((visibility("default"))) std::int64_t kvTestServerNanosecondsLoading() {
    return g_nanosecondsLoading.load();
}

// The declaration above must match the entry point the loader looks up.
static_assert(std::is_same_v<decltype(&kvParameterServerGetObject), ServerEntryPoint>);
