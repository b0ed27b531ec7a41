/*
 * Finds the alarms file that belongs to a drive and reads parameter numbers and texts from it. A
 * registry value gives the folder, the drive tables there are queried with the descriptor's data,
 * and the first non-empty answer names the file, with a fixed file name as the fallback.
 * getAlarmsDocument loads that path and keeps the document in a process-wide list, which has no
 * lock of its own, so calls that touch it must not overlap. Texts are then looked up by language,
 * with english as the second try.
 */
#include "projshell/Persona/DriveTableAlarms.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/FileHelper.h"
#include "common/ProductProfile.h"
#include "common/StringHelpers.h"
#include "platform/Registry.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"

namespace reg = platform::registry;

namespace {

constexpr const char* DriveTablePathValue = "DriveTablePath";
constexpr const char* DriveTablePattern = "DriveTable_*.xml";
constexpr const char* AlarmsFileElement = "AlarmsFileName";
constexpr const char* FallbackLanguage = "english";

// Language keys become element names of a query: only plain names are asked
// for, anything else is asked in english.
std::string usableLanguage(const std::string& language) {
    // all_of is true for an empty range, so emptiness needs its own test. Upper case and
    // punctuation fail the range: "german" is kept, "de-DE" becomes "english".
    const bool plain = !language.empty() && std::all_of(language.begin(), language.end(),
                                                        [](char c) { return c >= 'a' && c <= 'z'; });
    return plain ? language : FallbackLanguage;
}

std::string inFolder(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Without a stop character find_first_of gives npos, and substr then returns the whole text;
// "400V" with the stop "V" gives "400".
std::string upTo(const std::string& text, const char* stops) { return text.substr(0, text.find_first_of(stops)); }

// The record of the drive tables that describes the descriptor's drive. Every
// text goes in as a literal, so a series from a project file cannot change
// what the query selects.
std::string driveTableQuery(const CXMLPersonaDescriptor& descriptor, const char* element) {
    std::string version = descriptor.getVersion();
    // A version of five characters is matched with its last one set to '0', so "12345" asks for
    // "12340"; any other length goes in unchanged.
    if (version.size() == 5) {
        version[4] = '0';
    }
    const auto info = descriptor.getDriveInfo();
    // The size test keeps the index in range. A shorter drive info gives an empty phase, which
    // still goes into the query as a condition.
    const std::string phase = info.size() > CXMLPersonaDescriptor::P ? info[CXMLPersonaDescriptor::P] : std::string();
    const auto match = [](const char* name, const std::string& value) {
        return std::string("[") + name + "=" + CXMLDocument::quoteLiteral(value) + "]";
    };
    // The power ends at either case of k, so "1.5kW" and "1.5KW" both ask for "1.5".
    return "/DriveTable/DriveIndexRecord" + match("Voltage", upTo(descriptor.getVoltage(), "V")) +
           match("Power", upTo(descriptor.getPower(), "kK")) + match("DriveType", descriptor.getSeries()) +
           match("Phase", phase) + match("SWVersion", version) + "/" + element;
}

// Returned by reference so that lookup, insertion and reset work on the same list. Its shared
// pointers keep each document alive after the last drive using it is gone.
std::vector<AlarmsDocumentPtr>& cache() {
    static std::vector<AlarmsDocumentPtr> documents;
    return documents;
}

}  // namespace

std::string getDriveTablePath() {
    reg::Key key;
    if (reg::openKey(reg::Key::root(reg::Root::LocalMachine), GetProductProfile().settingsKey, key) !=
        reg::Status::Ok) {
        return {};
    }
    char buffer[260] = {};
    // Goes in as the capacity of the buffer. A value of another type than String is treated below
    // like a missing one.
    std::uint32_t size = sizeof buffer;
    reg::ValueType type{};
    if (reg::queryValue(key, DriveTablePathValue, &type, buffer, &size) != reg::Status::Ok ||
        type != reg::ValueType::String) {
        return {};
    }
    return buffer;
}

std::string findAlarmsFilePath(const CXMLPersonaDescriptor& descriptor) {
    const std::string folder = getDriveTablePath();
    std::vector<std::string> names;
    CFileHelper::findFiles(names, inFolder(folder, DriveTablePattern));
    const std::string query = driveTableQuery(descriptor, AlarmsFileElement);
    for (const auto& name : names) {
        const std::string path = inFolder(folder, name);
        std::error_code ec;
        // The pattern can match a folder as well. With the error code a failed check does not
        // throw but gives false, and the entry goes on to be loaded.
        if (std::filesystem::is_directory(path, ec)) {
            continue;
        }
        CXMLDocument table;
        // A table that does not load ends the search: the later ones are not asked, and the
        // fallback file is returned.
        if (!table.load(path)) {
            break;
        }
        // An empty element names no file: it counts as missing.
        std::string file;
        if (table.getText(file, query) && !file.empty()) {
            return inFolder(folder, file);
        }
    }
    return inFolder(folder, CAlarmsDocument::FallbackFileName);
}

AlarmsDocumentPtr getAlarmsDocument(const CXMLPersonaDescriptor& descriptor) {
    const std::string path = findAlarmsFilePath(descriptor);
    for (const auto& document : cache()) {
        // Paths are compared as exact text, so two spellings of one path count as two documents.
        if (document->fileName() == path) {
            return document;
        }
    }
    auto document = std::make_shared<CAlarmsDocument>();
    if (!document->load(path)) {
        return nullptr;
    }
    // Reached only after a successful load, so a path that failed leaves no entry behind.
    cache().push_back(document);
    return document;
}

void resetAlarmsDocumentsForTests() { cache().clear(); }

int CAlarmsDocument::getTimeStampParameterNumber() {
    CXMLNode node;
    if (!selectSingleNode(node, "/Root/timestamp")) {
        throw std::runtime_error("/Root/timestamp is missing in " + fileName());
    }
    std::string number;
    if (!getAttribute("parameternumber", number, node) || number.empty()) {
        throw std::runtime_error("Invalid /Root/timestamp[@parameternumber] in " + fileName());
    }
    return std::atoi(number.c_str());
}

int CAlarmsDocument::getFaultParameterNumber() {
    CXMLNode node;
    if (!selectSingleNode(node, "/Root/faults")) {
        throw std::runtime_error("/Root/faults@parameternumber is missing in " + fileName());
    }
    std::string number;
    // The result is not tested: number starts empty, and atoi makes 0 of an empty text.
    getAttribute("parameternumber", number, node);
    return std::atoi(number.c_str());
}

std::vector<CParameterID> CAlarmsDocument::wordIds(const std::string& xpath) {
    CXMLNodeList nodes;
    // A runtime error from the selection is replaced by one that names the path and the file, so
    // the message tells which list was asked for.
    try {
        selectNodes(nodes, xpath);
    } catch (const std::runtime_error&) {
        throw std::runtime_error(xpath + " is missing in " + fileName());
    }
    std::vector<CParameterID> ids;
    for (std::size_t i = 0; i < nodes.length(); ++i) {
        std::string number;
        if (!getAttribute("parameternumber", number, nodes.item(i)) || number.empty()) {
            throw std::runtime_error("parameternumber is missing in " + fileName());
        }
        ids.emplace_back(number);
    }
    return ids;
}

std::vector<CParameterID> CAlarmsDocument::getAlarmsFileAlarmWords() { return wordIds("/Root/alarms/alarmword"); }

std::vector<CParameterID> CAlarmsDocument::getAlarmsFileWarningWords() {
    return wordIds("/Root/warnings/warningword");
}

bool CAlarmsDocument::firstText(const std::string& xpath, std::string& text) {
    // The english retry reuses the caller's string, so nothing from an earlier query may survive a
    // miss.
    text.clear();
    return getText(text, xpath);
}

std::wstring CAlarmsDocument::getAlarmsFileFaultText(const std::string& language, unsigned code) {
    std::string text;
    const auto query = [&](const std::string& key) {
        return firstText("/Root/faults/" + key + "/fault[@code=\"" + std::to_string(code) + "\"]", text);
    };
    const std::string key = usableLanguage(language);
    // Only a missing node leads to the retry; an element that is there but empty counts as found.
    // When the key is english already, the same query would just run twice.
    if (!query(key) && key != FallbackLanguage) {
        query(FallbackLanguage);
    }
    return StringToWString(text);
}

std::string CAlarmsDocument::wordText(const std::string& language, int number, unsigned bit) {
    std::string text;
    const auto query = [&](const std::string& key) {
        return firstText(
            "/Root/*[local-name()='alarms' or local-name()='warnings']"
            "/*[local-name()='alarmword' or local-name()='warningword'][@parameternumber=\"" +
            std::to_string(number) + "\"]/" + key + "/*[@bit = \"" + std::to_string(bit) + "\"]",
            text);
    };
    const std::string key = usableLanguage(language);
    if (!query(key) && key != FallbackLanguage) {
        query(FallbackLanguage);
    }
    return text;
}

std::vector<std::string> CAlarmsDocument::getWordTexts(const std::string& language, const CParameterID& word,
                                                       std::uint32_t mask) {
    std::vector<std::string> texts;
    // A mask of 0x5 gives two texts, for bits 0 and 2. A bit without a text still adds an empty
    // one, so the n-th text belongs to the n-th set bit.
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (mask & (std::uint32_t{1} << bit)) {
            texts.push_back(wordText(language, word.getNumber(), bit));
        }
    }
    return texts;
}
