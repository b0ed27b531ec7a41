/*
 * Feeds one byte buffer to the drive table readers twice over: first as a drive library, through
 * its parameter, group and description views, then as a relation library for the database handler.
 * The reads are wrapped one by one in tolerate, so a reported failure ends that read and the ones
 * after it still run. The handler is reset last, before the next input comes.
 */
#include "projshell/Persona/tests/OrrinDllFuzz.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "common/LocaleOpLogic.h"
#include "projshell/Persona/OrrinDatabaseHandler.h"
#include "projshell/Persona/OrrinDriveTables.h"

namespace orrin_fuzz {

namespace {

// The readers' own failures: a missing export, an inconsistent table, a
// language the locale mapping does not know.
template <typename F>
void tolerate(F&& f) {
    // std::range_error derives from std::runtime_error and is swallowed too; std::out_of_range or
    // std::bad_alloc does not and gets through.
    try {
        f();
    } catch (const std::runtime_error&) {
    }
}

// Enough parameters to reach every table without making one input slow.
constexpr std::size_t MaxParameters = 64;

void readParameters(const OrrinModule& module) {
    const auto tables = COrrinDriveTables::forParameters(module, "COrrinDialogPersona::loadDll");
    tolerate([&] { tables.applicationVariables(); });
    tolerate([&] { tables.identity(); });
    // Stays 0 when no language matches, so the text reads below still run.
    std::size_t language = 0;
    tolerate([&] { language = tables.selectLanguage(CLocaleOpLogic::mapStringToLocale("English")); });
    for (std::size_t i = 0; i < tables.parameterCount() && i < MaxParameters; ++i) {
        tolerate([&] { tables.lcpAccess(i); });
        tolerate([&] {
            // If this read throws, the texts, choices and values of this parameter are skipped and
            // the loop goes on.
            const OrrinFacParam p = tables.parameter(i);
            tolerate([&] { tables.parameterText(p, language); });
            tolerate([&] {
                // The count comes from the input bytes and can be huge; from 4096 up the choices
                // are skipped.
                if (p.textCount < 4096) {
                    tables.choices(p, language);
                }
            });
            tolerate([&] { getOrrinParameterValues(module, "ANY", "ANY", p.valueFirst, p.valueCount); });
        });
    }
}

}  // namespace

void readAsDriveTables(const std::uint8_t* data, std::size_t size) {
    const OrrinModule module = platform::PeDataLibrary::fromBytes(std::vector<std::uint8_t>(data, data + size));
    // Bytes that are no library give a null module, and there is nothing to read.
    if (!module) {
        return;
    }
    tolerate([&] { readParameters(module); });
    tolerate([&] {
        const auto groups = COrrinDriveTables::forGroups(module, "COrrinDialogPersona::loadParameterGroups");
        groups.groups();
    });
    tolerate([&] {
        const auto d = COrrinDriveTables::forDescription(module, "COrrinDialogPersona::getDescription");
        for (std::size_t i = 0; i < d.parameterCount() && i < MaxParameters; ++i) {
            tolerate([&] { d.parameterText(d.parameter(i), 0); });
        }
    });
    // The same bytes as the relation library.
    tolerate([&] { OrrinDatabaseHandler::loadDriveSeries(module); });
    tolerate([&] { OrrinDatabaseHandler::createCommOptionMap(module); });
    tolerate([&] { OrrinDatabaseHandler::createAppOptionMap(module); });
    OrrinDatabaseHandler::resetForTests();
}

}  // namespace orrin_fuzz
