/*
 * Sets up one KX-807 drive whose persona reads its data from a fixture installation. The
 * constructor prepares two matching halves: m_db, the database to install, and m_descriptor, the
 * drive that will look for it. A test may change both halves until it calls make(), which installs
 * the database, builds a persona from the descriptor and registers it as live. The destructor
 * resets the installation's caches after each test.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/DrivesExplorer/tests/DriveFolderTestUtil.h"
#include "projshell/Persona/tests/FixtureInstallation.h"

// A KX-807 drive of the fixture installation, made as a real Wellspring
// persona.
class WellspringDriveFixture : public ::testing::Test {
protected:
    WellspringDriveFixture()
        : m_db(personatest::FixtureInstallation::wellspringDrive({"KX-807", "01.20", "02.10", "", "", ""})) {
        // The ratings the tests give the drive.
        m_db.pudFiles = {"T5_P1K5_V0012.pud", "T5_N1K5_V0012.pud", "T1_P1K5_V0012.pud"};
        m_descriptor.setSeries("KX-807");
        m_descriptor.setVersion("01.20");
        m_descriptor.setPower("1.50kW (P1K5)");
        m_descriptor.setVoltage("380V-500V");
        for (OptionLocation location = 3; location <= 6; ++location) {
            m_descriptor.setOption(CDriveOption("No Option", location));
        }
    }
    ~WellspringDriveFixture() override { personatest::FixtureInstallation::resetCaches(); }

    // Each call gives a new persona with its own device id, but the database is added only on the
    // first one. Later changes to m_db therefore do not reach the installation, while later
    // changes to m_descriptor do reach the next persona.
    std::shared_ptr<CWellspringPersona> make() {
        if (!m_installed) {
            m_install.addWellspringDatabase(m_db);
            m_installed = true;
        }
        auto persona = std::make_shared<CWellspringPersona>(IPersona::nextDeviceId(), m_descriptor);
        drivetest::registerLive(persona);
        return persona;
    }

    // A PLX804 option database and the option in location 3.
    void addPlx804Database() {
        const auto folder = std::filesystem::path(m_install.wellspringRoot()) / "PLX804";
        std::filesystem::create_directories(folder);
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before the next step.
        std::ofstream(folder / "PLX804_db.xml")
            << "<?xml version=\"1.0\"?>\n<root>\n<GlobalSettings><VersionParam>1900</VersionParam>"
               "<SupportedSeries>KX-807</SupportedSeries></GlobalSettings>\n<VersionsTable>\n"
               "<Item><Version>5</Version><DatabaseVersion>1</DatabaseVersion><ApplicationName>App</ApplicationName>"
               "<VersionDescriptionFileName>v5.xml</VersionDescriptionFileName></Item>\n</VersionsTable>\n</root>\n";
        std::ofstream(folder / "v5.xml")
            << "<?xml version=\"1.0\"?><root><ParametersTable>"
               "<ParameterRecord ParamID=\"1901\" Datatype=\"DT_INTEGER16\" MinValue=\"-100\" MaxValue=\"100\" "
               "DefaultValue=\"25\" ScalingFactor=\"1\" ReadOnly=\"0\"></ParameterRecord>"
               "</ParametersTable><ParametersNameTable><ParametersNameRecord ParamID=\"1901\"><English>Gain</English>"
               "</ParametersNameRecord></ParametersNameTable><ParametersHelpTextTable></ParametersHelpTextTable>"
               "<UnitTable></UnitTable><ChoiceTable></ChoiceTable></root>";
        const std::string from = "C;PLX 806";
        // Only m_db is edited here, so this must run before the first make(). The inserted "\\n"
        // is a backslash and an n, not a line break. If the searched text were absent, replace
        // would throw std::out_of_range.
        m_db.tables.replace(m_db.tables.find(from), from.size(), from + "\\nA;PLX804 Motion;B;NONE;C;NONE");
        const CDriveOption stored("PLX804 Motion", "1.00", "5", 3);
        m_descriptor.setOption(CDriveOption("KX-807", stored.serialize()));
    }

    personatest::FixtureInstallation m_install;
    personatest::FixtureInstallation::WellspringDatabase m_db;
    CWellspringPersonaDescriptor m_descriptor;
    bool m_installed = false;
};
