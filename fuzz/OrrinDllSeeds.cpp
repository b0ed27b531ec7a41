// Writes the seeds of the drive table library fuzzer into the folder given
// (projshell/Persona/tests/data/orrin-dll-fuzz-corpus); the files are kept in
// the repository and replayed by the regular tests. The linked library of
// platform/tests/data/linked is kept there as a seed of its own.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "projshell/Persona/tests/OrrinDllFixture.h"

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends; an
// existing file is replaced.
void write(const std::filesystem::path& file, const pe_builder::Bytes& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Two parameters and the rows they point to. The links are plain indexes and counts, so adding or
// moving a row means adjusting the parameters too.
orrin_fixture::Tables tables() {
    orrin_fixture::Tables t;
    orrin_fixture::Param a;
    a.identifier = "B_LANGUAGE";
    a.number = 1;
    a.valueCount = 3;
    a.textCount = 2;
    orrin_fixture::Param b;
    b.identifier = "B_MAX_REFERENCE";
    b.number = 205;
    b.nameIndex = 1;
    // Rows 3 to 6 of t.values; the three before them match a.valueCount, and 3 + 4 gives the seven
    // rows listed.
    b.valueFirst = 3;
    b.valueCount = 4;
    b.isArray = 1;
    b.arraySize = 3;
    b.decimals = 2;
    b.conversion = 100.0;
    b.unit = "Hz";
    t.params = {a, b};
    // Both languages list their pairs in the same order, so index 1 is "Max. reference" in one and
    // "Max. Sollwert" in the other. The split literal in the second is needed: a hex escape takes
    // in every hex digit that follows, so the c of "chster" would become part of \xF6.
    t.languages = {{"English", {{"Language", "Display language"}, {"Max. reference", "Highest"}}},
                   {"Deutsch", {{"Sprache", "Anzeige"}, {"Max. Sollwert", "H\xF6" "chster"}}}};
    t.textFields = {{0, 0}, {1, 0}};
    t.fieldNames = {"English", "Englisch", "German", "Deutsch"};
    t.groups = {{0, "Operation"}, {2, "References"}};
    t.orrinTypes = {"ANY", "7302"};
    t.deviceTypes = {"ANY", "380-480V"};
    t.values = {{0, 0, 0, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 2, 4},
                {0, 0, 0, 0, 50}, {1, 0, 0, 0, 60}, {0, 1, 1, 1, 0}, {0, 0, 0, 2, 1000}};
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orrin_dll_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    write(dir / "drive-tables.dll", orrin_fixture::driveDll(tables()));
    // Left as constructed, so this library shows what the fixture builds when no table is filled
    // in.
    orrin_fixture::Tables sparse;
    write(dir / "empty-tables.dll", orrin_fixture::driveDll(sparse));
    orrin_fixture::Relation relation;
    relation.series = {"Orrin 6000", "Orrin 7300"};
    relation.communicationOptions = {"None", "Profibus DP"};
    relation.applicationOptions = {"None", "Motiq"};
    write(dir / "relation.dll", orrin_fixture::relationDll(relation));
    return 0;
}
