#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "optiondb/Plx804Parameter.h"

class CXMLDocument;

// One version record of the PLX804 option database.
class PLX804Application {
public:
    int getVersion() const { return version; }
    int getDatabaseVersion() const { return databaseVersion; }
    const std::string& getApplicationName() const { return applicationName; }
    int getVersionParameter() const { return versionParameter; }
    int getWriteDelay() const { return writeDelay; }
    int getReadDelay() const { return readDelay; }
    const std::string& getDescriptionFile() const { return descriptionFile; }

    // Appends the descriptions of the version description file's parameters
    // that apply to a drive with the given options (lower case), with texts
    // in the given language key ("english", "german", ...). Returns 0, or
    // the code of the first fault; descriptions appended before it stay.
    int createParameters(const std::string& language, std::vector<std::shared_ptr<PLX804Parameter>>& parameters,
                         const std::set<std::string>& options) const;

private:
    friend class PLX804Database;

    int version = 0;
    int databaseVersion = 0;
    std::string applicationName;
    int versionParameter = 0;
    int writeDelay = 1000;
    int readDelay = 200;
    std::string descriptionFile;
};

using PLX804ApplicationPtr = std::shared_ptr<PLX804Application>;
using PLX804ApplicationList = std::vector<PLX804ApplicationPtr>;

// The database files "PLX804_*.xml" of the PLX804 folder. Holds nothing:
// every lookup reads the folder and its files afresh.
class PLX804Database {
public:
    // The record of version among the files that support series: {0, record},
    // {loading code, null}, or {21, null} when no record has that version.
    std::pair<int, PLX804ApplicationPtr> getPlx804Database(const std::string& series, int version) const;

    // Fills list from every file that supports series; 22 when none adds a
    // record.
    int loadPlx804Applications(const std::string& series, PLX804ApplicationList& list) const;

    // Appends the records of one loaded database file.
    int readPlx804Versions(CXMLDocument& document, PLX804ApplicationList& list) const;

    bool isPlx804SeriesSupported(CXMLDocument& document, const std::string& series) const;

    std::string getPlx804Folder() const;
};
