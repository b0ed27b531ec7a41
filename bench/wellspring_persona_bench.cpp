// A Wellspring drive of 2,000 parameters over 4 setups (a realistic mix of
// plain, scaled and enumerated parameters, one in ten an array) built into
// a persona through the test server library, as an installed database's
// server is opened. Reports the time per parameter and how much of it is
// spent inside the server's own methods, measured by the server library in
// the same run.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "WellspringServerTables.h"

using namespace personatest;
using benchdrive::Parameters;
using benchdrive::Setups;
using benchdrive::serverTables;

namespace {

constexpr int Rounds = 7;

using Counter = std::int64_t (*)();

}  // namespace

int main() {
    FixtureInstallation install;
    auto database = FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""});
    database.tables = serverTables();
    install.addWellspringDatabase(database);

    void* library = ::dlopen(KV_TEST_SERVER_MODULE, RTLD_NOW);
    const auto inside =
        library ? reinterpret_cast<Counter>(::dlsym(library, "kvTestServerNanosecondsInside")) : nullptr;
    const auto loading =
        library ? reinterpret_cast<Counter>(::dlsym(library, "kvTestServerNanosecondsLoading")) : nullptr;
    if (!inside || !loading) {
        std::fprintf(stderr, "cannot reach the test server library\n");
        return 1;
    }

    const CWellspringPersonaDescriptor descriptor = FixtureInstallation::wellspringDescriptor();

    double bestTotal = 1e9;
    double bestInside = 0;
    double bestLoading = 0;
    std::size_t elements = 0;
    for (int round = 0; round < Rounds; ++round) {
        const std::int64_t before = inside();
        const std::int64_t loadedBefore = loading();
        const auto start = std::chrono::steady_clock::now();
        {
            CWellspringPersona persona(IPersona::nextDeviceId(), descriptor);
            elements = persona.getParameters().size();
        }
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double server = static_cast<double>(inside() - before) * 1e-9;
        const double load = static_cast<double>(loading() - loadedBefore) * 1e-9;
        if (total < bestTotal) {
            bestTotal = total;
            bestInside = server;
            bestLoading = load;
        }
    }
    std::printf("persona of %d server parameters (%zu parameter elements, %d setups), best of %d rounds\n", Parameters,
                elements, Setups, Rounds);
    std::printf("  build, persona destroyed:  %.1f ms\n", bestTotal * 1e3);
    std::printf("  per server parameter:      %.2f us\n", bestTotal * 1e6 / Parameters);
    std::printf("  per parameter element:     %.2f us\n", bestTotal * 1e6 / static_cast<double>(elements));
    std::printf("  inside server calls:       %.1f ms (%.0f %%)\n", bestInside * 1e3, 100.0 * bestInside / bestTotal);
    std::printf("    of which reading tables: %.1f ms (%.0f %%)\n", bestLoading * 1e3, 100.0 * bestLoading / bestTotal);
    std::printf("    of which answering calls: %.1f ms (%.0f %%)\n", (bestInside - bestLoading) * 1e3,
                100.0 * (bestInside - bestLoading) / bestTotal);
    std::printf("  outside (model, guard):    %.1f ms (%.0f %%)\n", (bestTotal - bestInside) * 1e3,
                100.0 * (bestTotal - bestInside) / bestTotal);
    return 0;
}
