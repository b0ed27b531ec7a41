#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/ProjectFile.h"
#include "parameters/Parameter.h"
#include "parameters/PropertyValue.h"
#include "parameters/ValueContext.h"
#include "parameters/tests/FakePersona.h"
#include "parameters/tests/ParametersTestUtil.h"
#include "platform/Locale.h"

namespace paramtest {

// Project-file readers of each revision, made once per test binary from an
// empty project file written at that revision.
inline const projectfile::Reader& readerAt(std::uint32_t revision) {
    static std::map<std::uint32_t, std::unique_ptr<projectfile::Reader>> readers;
    auto& reader = readers[revision];
    if (!reader) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvparam-XXXXXX").string();
        const std::filesystem::path folder = ::mkdtemp(pattern.data());
        const std::filesystem::path file = folder / ("r" + std::to_string(revision) + ".tsl");
        projectfile::Writer(revision, nullptr).save(file.wstring());
        reader = std::make_unique<projectfile::Reader>(file.wstring(), nullptr);
        std::filesystem::remove_all(folder);
    }
    return *reader;
}

inline projectfile::ReaderWithDeviceInfo deviceReaderAt(std::uint32_t revision) {
    return projectfile::ReaderWithDeviceInfo{0, readerAt(revision)};
}

// The value's record, through the wire and back.
inline tlv::RecordConstPtr recordThroughWire(const IPropertyValue& value, int revision) {
    return throughWire<tlv::Record>(*value.serialize(revision));
}

// The program locale is "english", as the front end sets it.
class EnglishLocale : public ::testing::Test {
protected:
    void SetUp() override { parameters::setProgramLocale(*platform::namedLocale("english")); }
    void TearDown() override {
        parameters::setProgramLocale(std::locale::classic());
        parameters::documentState().m_writingDialogDrive = false;
    }
};

// The old state text a value writes at a revision for a parameter.
inline std::string stateOf(const IPropertyValue& value, int revision, const CParameter* parameter) {
    CState state;
    value.getState(state, *platform::namedLocale("english"), revision, parameter);
    return state.str();
}

// Reads a state text written by stateOf after its class name.
inline void readState(IPropertyValue& value, const std::string& text, int revision, CParameter* parameter) {
    CState state(text);
    std::string className;
    std::getline(state, className, '\t');
    value.setState(state, *platform::namedLocale("english"), revision, parameter);
}

}  // namespace paramtest
