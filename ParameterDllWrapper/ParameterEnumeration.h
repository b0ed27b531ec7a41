#pragma once

#include <memory>
#include <vector>

#include "ParameterDllWrapper/DLLGroup.h"
#include "ParameterDllWrapper/DLLParameter.h"
#include "platform/ServerModel.h"

class DLLDevice;

// Walks the parameters a server lists, one at a time.
class CAllParametersEnumerator {
public:
    // Resets the enumerator: std::runtime_error "Can't reset parameter
    // enumerator" when that fails.
    CAllParametersEnumerator(pdll::ComPtr<pdll::IEnumUnknown> items, DLLDevice* device);
    virtual ~CAllParametersEnumerator() = default;

    // The next parameter; empty at the end and at an object that is no
    // parameter, which ends the walk.
    std::shared_ptr<DLLParameter> next();

private:
    pdll::ComPtr<pdll::IEnumUnknown> m_items;
    DLLDevice* m_device;
};

class CParameterGroupEnumerator {
public:
    CParameterGroupEnumerator(pdll::ComPtr<pdll::IEnumUnknown> items, DLLDevice* device);
    virtual ~CParameterGroupEnumerator() = default;

    // The next group; empty at the end and at an object that is no group.
    std::shared_ptr<device::DLLGroup> next();

private:
    pdll::ComPtr<pdll::IEnumUnknown> m_items;
    DLLDevice* m_device;
};

// The setups a server allows and its setup range.
class CAllowedParameterSetups {
public:
    // From the items the two enumerators gave: VT_I4 items count, -1 is
    // dropped from the allowed setups, other kinds are skipped.
    CAllowedParameterSetups(const std::vector<pdll::Variant>& allowed, const std::vector<pdll::Variant>& range);
    virtual ~CAllowedParameterSetups() = default;

    // First and last value of the range; -1 when it is empty.
    virtual int getFirstSetup();
    virtual int getLastSetup();
    // out is -1 whenever the answer is false. Once past the last entry,
    // every later getNextAllowedSetup stays false.
    virtual bool getFirstAllowedSetup(int& out);
    virtual bool getNextAllowedSetup(int& out);

private:
    int m_cursor = 0;
    std::vector<int> m_allowed;
    std::vector<int> m_range;
};
