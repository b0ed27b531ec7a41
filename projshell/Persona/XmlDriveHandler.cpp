/*
 * Answers questions about a drive by building XPath queries against the loaded drive information
 * document. Each query first turns the series, or failing that the base drive, into a drive key
 * through getDriveKey and then selects below the drive element with that key. Texts are looked up
 * in the wanted language first and in english second. One shared handler is created on demand from
 * the folder remembered at program start. A std::runtime_error raised during a query is logged and
 * becomes the query's "not found" result.
 */
#include "projshell/Persona/XmlDriveHandler.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "common/Logger.h"
#include "common/StringHelpers.h"
#include "optiondb/TextNumbers.h"

namespace {

// Goes into queries as an element name without passing isLanguageKey, so it must itself be a plain
// lower-case name.
constexpr const char* FallbackLanguage = "english";

// The file's names and keys are lower case; ASCII letters only, so UTF-8
// sequences stay intact.
std::string lowerCased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A value as a lower-case XPath literal: texts of project files never change
// what a query selects.
std::string literal(const std::string& value) { return CXMLDocument::quoteLiteral(lowerCased(value)); }

// Language keys become element names of the query: only plain names are
// asked for, anything else falls back to english.
bool isLanguageKey(const std::string& language) {
    // Expects text that is already lower-cased: "german" passes, while "German", "de-de" and an
    // empty text do not.
    return !language.empty() &&
           std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string driveQuery(const std::string& key) { return "driveinfo/drive[@series = " + literal(key) + "]"; }

// The folder the program was started in: opening a project changes the
// current folder, but the drive information file stays where it was found.
std::string currentFolder() {
    std::error_code error;
    // The error_code form does not throw on a file system error; this matters because the function
    // runs during static initialisation, where an exception would end the program.
    const auto folder = std::filesystem::current_path(error);
    return error ? std::string(".") : folder.string();
}
std::string& lookupFolder() {
    static std::string folder = currentFolder();
    return folder;
}
// Exists for its initialiser: calling lookupFolder here fixes the folder while the statics are set
// up. Without it, the folder would be whichever one is current at the first getInstance call.
[[maybe_unused]] const bool startFolderKept = !lookupFolder().empty();

std::unique_ptr<XmlDriveHandler>& instance() {
    static std::unique_ptr<XmlDriveHandler> handler;
    return handler;
}

}  // namespace

XmlDriveHandler::XmlDriveHandler(const std::string& path) {
    if (!m_document.load(path)) {
        std::cout << "Failed to load driveinfo.xml. The message was:\n" << "Failed to load driveinfo.xml" << std::endl;
        throw std::runtime_error("Failed to load driveinfo.xml");
    }
}

XmlDriveHandler& XmlDriveHandler::getInstance() {
    auto& handler = instance();
    if (!handler) {
        // The pointer is assigned only after the constructor has succeeded, so a failed load
        // leaves it null and the next call starts over.
        handler = std::make_unique<XmlDriveHandler>(lookupFolder() + "/" + FileName);
    }
    return *handler;
}

// Destroys the shared handler, so references obtained from getInstance earlier must not be used
// afterwards.
void XmlDriveHandler::resetInstanceForTests() {
    instance().reset();
    lookupFolder() = currentFolder();
}

bool XmlDriveHandler::findText(CXMLNode& node, const std::string& query) {
    // Both tests are needed: the selection has to succeed and the node it delivers has to be a
    // real one before a caller reads from it.
    return m_document.selectSingleNode(node, query) && node;
}

std::string XmlDriveHandler::getDriveKey(const std::string& series, const std::string& baseDrive) {
    try {
        const auto keyOf = [&](const std::string& name) {
            CXMLNode node;
            return findText(node, "driveinfo/keys/drive[@series = " + literal(name) + "]") ? node.text()
                                                                                           : std::string();
        };
        std::string key = keyOf(series);
        // The base drive is asked only when the series gives no key, which covers both a missing
        // entry and an entry with empty text.
        if (key.empty() && !baseDrive.empty()) {
            key = keyOf(baseDrive);
        }
        return lowerCased(key);
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        return {};
    }
}

// Shared by the alarm and warning queries, which differ only in element names. For alarms and
// option "1" the path below the drive is alarms/alarmword with the option attribute equal to "1".
// The group and word go in unquoted, so they must be fixed names from the code and never outside
// text.
std::vector<CParameterID> XmlDriveHandler::wordIds(const std::string& series, const std::string& baseDrive,
                                                   const char* group, const char* word, const std::string& option) {
    // Declared outside the try block so that ids collected before a failure are still sorted and
    // returned.
    std::vector<CParameterID> ids;
    try {
        const std::string query = driveQuery(getDriveKey(series, baseDrive)) + "/" + group + "/" + word +
                                  "[@option = " + literal(option) + "]";
        CXMLNodeList nodes;
        m_document.selectNodes(nodes, query);
        for (std::size_t i = 0; i < nodes.length(); ++i) {
            std::string text;
            // Entries whose parameter number is absent or empty are skipped and do not produce an
            // id.
            if (m_document.getAttribute("parameternumber", text, nodes.item(i)) && !text.empty()) {
                ids.emplace_back(text);
            }
        }
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
    }
    // Makes the result independent of the order in the file; an id listed twice stays in the list
    // twice.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<CParameterID> XmlDriveHandler::getAlarmWordIds(const std::string& series, const std::string& baseDrive,
                                                           const std::string& option) {
    return wordIds(series, baseDrive, "alarms", "alarmword", option);
}

std::vector<CParameterID> XmlDriveHandler::getWarningWordIds(const std::string& series,
                                                             const std::string& baseDrive,
                                                             const std::string& option) {
    return wordIds(series, baseDrive, "warnings", "warningword", option);
}

// Works like wordIds, except that the parameter numbers are the text of elements instead of
// attributes and no option narrows the selection.
std::vector<CParameterID> XmlDriveHandler::getOptionalFaultIds(const std::string& series,
                                                               const std::string& baseDrive) {
    std::vector<CParameterID> ids;
    try {
        CXMLNodeList nodes;
        m_document.selectNodes(nodes, driveQuery(getDriveKey(series, baseDrive)) +
                                          "/faults/optionalfaults/parameternumber");
        for (std::size_t i = 0; i < nodes.length(); ++i) {
            const std::string text = nodes.item(i).text();
            if (!text.empty()) {
                ids.emplace_back(text);
            }
        }
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Fills the outputs one by one as the attributes are read, so they are meaningful only when the
// result is true. If "faulttime" is missing, for example, the result is false although codeId and
// valueId have already been replaced.
bool XmlDriveHandler::getFaultDefinition(const std::string& series, const std::string& baseDrive,
                                         CParameterID& codeId, CParameterID& timeId, CParameterID& valueId,
                                         int& arrayBegin, int& arrayEnd) {
    try {
        CXMLNode node;
        if (!findText(node, driveQuery(getDriveKey(series, baseDrive)) + "/faults")) {
            return false;
        }
        std::string text;
        // Every call overwrites the same text variable, so each value has to be converted before
        // the next attribute is read.
        const auto read = [&](const char* name) {
            return m_document.getAttribute(name, text, node) && !text.empty();
        };
        if (!read("faultcode")) {
            return false;
        }
        codeId = CParameterID(text);
        if (!read("faultvalue")) {
            return false;
        }
        valueId = CParameterID(text);
        if (!read("faulttime")) {
            return false;
        }
        timeId = CParameterID(text);
        if (!read("arraybegin")) {
            return false;
        }
        arrayBegin = optiondb::readDecimal(text);
        if (!read("arrayend")) {
            return false;
        }
        arrayEnd = optiondb::readDecimal(text);
        return true;
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        return false;
    }
}

bool XmlDriveHandler::getTimeStampIds(const std::string& series, const std::string& baseDrive,
                                      CParameterID& timeStampId, CParameterID& alternativeId) {
    try {
        CXMLNode node;
        if (!findText(node, driveQuery(getDriveKey(series, baseDrive)))) {
            // Without a drive entry or a time stamp attribute the function returns before it
            // writes either id, so the caller's values stay as they were.
            return false;
        }
        std::string text;
        if (!m_document.getAttribute("timestamp", text, node) || text.empty()) {
            return false;
        }
        timeStampId = CParameterID(text);
        if (m_document.getAttribute("alternativetimestamp", text, node) && !text.empty()) {
            alternativeId = CParameterID(text);
        } else {
            // Overwrites whatever the caller passed in, so an id from an earlier drive cannot be
            // mistaken for this drive's alternative.
            alternativeId = CParameterID();
        }
        return true;
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        return false;
    }
}

std::wstring XmlDriveHandler::getFaultText(const std::string& series, const std::string& baseDrive, unsigned code,
                                           const std::string& language) {
    try {
        const std::string key = getDriveKey(series, baseDrive);
        const auto query = [&](const std::string& lang) {
            // The code is formatted from an unsigned number and therefore holds digits only, so it
            // needs no literal quoting.
            return driveQuery(key) + "/faults/" + lang + "/fault[@code = \"" + std::to_string(code) + "\"]";
        };
        CXMLNode node;
        const std::string wanted = lowerCased(language);
        // The english query runs only when the wanted language is no plain name or has no entry;
        // node then holds whichever entry was found. "German" is lower-cased and asked for as
        // "german", whereas "de-de" goes straight to english.
        if (!(isLanguageKey(wanted) && findText(node, query(wanted))) && !findText(node, query(FallbackLanguage))) {
            return UnknownErrorText;
        }
        const std::string text = node.text();
        // An entry that exists but has empty text gives the default text; english is not tried in
        // that case.
        return text.empty() ? std::wstring(UnknownErrorText) : StringToWString(text);
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        return UnknownErrorText;
    }
}

std::pair<int, std::wstring> XmlDriveHandler::getAlarmText(const std::string& series, const std::string& baseDrive,
                                                           const CParameterID& wordParameter, unsigned bit,
                                                           const std::string& language) {
    try {
        const std::string key = getDriveKey(series, baseDrive);
        const auto query = [&](const std::string& lang) {
            // The two wildcards let one query cover alarm words and warning words alike. For
            // parameter 1234 and bit 3 it selects any word element with parameternumber "1234"
            // and, below its language element, the entry with bit "3". Only the number of the id
            // takes part in the search.
            return driveQuery(key) + "/*/*[@parameternumber = \"" + std::to_string(wordParameter.getNumber()) +
                   "\"]/" + lang + "/*[@bit = \"" + std::to_string(bit) + "\"]";
        };
        CXMLNode node;
        const std::string wanted = lowerCased(language);
        if (!(isLanguageKey(wanted) && findText(node, query(wanted))) && !findText(node, query(FallbackLanguage))) {
            return {-1, UnknownErrorText};
        }
        std::string code;
        // An entry without a code attribute reports 0, which keeps it distinct from the -1 of a
        // bit that has no entry. Its text is passed on even when it is empty, unlike in
        // getFaultText.
        const int number = m_document.getAttribute("code", code, node) ? optiondb::readDecimal(code) : 0;
        return {number, StringToWString(node.text())};
    } catch (const std::runtime_error& e) {
        KV_LOG(KV::Log::INF) << e.what();
        return {-1, UnknownErrorText};
    }
}
