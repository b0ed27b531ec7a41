#pragma once

// The sample installation and project that ./run.sh opens: test support, not
// product. Everything goes below one folder; the legacy drive libraries go
// where the program looks for them, beside it.

#include <filesystem>
#include <string>
#include <vector>

#include "projshell/Persona/tests/FixtureInstallation.h"

class CDrivesExplorerDoc;

namespace sample {

struct SampleContext {
    std::filesystem::path folder;
    std::filesystem::path programFolder;
    personatest::FixtureInstallation& installation;
    CDrivesExplorerDoc& document;
    // Path of the project folder, below which the sample's folders go.
    std::string projectPath;
};

// One kind of drive or folder added to the sample.
using SampleStep = void (*)(SampleContext&);

// The steps, in the order they run.
const std::vector<SampleStep>& sampleSteps();

// The name of the project file inside the folder.
inline constexpr const char* ProjectFileName = "Sample.tsl";

// Builds the installation and the project below the folder. Returns false
// (after a line on standard error) when something could not be made.
bool makeSample(const std::filesystem::path& folder, const std::filesystem::path& programFolder);

}  // namespace sample
