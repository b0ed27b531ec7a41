/*
 * Finds the version records of PLX804 option software that suit a drive series. getPlx804Database
 * picks one version from the list that loadPlx804Applications builds, file by file, from the
 * database folder. A file must first name the series as supported before its version table is
 * read. Faults travel up as numbers, and a fault in one supported file makes the whole lookup
 * fail.
 */
#include "optiondb/Plx804Database.h"

#include <algorithm>
#include <filesystem>

#include "common/Directories.h"
#include "common/FileHelper.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "common/XMLDocument.h"
#include "optiondb/TextNumbers.h"
#include "platform/PathCase.h"

using optiondb::readDecimal;

namespace {

// The database files of the folder, found without regard to case and in name
// order; folders of a matching name are left out.
std::vector<std::string> databaseFiles(const std::string& folder) {
    std::vector<std::string> names;
    CFileHelper::findFiles(names, folder + "/PLX804_*.xml");
    // If the check itself fails, is_directory returns false and the name stays in the list.
    // Loading the file then decides.
    std::erase_if(names, [&](const std::string& name) {
        std::error_code ec;
        return std::filesystem::is_directory(folder + "/" + name, ec);
    });
    return names;
}

// The text of the element child of parent; false when there is none.
bool childText(CXMLDocument& document, const CXMLNode& parent, const char* name, std::string& text) {
    // Without such a child, text keeps its old value, so callers must go by the result.
    CXMLNode child;
    return document.selectSingleNode(child, name, parent) && document.getNodeText(text, child);
}

}  // namespace

std::string PLX804Database::getPlx804Folder() const {
    return GetCompanyCommonFilesDirectory() + "/" + GetProductProfile().sharedDatabaseFolder + "/PLX804";
}

// The comparison is exact, with regard to case. An empty entry ends the search at once: with "A",
// "" and "B" listed, A is supported and B is not.
bool PLX804Database::isPlx804SeriesSupported(CXMLDocument& document, const std::string& series) const {
    CXMLNodeList nodes;
    if (!document.selectNodes(nodes, "/root/GlobalSettings/SupportedSeries")) {
        KV_LOG(KV::Log::WAR) << "SupportedSeries is missing in " << document.fileName();
        return false;
    }
    for (std::size_t i = 0; i < nodes.length(); ++i) {
        const CXMLNode node = nodes.item(i);
        if (node.nodeType() != CXMLNode::Element) {
            continue;
        }
        std::string text;
        document.getNodeText(text, node);
        if (text.empty()) {
            KV_LOG(KV::Log::WAR) << "DriveSeries is missing in " << document.fileName();
            return false;
        }
        if (text == series) {
            return true;
        }
    }
    return false;
}

// Reads the settings shared by the whole file first, then one record per table element. On a
// fault, records appended earlier stay in list, and the caller has to clear them.
int PLX804Database::readPlx804Versions(CXMLDocument& document, PLX804ApplicationList& list) const {
    CXMLNode settings;
    document.selectSingleNode(settings, "/root/GlobalSettings");
    std::string text;
    int versionParameter = 0;
    if (settings && childText(document, settings, "VersionParam", text)) {
        versionParameter = readDecimal(text);
    }
    // 0 stands for a missing VersionParam and also for one that reads as 0. Both end with 14,
    // before the table is touched.
    if (versionParameter == 0) {
        KV_LOG(KV::Log::ERR) << "VersionParam not found.";
        return 14;
    }
    // Both delays are optional. A missing tag gives 1000 or 200, not a fault.
    const int writeDelay = childText(document, settings, "WriteDelay", text) ? readDecimal(text) : 1000;
    const int readDelay = childText(document, settings, "ReadDelay", text) ? readDecimal(text) : 200;

    CXMLNode table;
    if (!document.selectSingleNode(table, "/root/VersionsTable")) {
        KV_LOG(KV::Log::ERR) << "VersionsTable not found.";
        return 15;
    }
    const std::string folder = getPlx804Folder();
    const CXMLNodeList items = table.childNodes();
    for (std::size_t i = 0; i < items.length(); ++i) {
        const CXMLNode item = items.item(i);
        // Text and comments between the tags are child nodes too. They are passed over but still
        // counted, so the item number in a log message can be higher than the record's place among
        // the elements.
        if (item.nodeType() != CXMLNode::Element) {
            continue;
        }
        auto record = std::make_shared<PLX804Application>();
        record->versionParameter = versionParameter;
        record->writeDelay = writeDelay;
        record->readDelay = readDelay;

        // The order ties tag, code and place in values together: the reads after the loop rely on
        // 0 to 3. A missing tag and an empty one give the same code, such as 17 for
        // DatabaseVersion.
        static const struct {
            const char* name;
            int code;
        } fields[] = {{"Version", 16}, {"DatabaseVersion", 17}, {"ApplicationName", 18},
                      {"VersionDescriptionFileName", 19}};
        std::string values[4];
        for (std::size_t f = 0; f < 4; ++f) {
            CXMLNode child;
            if (!document.selectSingleNode(child, fields[f].name, item)) {
                KV_LOG(KV::Log::ERR) << fields[f].name << " tag not found for item " << i << " of VersionTable.";
                return fields[f].code;
            }
            document.getNodeText(values[f], child);
            if (values[f].empty()) {
                KV_LOG(KV::Log::ERR) << fields[f].name << " not found for item " << i << " of VersionTable.";
                return fields[f].code;
            }
        }
        record->version = readDecimal(values[0]);
        record->databaseVersion = readDecimal(values[1]);
        record->applicationName = values[2];
        // A name written on Windows: '\\' separates, and case does not matter.
        record->descriptionFile = platform::resolveIgnoringCase(folder, values[3]);

        // list holds the records of earlier files as well, so a version may occur once across all
        // files for the series. Files for other series never get here and cannot clash.
        const bool duplicated = std::any_of(list.begin(), list.end(), [&](const PLX804ApplicationPtr& known) {
            return known->version == record->version;
        });
        if (duplicated) {
            KV_LOG(KV::Log::ERR) << "duplicated versions found in PLX804_ xml files: version " << record->version
                                 << "is defined more than one time";
            return 20;
        }
        list.push_back(std::move(record));
    }
    return 0;
}

int PLX804Database::loadPlx804Applications(const std::string& series, PLX804ApplicationList& list) const {
    list.clear();
    const std::string folder = getPlx804Folder();
    for (const std::string& name : databaseFiles(folder)) {
        CXMLDocument document;
        // A file that cannot be loaded or does not support the series is passed over, and the
        // search goes on.
        if (!document.load(folder + "/" + name) || !isPlx804SeriesSupported(document, series)) {
            continue;
        }
        // One faulty file empties the list, so a caller never gets a part of the records along
        // with a code.
        if (const int code = readPlx804Versions(document, list); code != 0) {
            list.clear();
            return code;
        }
    }
    return list.empty() ? 22 : 0;
}

std::pair<int, PLX804ApplicationPtr> PLX804Database::getPlx804Database(const std::string& series,
                                                                       int version) const {
    PLX804ApplicationList list;
    // All files are read before the search starts. A fault in a later file therefore gives its
    // code even when an earlier one holds the wanted version.
    if (const int code = loadPlx804Applications(series, list); code != 0) {
        return {code, nullptr};
    }
    for (const PLX804ApplicationPtr& record : list) {
        if (record->version == version) {
            // The shared pointer keeps the record alive after the local list is gone.
            return {0, record};
        }
    }
    return {21, nullptr};
}
