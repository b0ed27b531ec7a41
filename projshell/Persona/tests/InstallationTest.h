#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/ServiceClient.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "projshell/Persona/tests/FixtureInstallation.h"
#include "testsupport/TestSupport.h"

namespace personatest {

// The fixture installation with a private work folder and a private service
// channel for the test.
class InstallationTest : public ::testing::Test {
protected:
    InstallationTest() {
        platform::setTempDirectoryOverride(m_temp.path());
        ServiceClientSettings settings = serviceClientSettings();
        settings.mailslotName = "kv-persona-test-" + std::to_string(::getpid());
        settings.readTimeout = std::chrono::milliseconds(500);
        setServiceClientSettings(settings);
    }
    ~InstallationTest() override { platform::setTempDirectoryOverride(std::nullopt); }

    testing_support::TempFolder m_temp;
    FixtureInstallation m_install;
};

// This user may replace the installed file but not write it: a line goes
// in through the replace.
class AppendRefused : public platform::FileSystem {
public:
    explicit AppendRefused(std::filesystem::path target) : m_target(std::move(target)) {}
    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_APPEND) != 0 && m_target == path) {
            errno = EACCES;
            return -1;
        }
        return FileSystem::open(path, flags, mode);
    }

private:
    std::filesystem::path m_target;
};

}  // namespace personatest
