#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "common/XMLDocument.h"
#include "parameters/ParameterID.h"

// Per-drive configuration of drive features (real-time clock, quick menus,
// preventive maintenance, ...) that the parameter servers do not give: the
// XML files of the ToolConf folder beside the program.
//
// A file holds DriveConfigurations/DriveConfiguration[@user = feature]/Drive
// elements; a Drive applies when Compatibility/Series is the drive's series,
// Compatibility/MinZPC is at most its software version and the database
// version lies in Compatibility/MinDB..MaxDB, versions compared as the
// numbers "%02u%02u" (5.12 is 512).

// One drive and one feature. The series is the text the drive's identity
// holds; it reaches the configuration query only as a quoted literal.
struct DriveFeatureKey {
    DriveFeatureKey(std::string series, const CWellspringDriveVersion& software,
                    const CWellspringDriveVersion& database, std::string feature);
    DriveFeatureKey(const CWellspringDriveSoftware& software, const CWellspringDriveVersion& database,
                    std::string feature);

    std::string series;
    CWellspringDriveVersion software;
    CWellspringDriveVersion database;
    std::string feature;

    // By feature, then series (byte-wise), software and database version.
    bool operator<(const DriveFeatureKey& other) const;
};

// Pairs of {item text, meaning} of a special choice list.
using SpecialChoiceItems = std::vector<std::pair<std::string, std::string>>;

// The single reader of the configuration files. Files once loaded stay
// loaded and drives once found stay found for the rest of the run. Failures
// are thrown as C strings (const char*), as the callers catch them.
class XMLConfiguration {
public:
    static XMLConfiguration& getInstance();

    XMLConfiguration(const XMLConfiguration&) = delete;
    XMLConfiguration& operator=(const XMLConfiguration&) = delete;

    // True when a Drive applies; it becomes the current drive. Throws
    // "Not supported Feature!" for a feature without a file, and
    // "XMLBase Init failed" or "XML load failed" when the file cannot be read.
    bool findDrive(const DriveFeatureKey& key);

    // The identities listed in the Drive's SpecialParameters. Any failure,
    // a drive that does not apply included, is thrown as
    // "XMLConfiguration::getAllSpecialParameters(SDriveInfo &DI) failed!".
    std::vector<CParameterID> getAllSpecialParameters(const DriveFeatureKey& key);

    // The items of the first special choice list that applies to the
    // parameter text; only items with an Id and a meaning count. Failures are
    // thrown as "getSpecialChoiselistItems(SDriveInfo &DI, CString parameter)".
    SpecialChoiceItems getSpecialChoiselistItems(const DriveFeatureKey& key, const std::string& parameter);

    // Forgets every loaded file and found drive, so tests start afresh.
    void clearCaches();

private:
    XMLConfiguration();

    struct FoundDrive {
        std::shared_ptr<CXMLDocument> document;
        CXMLNode drive;
    };

    std::shared_ptr<CXMLDocument> m_document;
    bool m_parserReady = false;
    std::string m_currentFile;
    CXMLNode m_currentDrive;
    std::map<DriveFeatureKey, FoundDrive> m_drives;
    std::map<std::string, std::string> m_featureFiles;
    bool m_parserCreated = false;
    std::map<std::string, std::shared_ptr<CXMLDocument>> m_documents;
};

// The configuration of one feature for one drive, as the drive personas and
// the project folder tree ask for it.
class CDriveFeatureInfo {
public:
    // Looks the drive up at once; the lookup's C strings pass through.
    CDriveFeatureInfo(const std::string& series, const CWellspringDriveVersion& software,
                      const CWellspringDriveVersion& database, const std::string& feature);
    virtual ~CDriveFeatureInfo() = default;

    bool isAvailable() const noexcept { return m_available; }
    const DriveFeatureKey& getKey() const noexcept { return m_key; }

    // Throw std::logic_error "Please check if info is available first" when
    // the drive has no configuration for the feature.
    std::vector<CParameterID> getSpecialParameters() const;
    SpecialChoiceItems getSpecialChoicelistItems(const std::string& parameter) const;

private:
    void requireAvailable() const;

    bool m_available;
    DriveFeatureKey m_key;
};
