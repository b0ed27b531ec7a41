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

using namespace personatest;

namespace {

constexpr int Parameters = 2000;
constexpr int Setups = 4;
constexpr int Rounds = 7;

std::string cells(int setups, int elements, const std::string& value) {
    std::string text;
    for (int setup = 0; setup <= setups; ++setup) {
        for (int index = 0; index < elements; ++index) {
            const std::string cell = std::to_string(setup) + "." + std::to_string(index);
            text += "value." + cell + " = " + value + "\nminimum." + cell + " = i4:-1000\nmaximum." + cell +
                    " = i4:100000\n";
        }
    }
    return text;
}

// Parameter 1 is the language parameter; 100, 101, 200 and 201 are the
// ones the drive information file names (100 an array of at least 2).
std::string parameter(int number, int i) {
    std::string text =
        "[parameter]\nnumber = " + std::to_string(number) +
        "\navailable = 1\naccess = 1\nmeta.NOTWHILERUNNING = bool:false\nunit = bstr:\nname = bstr:Parameter " +
        std::to_string(number) + "\nhelp-text = bstr:What parameter " + std::to_string(number) + " does\n";
    int elements = 1;
    if (number == 1) {
        return text + "data-type = 5\nenumerated = 1\nchoices = bstr:0:English | bstr:1:Deutsch\n" +
               cells(Setups, 1, "i4:0");
    }
    if (number == 100 || (number >= 1000 && i % 10 == 3)) {
        elements = 2 + i % 9;
        text += "is-array = 1\narray-size = " + std::to_string(elements) + "\n";
    }
    switch (i % 10) {
    case 0:
    case 1:
        text += "data-type = 5\nenumerated = 1\nchoices = bstr:0:Off | bstr:1:On | bstr:2:Auto\n";
        return text + cells(Setups, elements, "i4:1");
    case 2:
    case 5:
        text += "data-type = 6\nscaled = 1\nscaling-factor = 0.01\nunit = bstr:Hz\n";
        return text + cells(Setups, elements, "i4:5000");
    default:
        text += "data-type = 3\nunit = bstr:s\n";
        return text + cells(Setups, elements, "i4:" + std::to_string(i % 500));
    }
}

std::string serverTables() {
    std::string setups;
    for (int setup = 1; setup <= Setups; ++setup) {
        setups += (setup == 1 ? "" : " | ") + std::string("i4:") + std::to_string(setup);
    }
    std::vector<int> numbers = {1, 100, 101, 200, 201};
    for (int n = 1000; static_cast<int>(numbers.size()) < Parameters; ++n) {
        numbers.push_back(n);
    }
    // The server places every parameter, in an order of its own.
    std::vector<int> placed = numbers;
    std::reverse(placed.begin() + 1, placed.end());
    std::string positions;
    for (const int n : placed) {
        positions += (positions.empty() ? "" : " | ") + std::string("i4:") + std::to_string(n);
    }
    std::string text = "allowed-setups = " + setups + "\nsetup-range = " + setups +
                       "\nlanguage-parameter = 1\nnumbers = " + positions +
                       "\noption-combinations = bstr:A;NONE;B;NONE;C;NONE\n";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += parameter(numbers[i], static_cast<int>(i));
    }
    // Twenty groups of a hundred parameters.
    for (int g = 0; g < 20; ++g) {
        text += "[group]\nid = " + std::to_string(g + 1) + "\nname.0 = bstr:Group " + std::to_string(g + 1) +
                "\nhelp-text.0 = bstr:\nnumbers = ";
        for (int k = 0; k < Parameters / 20; ++k) {
            text += (k == 0 ? "" : " | ") + std::string("i4:") + std::to_string(numbers[g * (Parameters / 20) + k]);
        }
        text += "\n";
    }
    return text;
}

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
