/*
 * Answers the questions of the parameter model from public fields, which a test can set directly
 * or through the few setters. One object implements both persona interfaces and serves as its own
 * descriptor.
 */
#pragma once

#include <string>

#include "parameters/PersonaServices.h"

namespace paramtest {

// A persona with settable answers, for the tests of the parameter model.
class FakePersona : public IPersonaServices, public IPersonaDescriptorServices {
public:
    // In the initialiser family(family), the outer name is the member and the inner one the
    // parameter.
    explicit FakePersona(bool descriptorFlag = false, int family = 1) : flag(descriptorFlag), family(family) {}

    int getDeviceFamily() const override { return family; }
    // The reference is to this object, so it is valid only as long as the persona lives.
    const IPersonaDescriptorServices& getDescriptor() const override { return *this; }
    bool getDescriptorFlag() const override { return flag; }
    const std::string& getSeries() const override { return series; }
    const std::string& getVersion() const override { return version; }
    std::string getBaseDriveName() const override { return series; }
    int getFirstSetup() const override { return firstSetup; }
    int getLastSetup() const override { return lastSetup; }
    void setSetupRange(int first, int last) override {
        firstSetup = first;
        lastSetup = last;
    }
    std::string getAddress() const override { return address; }
    void setAddress(const std::string& value) override { address = value; }
    std::string getBusName() const override { return busName; }
    void setBusName(const std::string& value) override { busName = value; }
    std::size_t getId() const override { return id; }
    int getEditSetupParameterNumber() const override { return -2; }
    int getSetupCopyParameterNumber() const override { return -1; }
    bool isExactly(PersonaKind kind) const override {
        // Kinds are matched one below the family number, so the default family 1 is the kind with
        // value 0.
        return static_cast<int>(kind) + 1 == family;
    }

    // Selects the layout of the old state text in the value tests: when true, the default and the
    // limits are written too.
    bool flag;
    int family;
    std::string series = "KX-807";
    std::string version = "06.64";
    int firstSetup = 1;
    int lastSetup = 4;
    std::string address;
    std::string busName;
    std::size_t id = 0;
};

}  // namespace paramtest
