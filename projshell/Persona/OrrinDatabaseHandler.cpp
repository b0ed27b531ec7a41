/*
 * Loads the tables that say which Orrin series and options go together, and builds from them the
 * names of the drive and option DLLs. init() fills one shared HandlerData from a voltage selection
 * file, a relation text file and the name tables of a library. The relations must be read before
 * the series names, because the set of series in use is collected from them. getDllNames() calls
 * init() when needed and scans the relations; the plain getters return the shared tables as they
 * are and load nothing.
 */
#include "projshell/Persona/OrrinDatabaseHandler.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/InstalledFile.h"
#include "common/StringHelpers.h"
#include "platform/CaseFold.h"
#include "platform/CodePage.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"

namespace {

// The state shared by the static methods. The name maps are keyed by the letter of a code, while
// the relations hold the codes as numbers, so a lookup goes through letterOf().
struct HandlerData {
    std::vector<COrrinSwRelation> relations;
    std::map<char, std::string> seriesNames;
    std::set<std::string> relationSeriesNames;
    std::map<char, std::string> communicationOptionNames;
    std::map<char, std::string> applicationOptionNames;
    std::map<std::string, std::set<std::string>> voltageSelectionsBySeries;
    std::map<std::string, std::set<std::string>> voltageSelectionsByKey;
    bool initialised = false;
};

HandlerData& data() {
    static HandlerData d;
    return d;
}

// Code n and its letter are one thing: 'A' for 1, 'B' for 2, ...
char letterOf(int code) { return static_cast<char>(static_cast<unsigned char>(static_cast<unsigned>(code) + 64u)); }

std::string nameOf(const std::map<char, std::string>& names, int code) {
    const auto it = names.find(letterOf(code));
    // A code without a name gives an empty text, and the map is not changed by asking.
    return it == names.end() ? std::string() : it->second;
}

// The number atof reads at the start of a text; 0 when there is none.
double leadingNumber(std::string_view text) {
    // std::from_chars accepts neither leading white space nor a plus sign, so both are taken off
    // first. It stops at the first character that does not fit: "3.7x" gives 3.7.
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

// The integer part, held to the int range, so a version text from a file
// can never make the conversion undefined.
int truncated(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

int leadingInteger(std::string_view text) {
    const LeadingDecimal d = leadingDecimal(text);
    long long v = 0;
    for (char c : d.digits) {
        // Capping at each digit keeps a long row of digits from overflowing. The cap lies above
        // the int range, so truncated() then turns such a number into the largest int, or the
        // smallest when negative.
        v = std::min<long long>(v * 10 + (c - '0'), 1ll << 32);
    }
    return truncated(static_cast<double>(d.negative ? -v : v));
}

std::string format(const char* pattern, auto... args) {
    // The first call just measures. The second writes into a string of that length, with its
    // closing zero landing on the string's own terminator.
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string s(static_cast<std::size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, pattern, args...);
    return s;
}

// One line of the voltage selection file: ';' separates fields, '"'
// encloses them, '\' escapes n, '"', ';' and itself.
std::vector<std::string> splitFields(const std::string& line) {
    // Starts with one field, so a line without separators still returns one. For example,
    // a;"b;c";d\;e splits into a, b;c and d;e.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            if (++i == line.size()) {
                throw std::runtime_error("cannot end with escape");
            }
            switch (line[i]) {
                case 'n': fields.back() += '\n'; break;
                case '"':
                case ';':
                case '\\': fields.back() += line[i]; break;
                default: throw std::runtime_error("unknown escape sequence");
            }
        } else if (c == '"') {
            // Quotes switch the mode and are not copied, and they may start inside a field. One
            // that is never closed takes the remaining separators as text and raises no error.
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::optional<std::filesystem::path> orrinFile(std::string_view name) {
    // Whatever is at the exact name is the reader's to refuse, and say.
    std::filesystem::path exact = orrinDllFolder() / std::filesystem::path(std::string(name));
    std::error_code ec;
    // The link itself is examined, so one whose target is gone still counts as present. The search
    // without regard to case runs just when the exact name is absent.
    if (std::filesystem::symlink_status(exact, ec).type() != std::filesystem::file_type::not_found) {
        return exact;
    }
    return platform::findFileIgnoringCase(orrinDllFolder(), name);
}

bool readLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

// The table's text, read as a file of the installation; false when it is
// missing or refused (said).
bool openTable(const std::optional<std::filesystem::path>& file, std::istringstream& in) {
    const auto bytes = file ? installed::readOptionalFile(*file, installed::TextSizeLimit) : std::nullopt;
    if (!bytes) {
        return false;
    }
    // Needs a newly made stream: str() replaces the text but does not clear an end-of-file state
    // left by earlier reading.
    in.str(std::string(bytes->begin(), bytes->end()));
    return true;
}

// count + table of text pointers from the relation library into names.
void readNameTable(const OrrinModule& module, const std::string& operation, const char* countSymbol,
                   const char* tableSymbol, std::map<char, std::string>& names) {
    const auto count = module->symbol(countSymbol);
    if (!count) {
        throw std::runtime_error(operation + " -- Error retrieving number of series from DLL");
    }
    const auto table = module->symbol(tableSymbol);
    if (!table) {
        throw std::runtime_error(operation + " -- Error retrieving array of series from DLL");
    }
    try {
        for (int i = 0, n = module->u16(*count); i < n; ++i) {
            // Entries are 4-byte pointers and codes start at 1, so the entry at offset 0 is stored
            // under 'A' and the one at offset 4 under 'B'.
            names[letterOf(i + 1)] = module->text(module->u32(*table + 4ull * static_cast<unsigned>(i)));
        }
    } catch (const platform::PeRangeError& e) {
        throw std::runtime_error(operation + " -- inconsistent relation tables: " + e.what());
    }
}

}  // namespace

bool OrrinDatabaseHandler::isInitialised() { return data().initialised; }

void OrrinDatabaseHandler::init() {
    HandlerData& d = data();
    if (d.initialised) {
        return;
    }
    const auto csv = orrinFile("voltageselection.csv");
    std::istringstream in;
    if (!openTable(csv, in)) {
        // Without this file the handler stays uninitialised and no error is raised. A later init()
        // tries again, and getDllNames() returns empty names until then.
        return;
    }
    std::string line;
    while (readLine(in, line)) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> f = splitFields(platform::legacyTextToUtf8(line));
        // Short lines are padded with empty fields so that the indexes up to 3 exist; longer ones
        // are not cut.
        f.resize(std::max<std::size_t>(f.size(), 4));
        d.voltageSelectionsBySeries[f[3]].insert(f[1]);
        const double version = leadingNumber(f[0]);
        // The same version window, 20 up to but not including 22, is what loadRelations() turns
        // into code 25, the letter 'Y', which loadDriveSeries() names "Orrin 6000 Crane".
        if (f[3] == "Orrin 6000" && version >= 20 && version < 22) {
            d.voltageSelectionsBySeries["Orrin 6000 Crane"].insert(f[1]);
        }
        // The version goes into the key as written in the file, so "3.7" and "3.70" are separate
        // keys.
        d.voltageSelectionsByKey[f[3] + " " + f[1] + " " + f[0]].insert(f[2]);
    }

    // Has to run before loadDriveSeries(), which goes through the relations to collect the series
    // in use.
    loadRelations();

    const auto relationFile = orrinFile("relation.dll");
    const OrrinModule module = relationFile ? platform::PeDataLibrary::load(*relationFile) : nullptr;
    if (!module) {
        throw std::runtime_error("OrrinDatabaseHandler::init() -- AfxLoadLibrary failed");
    }
    loadDriveSeries(module);
    createCommOptionMap(module);
    createAppOptionMap(module);
    // This symbol and the next are just checked for presence. The relations themselves come from
    // the text file read above.
    if (!module->symbol("wNoOfRelations")) {
        throw std::runtime_error("OrrinDatabaseHandler::init() -- Error retrieving number of relations from DLL");
    }
    if (!module->symbol("sRelationTable")) {
        throw std::runtime_error("OrrinDatabaseHandler::init() -- Error retrieving relations table from DLL");
    }
    // Set last, so an exception in one of the steps above leaves the handler marked as not
    // initialised.
    d.initialised = true;
}

void OrrinDatabaseHandler::loadRelations() {
    std::istringstream in;
    if (!openTable(orrinFile("rel_all.txt"), in)) {
        throw std::runtime_error("OrrinDatabaseHandler::loadRelations -- Invalid file stream");
    }
    std::string line;
    readLine(in, line);  // the header
    std::vector<COrrinSwRelation>& relations = data().relations;
    while (readLine(in, line)) {
        int unused1 = 0;
        int unused2 = 0;
        COrrinSwRelation r;
        // The line buffer holds 99 characters; a longer line is malformed.
        const int parsed =
            line.size() > 99 ? 0
                             : std::sscanf(line.c_str(), "%d,\"%d\",%d,%f,%d,%f,%d,%f", &unused1, &unused2,
                                           &r.seriesCode, &r.driveVersion, &r.applicationOptionCode,
                                           &r.applicationOptionVersion, &r.communicationOptionCode,
                                           &r.communicationOptionVersion);
        if (parsed < 8) {
            // Reading a last line that has no line end sets the end-of-file state, so an
            // incomplete rest there ends the loop quietly. The same text earlier in the file
            // throws, and a complete last line is still used.
            if (in.eof()) {
                break;  // the last line, without line end
            }
            throw std::runtime_error("OrrinDatabaseHandler::loadRelations -- Error scanning line.");
        }
        // Code 1 is split by drive version: from 5 it becomes 23, from 13 it becomes 24, from 20
        // it becomes 25 and from 22 it becomes 26. A version of 13.5 thus gives 24, and one below
        // 5 keeps code 1.
        if (r.seriesCode == 1 && r.driveVersion >= 5) {
            r.seriesCode = r.driveVersion < 13 ? 23 : r.driveVersion < 20 ? 24 : r.driveVersion < 22 ? 25 : 26;
        }
        relations.push_back(r);
        // A relation with options also stands for the drive with fewer of them. With both versions
        // above 0 it adds three rows: neither option, communication only and application only.
        // Code 1 with version 0 fills the place of the one left out, and getDllNames() builds no
        // option name from it.
        if (r.applicationOptionVersion > 0 && r.communicationOptionVersion > 0) {
            relations.emplace_back(r.seriesCode, r.driveVersion, 1, 0.0f, 1, 0.0f);
        }
        if (r.applicationOptionVersion > 0) {
            relations.emplace_back(r.seriesCode, r.driveVersion, 1, 0.0f, r.communicationOptionCode,
                                   r.communicationOptionVersion);
        }
        if (r.communicationOptionVersion > 0) {
            relations.emplace_back(r.seriesCode, r.driveVersion, r.applicationOptionCode, r.applicationOptionVersion,
                                   1, 0.0f);
        }
    }
}

void OrrinDatabaseHandler::loadDriveSeries(const OrrinModule& module) {
    HandlerData& d = data();
    readNameTable(module, "OrrinDatabaseHandler::loadDriveSeries", "wNoOfSeries", "sFactorySeries", d.seriesNames);
    // These must follow readNameTable(): they replace the library's name for 'A' and name the
    // codes that loadRelations() makes when it splits series 1.
    d.seriesNames['A'] = "Orrin 6000 Standard";
    d.seriesNames['W'] = "Orrin 6000 Flux";
    d.seriesNames['X'] = "Orrin 6000 Winder";
    d.seriesNames['Y'] = "Orrin 6000 Crane";
    d.seriesNames['Z'] = "Orrin 6000 D-C";
    // Collects the names of series that occur in at least one relation; codes without a name are
    // passed over.
    for (const COrrinSwRelation& r : d.relations) {
        const auto it = d.seriesNames.find(letterOf(r.seriesCode));
        if (it != d.seriesNames.end()) {
            d.relationSeriesNames.insert(it->second);
        }
    }
}

void OrrinDatabaseHandler::createCommOptionMap(const OrrinModule& module) {
    readNameTable(module, "OrrinDatabaseHandler::createCommOptionMap", "wNoOfComOptions", "sFactoryComOption",
                  data().communicationOptionNames);
}

void OrrinDatabaseHandler::createAppOptionMap(const OrrinModule& module) {
    readNameTable(module, "OrrinDatabaseHandler::createAppOptionMap", "wNoOfAppOptions", "sFactoryAppOption",
                  data().applicationOptionNames);
}

OrrinDllNames OrrinDatabaseHandler::getDllNames(const OrrinDriveIdentity& drive) {
    if (!isInitialised()) {
        init();
    }
    const HandlerData& d = data();
    OrrinDllNames out;
    // The name tables are searched for "None", so the other spelling of a missing option is
    // translated before comparing.
    auto optionText = [](const std::string& text) { return text == "No Option" ? std::string("None") : text; };
    const std::string communication = optionText(drive.communicationOption);
    const std::string application = optionText(drive.applicationOption);
    const bool orrin6000 = drive.series.find("Orrin 6000") != std::string::npos;

    // The loop does not stop at a match, so a later matching relation overwrites the names set
    // before. The versions in a relation are not compared; the names are built from the drive's
    // own versions.
    for (const COrrinSwRelation& r : d.relations) {
        const bool seriesMatches = platform::equalsIgnoringCase(drive.series, nameOf(d.seriesNames, r.seriesCode)) ||
                                   (orrin6000 && r.seriesCode == 1);
        if (!seriesMatches ||
            !platform::equalsIgnoringCase(communication,
                                          nameOf(d.communicationOptionNames, r.communicationOptionCode)) ||
            !platform::equalsIgnoringCase(application, nameOf(d.applicationOptionNames, r.applicationOptionCode))) {
            continue;
        }
        // The variants of "Orrin 6000" share the letter 'A' in their DLL names, although
        // loadRelations() gives them codes of their own.
        const char series = orrin6000 ? letterOf(1) : letterOf(r.seriesCode);
        out.driveVersion = format("%2.2f", leadingNumber(drive.version));
        // Replacing the last digit drops the hundredths from the DLL name as well: "3.72" becomes
        // "3.7x", reads back as 3.7 and gives "A0370AA" for an "Orrin 6000".
        out.driveVersion.back() = 'x';
        out.driveDll = format("%c%03d0AA", series, truncated(10 * leadingNumber(out.driveVersion)));
        if (r.communicationOptionCode >= 2) {
            const int version = leadingInteger(drive.communicationOptionVersion);
            out.communicationOptionVersion = format("%d.xx", version);
            // The option's letter stands in the sixth place here and in the seventh for an
            // application option. With series 'A', version 2 and code 3, the names are "A0200CA"
            // and "A0200AC".
            out.communicationOptionDll =
                format("%c%02d00%cA", series, version, letterOf(r.communicationOptionCode));
        }
        if (r.applicationOptionCode >= 2) {
            const int version = leadingInteger(drive.applicationOptionVersion);
            out.applicationOptionVersion = format("%d.xx", version);
            out.applicationOptionDll = format("%c%02d00A%c", series, version, letterOf(r.applicationOptionCode));
        }
    }
    return out;
}

OrrinDllNames OrrinDatabaseHandler::getDllNames(const COrrinDialogPersonaDescriptor& descriptor) {
    // The fields are filled by position, with communication before application, which is the
    // reverse of the order in COrrinSwRelation.
    return getDllNames(OrrinDriveIdentity{descriptor.getSeries(), descriptor.getVersion(),
                                          descriptor.getCommunicationOption(),
                                          descriptor.getCommunicationOptionVersion(),
                                          descriptor.getApplicationOption(), descriptor.getApplicationOptionVersion()});
}

// This getter and those below return references into the shared data. They are empty before init()
// has run, and their contents change when resetForTests() replaces it.
const std::vector<COrrinSwRelation>& OrrinDatabaseHandler::relations() { return data().relations; }
const std::map<char, std::string>& OrrinDatabaseHandler::seriesNames() { return data().seriesNames; }
const std::set<std::string>& OrrinDatabaseHandler::relationSeriesNames() { return data().relationSeriesNames; }
const std::map<char, std::string>& OrrinDatabaseHandler::communicationOptionNames() {
    return data().communicationOptionNames;
}
const std::map<char, std::string>& OrrinDatabaseHandler::applicationOptionNames() {
    return data().applicationOptionNames;
}
const std::map<std::string, std::set<std::string>>& OrrinDatabaseHandler::voltageSelectionsBySeries() {
    return data().voltageSelectionsBySeries;
}
const std::map<std::string, std::set<std::string>>& OrrinDatabaseHandler::voltageSelectionsByKey() {
    return data().voltageSelectionsByKey;
}

// Replacing the whole structure also clears the initialised flag, so the next getDllNames() reads
// the files again.
void OrrinDatabaseHandler::resetForTests() { data() = HandlerData{}; }
