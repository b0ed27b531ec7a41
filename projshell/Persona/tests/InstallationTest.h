#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/ServiceClient.h"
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

}  // namespace personatest
