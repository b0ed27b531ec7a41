#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/TestSupport.h"

namespace testing_support {

// A private common-files folder with empty settings, so the option
// databases are looked for below it.
class CommonFilesFolder {
public:
    CommonFilesFolder() : m_env("CommonProgramFiles", m_common.path().string()) {}

    const std::filesystem::path& path() const { return m_common.path(); }

    // The shared parameter-database folder's subfolder, created.
    std::filesystem::path databaseFolder(const std::string& name) const {
        const auto folder = m_common.path() / "Korvane Drives" / "Wellspring" / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    TempSettings m_settings;
    TempFolder m_common;
    ScopedEnv m_env;
};

}  // namespace testing_support
