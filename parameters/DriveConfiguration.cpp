/*
 * Finds the XML element that configures one drive for one feature and reads special parameters and
 * choice lists from it. A lookup goes from the feature to its file, from the file to a loaded
 * document and by query to the element, and both document and element are kept for later calls.
 * The list readers repeat the lookup with their own key before they query, because the callers
 * share one instance with one current document and drive. CDriveFeatureInfo looks its key up on
 * construction and hands the same key to the readers later.
 */
#include "parameters/DriveConfiguration.h"

#include <stdexcept>

#include "common/Directories.h"
#include "common/Logger.h"

DriveFeatureKey::DriveFeatureKey(std::string series_, const CWellspringDriveVersion& software_,
                                 const CWellspringDriveVersion& database_, std::string feature_)
    : series(std::move(series_)), software(software_), database(database_), feature(std::move(feature_)) {}

DriveFeatureKey::DriveFeatureKey(const CWellspringDriveSoftware& software_, const CWellspringDriveVersion& database_,
                                 std::string feature_)
    : DriveFeatureKey(software_.series().text(), software_.version(), database_, std::move(feature_)) {}

// The map of found drives takes two keys as equal when neither is less, so all four fields must
// take part. A field left out here would give one drive the cached element of another.
bool DriveFeatureKey::operator<(const DriveFeatureKey& other) const {
    if (feature != other.feature) {
        return feature < other.feature;
    }
    if (series != other.series) {
        return series < other.series;
    }
    if (software != other.software) {
        return software < other.software;
    }
    return database < other.database;
}

XMLConfiguration& XMLConfiguration::getInstance() {
    static XMLConfiguration instance;
    return instance;
}

XMLConfiguration::XMLConfiguration() {
    // Below the program's folder; an existing name keeps its first file.
    static const std::pair<const char*, const char*> table[] = {
        {"RTC", "ToolConf/rtc.conf"},
        {"cascade controller", "ToolConf/rtc.conf"},
        {"Clock Functions", "ToolConf/rtc.conf"},
        {"exeptionreadonly", "ToolConf/exeptionreadonly.conf"},
        {"quick menu", "ToolConf/rtc.conf"},
        {"preventive maintenance", "ToolConf/rtc.conf"},
        {"time based actions", "ToolConf/rtc.conf"},
        {"MotorDB", "ToolConf/rtc.conf"},
    };
    m_featureFiles.clear();
    // findDrive matches these names exactly, case included: "RTC" has a file, "rtc" has none.
    // Names that share a file also share its loaded document, because documents are kept by path.
    for (const auto& [feature, file] : table) {
        m_featureFiles.emplace(feature, file);
    }
}

// The feature table stays, since the constructor alone fills it; without it findDrive would refuse
// every feature.
void XMLConfiguration::clearCaches() {
    m_document.reset();
    m_parserReady = false;
    m_currentFile.clear();
    m_currentDrive = CXMLNode();
    m_drives.clear();
    m_parserCreated = false;
    m_documents.clear();
}

// A false result is not cached, so the query runs again on the next call. It also leaves
// m_currentDrive on the drive found before, while m_document may already be another file, so
// callers must test the result before they use either member.
bool XMLConfiguration::findDrive(const DriveFeatureKey& key) {
    if (auto found = m_drives.find(key); found != m_drives.end()) {
        // Document and element are switched together, as the later queries run on this document
        // with the element as their starting point.
        m_document = found->second.document;
        m_currentDrive = found->second.drive;
        return true;
    }
    const auto file = m_featureFiles.find(key.feature);
    if (file == m_featureFiles.end()) {
        throw "Not supported Feature!";
    }
    // The two parts are joined without a separator, so the directory text has to end with one.
    const std::string path = GetProgramDirectory() + file->second;
    if (auto loaded = m_documents.find(path); loaded != m_documents.end()) {
        m_document = loaded->second;
    } else {
        // A new object for each file: documents loaded earlier stay owned by m_documents and
        // m_drives when this pointer moves on.
        m_document = std::make_shared<CXMLDocument>();
        m_parserCreated = true;
        m_parserReady = m_document->init();
        if (!m_parserReady) {
            throw "XMLBase Init failed";
        }
        m_currentFile = path;
        if (!m_document->load(path) || m_document->parseError().code != 0) {
            throw "XML load failed";
        }
        // Stored only after loading and parsing succeeded, so a file that failed is tried again on
        // the next call.
        m_documents.emplace(path, m_document);
    }

    const std::string software = key.software.toString4CharNotation();
    const std::string database = key.database.toString4CharNotation();
    // Ordering comparisons in XPath turn both sides into numbers, so the quoted "0512" of version
    // 5.12 counts as 512 and meets a MinZPC of 0500. Feature and series are free text and pass
    // through quoteLiteral, since a quote character in them would otherwise end the literal early.
    const std::string query = "/DriveConfigurations/DriveConfiguration[@user=" +
                              CXMLDocument::quoteLiteral(key.feature) +
                              "]/Drive[Compatibility/Series=" + CXMLDocument::quoteLiteral(key.series) +
                              " and Compatibility/MinZPC<=\"" + software + "\" and Compatibility/MinDB<=\"" +
                              database + "\" and Compatibility/MaxDB>=\"" + database + "\"]";
    CXMLNode drive;
    if (!m_document->selectSingleNode(drive, query)) {
        return false;
    }
    m_currentDrive = drive;
    m_drives.emplace(key, FoundDrive{m_document, drive});
    return true;
}

std::vector<CParameterID> XMLConfiguration::getAllSpecialParameters(const DriveFeatureKey& key) {
    std::vector<CParameterID> parameters;
    try {
        // Without this test another drive's list, the one found last, would
        // be answered.
        if (!findDrive(key)) {
            // Caught by the handler below, so the caller gets the same C string as for any other
            // failure here.
            throw std::runtime_error("no configuration for the drive");
        }
        CXMLNodeList list;
        m_document->selectNodes(list, "SpecialParameters/Parameter", m_currentDrive);
        for (std::size_t i = 0; i < list.length(); ++i) {
            parameters.emplace_back(list.item(i).text());
        }
    } catch (...) {
        // The handler also takes the C strings of findDrive, so a caller cannot tell an
        // unsupported feature from an unreadable file. The text thrown is a literal, so the
        // pointer stays valid after the function is left.
        KV_LOG(KV::Log::INF) << "Unknown exception";
        throw "XMLConfiguration::getAllSpecialParameters(SDriveInfo &DI) failed!";
    }
    return parameters;
}

SpecialChoiceItems XMLConfiguration::getSpecialChoiselistItems(const DriveFeatureKey& key,
                                                               const std::string& parameter) {
    SpecialChoiceItems items;
    try {
        if (!findDrive(key)) {
            throw std::runtime_error("no configuration for the drive");
        }
        CXMLNode choiceList;
        if (!m_document->selectSingleNode(choiceList,
                                          "SpecialChoicelistItems/Choicelist[AppliesTo/ParameterNumber=" +
                                              CXMLDocument::quoteLiteral(parameter) + "]",
                                          m_currentDrive)) {
            // No list for this parameter is a normal answer and gives an empty result, unlike a
            // drive without configuration, which throws.
            return items;
        }
        // Each item with its own meaning: an item without one is left out
        // rather than taking the meaning of the item after it.
        CXMLNodeList list;
        m_document->selectNodes(list, "Item[Id]", choiceList);
        for (std::size_t i = 0; i < list.length(); ++i) {
            std::string meaning;
            if (m_document->getAttribute("meaning", meaning, list.item(i))) {
                items.emplace_back(list.item(i).text(), meaning);
            }
        }
    } catch (...) {
        KV_LOG(KV::Log::INF) << "Unknown exception";
        throw "getSpecialChoiselistItems(SDriveInfo &DI, CString parameter)";
    }
    return items;
}

CDriveFeatureInfo::CDriveFeatureInfo(const std::string& series, const CWellspringDriveVersion& software,
                                     const CWellspringDriveVersion& database, const std::string& feature)
    : m_available(false), m_key(series, software, database, feature) {
    m_available = XMLConfiguration::getInstance().findDrive(m_key);
}

// Reports a missing configuration as a std::logic_error before the readers are reached, which
// would throw a C string for the same case.
void CDriveFeatureInfo::requireAvailable() const {
    if (!m_available) {
        throw std::logic_error("Please check if info is available first");
    }
}

std::vector<CParameterID> CDriveFeatureInfo::getSpecialParameters() const {
    requireAvailable();
    return XMLConfiguration::getInstance().getAllSpecialParameters(m_key);
}

SpecialChoiceItems CDriveFeatureInfo::getSpecialChoicelistItems(const std::string& parameter) const {
    requireAvailable();
    return XMLConfiguration::getInstance().getSpecialChoiselistItems(m_key, parameter);
}
