#pragma once

#include <cstddef>
#include <string>

// What the parameter model asks of a drive persona. The personas live above
// this library; their interface derives from IPersonaServices (and their
// descriptors from IPersonaDescriptorServices), so parameters and values
// reach their persona without knowing its kind. Tests use a small fake.

class IPersonaDescriptorServices {
public:
    virtual ~IPersonaDescriptorServices() = default;
    // Series ("KX-807") and software version ("06.64") exactly as stored.
    virtual const std::string& getSeries() const = 0;
    virtual const std::string& getVersion() const = 0;
};

// The three persona kinds, for the exact-kind tests.
enum class PersonaKind { Wellspring, Xml, OrrinDialog };

class IPersonaServices {
public:
    virtual ~IPersonaServices() = default;

    // 1 Wellspring, 2 XML, 3 Orrin dialog.
    virtual int getDeviceFamily() const = 0;
    virtual const IPersonaDescriptorServices& getDescriptor() const = 0;
    // True selects the full old-state layout: the limit and default blocks of
    // every value kind and the rebuilding of attributes by class name.
    virtual bool getDescriptorFlag() const = 0;
    virtual const std::string& getSeries() const = 0;
    virtual std::string getBaseDriveName() const = 0;
    // -1 until the persona has set them.
    virtual int getFirstSetup() const = 0;
    virtual int getLastSetup() const = 0;
    // Only the Orrin dialog persona takes a setup range from its stored
    // parameters; the others ignore it.
    virtual void setSetupRange(int /*first*/, int /*last*/) {}
    virtual std::string getAddress() const = 0;
    virtual void setAddress(const std::string& address) = 0;
    virtual std::string getBusName() const = 0;
    virtual void setBusName(const std::string& busName) = 0;
    // The index of the persona's device in the project.
    virtual std::size_t getId() const = 0;
    // -2 when unset.
    virtual int getEditSetupParameterNumber() const = 0;
    // -1 when unset.
    virtual int getSetupCopyParameterNumber() const = 0;
    // Run-time class identity, not derivation.
    virtual bool isExactly(PersonaKind kind) const = 0;
};

// A missing persona counts as false.
bool hasDescriptorFlag(const IPersonaServices* persona);
