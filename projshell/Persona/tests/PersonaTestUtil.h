#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ParameterDllWrapper/DriveIdentity.h"
#include "common/ProjectFile.h"
#include "common/State.h"
#include "parameters/tests/ParametersTestUtil.h"
#include "platform/Locale.h"
#include "testsupport/TestSupport.h"
#include "projshell/Persona/WellspringDatabases.h"

namespace personatest {

using paramtest::hexOf;
using paramtest::throughWire;
using paramtest::throwsWith;

// Keeps every log entry and stage report.
class RecordingHandler : public projectfile::ProgressHandler {
public:
    void log(const projectfile::LogEntry& entry) override { entries.push_back(entry); }
    void reportStage(projectfile::Stage stage, std::uint32_t value, const std::string&) override {
        stages.emplace_back(stage, value);
    }
    void reportStage(projectfile::Stage stage, std::uint32_t value) override { stages.emplace_back(stage, value); }
    std::string getText() override { return {}; }
    // Before the first entry a default one is returned, since back() on an empty vector is
    // undefined.
    projectfile::LogEntry getLastLogEntry() override { return entries.empty() ? projectfile::LogEntry{} : entries.back(); }

    std::vector<projectfile::LogEntry> entries;
    std::vector<std::pair<projectfile::Stage, std::uint32_t>> stages;
};

// A reader of an empty project file of that revision.
inline std::unique_ptr<projectfile::Reader> emptyProjectReader(std::uint32_t revision,
                                                               projectfile::ProgressHandlerPtr handler) {
    // mkdtemp replaces the six X characters in place, so the text must be writable and end with
    // them.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvpersona-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const std::filesystem::path file = folder / "empty.tsl";
    projectfile::Writer(revision, nullptr).save(file.wstring());
    auto reader = std::make_unique<projectfile::Reader>(file.wstring(), std::move(handler));
    // The folder goes before the reader is handed out, so the reader must not need the path again
    // once it is constructed.
    std::filesystem::remove_all(folder);
    return reader;
}

// Runs the test in a fresh current folder.
class CurrentFolder {
public:
    CurrentFolder() : m_old(std::filesystem::current_path()) { std::filesystem::current_path(m_folder.path()); }
    // A kept folder as the current folder.
    explicit CurrentFolder(const std::filesystem::path& kept)
        : m_folder(kept), m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(m_folder.path());
    }
    // Leaves the scratch folder before m_folder is destroyed, because members are destroyed after
    // this body has run.
    ~CurrentFolder() { std::filesystem::current_path(m_old); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    testing_support::TempFolder m_folder;
    std::filesystem::path m_old;
};

inline std::locale english() { return *platform::namedLocale("english"); }

// The old state text a descriptor writes at a revision.
inline std::string stateOf(const IMemento& memento, int revision) {
    CState state;
    memento.getState(state, english(), revision, nullptr);
    return state.str();
}

// The reverse of stateOf: text must be read at the revision it was written at, and both use the
// English locale so that the two sides agree.
template <class Descriptor>
Descriptor fromState(const std::string& text, int revision) {
    Descriptor descriptor;
    CState state(text);
    descriptor.setState(state, english(), revision, nullptr);
    return descriptor;
}

// An installation whose answers the test sets, installed while it lives.
class FakeDatabases : public IWellspringDatabases {
public:
    bool ensureDatabase(const CWellspringDriveSoftware& software) override {
        return known.count(software.toString()) != 0;
    }
    bool addDriveAndDatabase(const CWellspringDriveSoftware& software, const DriveDatabaseRecord& record) override {
        // Noted before the decision, so a refused record shows up in offered too.
        offered.push_back(record);
        if (!acceptDatabase || record.database.empty()) {
            return false;
        }
        // Replaces an earlier record of the same software; from here on ensureDatabase returns
        // true for it.
        known[software.toString()] = record;
        return true;
    }
    // Known stays as it is, so appending a record does not make its software available.
    bool appendRecord(const DriveDatabaseRecord& record) override {
        appended.push_back(record);
        return true;
    }
    WellspringDatabaseFacts getDatabaseFacts(const CWellspringPersonaDescriptor& descriptor) override;

    // Software text ("KX-807 01.20") -> record.
    std::map<std::string, DriveDatabaseRecord> known;
    bool acceptDatabase = true;
    std::vector<DriveDatabaseRecord> offered;
    std::vector<DriveDatabaseRecord> appended;
};

class InstalledFakeDatabases {
public:
    InstalledFakeDatabases() : databases(std::make_shared<FakeDatabases>()) { setWellspringDatabases(databases); }
    // Ending one object sets the databases to null even if another is still alive, so two must not
    // overlap; this is also why copying is off.
    ~InstalledFakeDatabases() { setWellspringDatabases(nullptr); }
    InstalledFakeDatabases(const InstalledFakeDatabases&) = delete;
    InstalledFakeDatabases& operator=(const InstalledFakeDatabases&) = delete;
    FakeDatabases* operator->() const { return databases.get(); }

    std::shared_ptr<FakeDatabases> databases;
};

}  // namespace personatest
