#pragma once

#include <string>

#include "ParameterDllWrapper/DriveIdentity.h"

// Where the files of one installed Wellspring database lie below the
// installation root, which ProgID opens its server and which key names it.
// Folders are joined with '/'.
class CAbstractDatabaseVersionHandler {
public:
    virtual ~CAbstractDatabaseVersionHandler() = default;

    std::string getPudDirectory() const { return getRootDirectory() + "/" + getPudSubPath(); }
    std::string getLngDirectory() const { return getRootDirectory() + "/" + getLngSubPath(); }
    std::string getDllDirectory() const { return getRootDirectory() + "/" + getDllSubPath(); }
    virtual std::string getProgID() const = 0;
    virtual std::string getDllSubPath() const = 0;
    virtual std::string getPudSubPath() const = 0;
    virtual std::string getLngSubPath() const = 0;
    virtual bool isLess(const CAbstractDatabaseVersionHandler& other) const = 0;
    virtual std::string getKey() const = 0;
    // The series (first layout) or the base drive (second layout).
    virtual std::string getDriveName() const = 0;
    virtual std::string getVersionText() const = 0;

    // The Wellspring folder below the common files, fixed at its first use.
    static const std::string& getRootDirectory();
    // "ParameterDLL." + name without '-' + "." + NNNN.
    static std::string makeProgID(const std::string& name, const CWellspringDriveVersion& version);

    // Tests that change the common-files folder compute the root anew.
    static void resetRootDirectoryForTests();

protected:
    // Orders the two layouts by kind; -1, 0 or 1.
    int kindOrder(const CAbstractDatabaseVersionHandler& other) const;
};

// First-generation layout: everything below the series folder.
class CDatabaseVersionHandlerV1 : public CAbstractDatabaseVersionHandler {
public:
    CDatabaseVersionHandlerV1(const CWellspringDriveSeries& series, const CWellspringDriveVersion& version)
        : m_series(series), m_version(version) {}

    std::string getProgID() const override { return makeProgID(m_series.text(), m_version); }
    std::string getDllSubPath() const override { return m_series.text() + "/" + m_version.toString5CharNotation(); }
    std::string getPudSubPath() const override { return m_series.text(); }
    std::string getLngSubPath() const override { return getDllSubPath(); }
    bool isLess(const CAbstractDatabaseVersionHandler& other) const override;
    std::string getKey() const override { return "1;" + m_series.text() + ";" + m_version.toString4CharNotation(); }
    std::string getDriveName() const override { return m_series.text(); }
    std::string getVersionText() const override { return m_version.toString5CharNotation(); }

private:
    CWellspringDriveSeries m_series;
    CWellspringDriveVersion m_version;
};

// Second-generation layout: server, language files and PUD files may come
// from the folders of other series.
class CDatabaseVersionHandlerV2 : public CAbstractDatabaseVersionHandler {
public:
    CDatabaseVersionHandlerV2(const CWellspringDriveVersion& version, const CWellspringDriveSeries& baseDrive,
                              const CWellspringDriveSeries& languageFolder, const CWellspringDriveSeries& pudFolder)
        : m_version(version), m_baseDrive(baseDrive), m_languageFolder(languageFolder), m_pudFolder(pudFolder) {}

    std::string getProgID() const override { return makeProgID(m_baseDrive.text(), m_version); }
    std::string getDllSubPath() const override { return m_baseDrive.text() + "/" + m_version.toString5CharNotation(); }
    std::string getPudSubPath() const override { return m_pudFolder.text(); }
    std::string getLngSubPath() const override {
        return m_languageFolder.text() + "/" + m_version.toString5CharNotation();
    }
    bool isLess(const CAbstractDatabaseVersionHandler& other) const override;
    std::string getKey() const override {
        return "2;" + m_baseDrive.text() + ";" + m_version.toString4CharNotation() + ";" + m_languageFolder.text() +
               ";" + m_pudFolder.text();
    }
    std::string getDriveName() const override { return m_baseDrive.text(); }
    std::string getVersionText() const override { return m_version.toString5CharNotation(); }

private:
    CWellspringDriveVersion m_version;
    CWellspringDriveSeries m_baseDrive;
    CWellspringDriveSeries m_languageFolder;
    CWellspringDriveSeries m_pudFolder;
};
