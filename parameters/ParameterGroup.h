#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/State.h"
#include "parameters/ParameterProxy.h"

namespace device {
class DLLGroup;
}

// The persistent description of a group that a parameter folder keeps: id,
// a name per locale and what fixes the name's mask ("15-** " for the
// hundreds 1500 to 1599, "15-2* " for the tens 1520 to 1529).
class CParameterGroup : public IMemento {
public:
    CParameterGroup() = default;
    // The base parameter number is not copied.
    CParameterGroup(const CParameterGroup& other);
    CParameterGroup& operator=(const CParameterGroup& other);

    // Keeps a name the locale has already; true when the group had a name
    // before.
    bool setName(const std::locale& locale, const std::string& name);
    // The locale's name, else that of the first locale by name;
    // std::runtime_error "CParameterGroup::getName -- no name defined for
    // that locale" without names.
    std::string getName(const std::locale& locale) const;

    // Id, second number (above revision 30), hundreds flag (above 19), then
    // each locale and name (without its mask) as counted texts.
    void getState(CState& state, std::locale locale, int revision, const CParameter* parameter) const override;
    // Names gain the mask of the base parameter number unless they hold it.
    void setState(CState& state, std::locale locale, int revision, CParameter* parameter) override;

    std::int32_t getId() const noexcept { return m_id; }
    void setId(std::int32_t id) noexcept { m_id = id; }
    bool getHundreds() const noexcept { return m_hundreds; }
    void setHundreds(bool hundreds) noexcept { m_hundreds = hundreds; }
    std::int32_t getSecondNumber() const noexcept { return m_secondNumber; }
    void setSecondNumber(std::int32_t number) noexcept { m_secondNumber = number; }
    void setBaseParameterNumber(std::int32_t number) noexcept { m_baseParameterNumber = number; }
    const std::map<std::string, std::string>& getNames() const noexcept { return m_names; }

private:
    std::int32_t m_id = -1;
    std::map<std::string, std::string> m_names;
    bool m_hundreds = true;
    std::int32_t m_secondNumber = 0;
    std::int32_t m_baseParameterNumber = 0;
};

// The name without a leading mask ("15-** Motor" -> "Motor"); a name that is
// only a mask stays whole.
std::string withoutMask(const std::string& name);

// What a parameter folder stores as its group's base number: the first of
// its parameter texts whose decimal value is not 0, else 0.
std::int32_t baseParameterNumber(const std::vector<std::string>& parameterTexts);

namespace device {

// One node of a drive's group tree: name (with its mask prefix), id, its
// parameters and its subgroups.
class ParameterGroup {
public:
    using TPtr = std::shared_ptr<ParameterGroup>;

    // From a ready list (all parameters, menus, custom lists).
    ParameterGroup(const std::string& name, bool allParameters, int id, const std::vector<CParameterProxy>& parameters,
                   bool hundreds, bool custom, bool menu);
    // From a server group and its subgroups; 'parameters' is the drive's list
    // sorted by identity. Server errors pass out.
    ParameterGroup(const std::vector<CParameterProxy>& parameters, bool hundreds, int language,
                   std::shared_ptr<DLLGroup> serverGroup);

    // No parameter here or in any subgroup.
    bool isEmpty() const;
    // The group after 'current' in pre-order below this group; the first
    // subgroup for an empty current; empty at the end.
    TPtr findNextGroup(const TPtr& current, bool& found) const;
    TPtr findSubGroupById(int id) const;
    TPtr findSubGroupByNumber(int groupNumber) const;
    // std::runtime_error "NULL ptr at ParameterGroup::setSubGroup( TPtr parameterGroup )".
    void setSubGroup(TPtr group);
    // std::runtime_error "This parameter already exists in group" for an
    // identity the group has; the list stays sorted by identity.
    void addParameter(const CParameterProxy& parameter);

    int getOriginId() const noexcept { return m_originId; }
    int getId() const noexcept { return m_id; }
    const std::string& getName() const noexcept { return m_name; }
    const std::string& getHelpText() const noexcept { return m_helpText; }
    const std::vector<TPtr>& getSubGroups() const noexcept { return m_subGroups; }
    const std::vector<CParameterProxy>& getParameters() const noexcept { return m_parameters; }
    bool getHundreds() const noexcept { return m_hundreds; }
    int getGroupNumber() const noexcept { return m_groupNumber; }
    bool isAllParameters() const noexcept { return m_allParameters; }
    bool isCustom() const noexcept { return m_custom; }
    bool isMenu() const noexcept { return m_menu; }

private:
    void numberAndMask();

    int m_originId = 0;
    std::shared_ptr<DLLGroup> m_serverGroup;
    int m_id = 0;
    std::string m_name;
    std::string m_helpText;
    std::vector<TPtr> m_subGroups;
    std::vector<CParameterProxy> m_parameters;
    bool m_hundreds = false;
    int m_groupNumber = 0;
    bool m_allParameters = false;
    bool m_custom = false;
    bool m_menu = false;
};

}  // namespace device

// The group builder's comparison of subgroups.
bool sameGroupId(const device::ParameterGroup::TPtr& a, const device::ParameterGroup::TPtr& b);
