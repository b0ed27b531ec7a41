/*
 * Writes and reads the state text of a sealed drive folder and finds its own parameters by ID.
 * getState and setState walk the same fields in the same order under the same revision conditions,
 * so a change to one needs its counterpart in the other. A Wellspring descriptor is turned into a
 * persona; the text of another descriptor class is kept raw and written back as long as the folder
 * has no persona. The constructor gives each folder a compound storage in memory.
 */
#include "projshell/DrivesExplorer/PasswordProtectedFolder.h"

#include <cstdlib>
#include <stdexcept>

#include "common/FileHelper.h"
#include "parameters/DriveRatings.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"

namespace {

constexpr int FirstRevision = 44;
constexpr int TextAddressFrom = 66;
constexpr const char* WellspringClass = "class CWellspringPersonaDescriptor";

}  // namespace

CPasswordProtectedFolder::CPasswordProtectedFolder() { CFileHelper::createMemoryStorage(m_lockBytes, m_storage); }

CDriveFolder::ParameterPtr CPasswordProtectedFolder::improvedFindParameterID(const CParameterID& id) const {
    // The index can be older than the list, so the ID is checked against the parameter itself. An
    // ID missing from the index tries position 0, where the same check turns down a parameter with
    // another ID.
    const auto lookUp = [&]() -> ParameterPtr {
        const auto found = m_index.find(id);
        const std::size_t position = found == m_index.end() ? 0 : found->second;
        if (position < m_ownParameters.size() && m_ownParameters[position]->getID() == id) {
            return m_ownParameters[position];
        }
        return nullptr;
    };
    const auto rebuild = [&] {
        m_index.clear();
        for (std::size_t i = 0; i < m_ownParameters.size(); ++i) {
            // emplace keeps the first position when an ID occurs twice.
            m_index.emplace(m_ownParameters[i]->getID(), i);
        }
    };
    if (m_index.empty()) {
        rebuild();
    }
    if (ParameterPtr parameter = lookUp()) {
        return parameter;
    }
    // getParameterList() hands out the list for changes the index does not see, so a miss counts
    // as final only after a rebuild. An unknown ID therefore costs a full pass over the list.
    rebuild();
    if (ParameterPtr parameter = lookUp()) {
        return parameter;
    }
    throw std::range_error("CPasswordProtectedFolder::improvedFindParameterID -- Parameter ID not found");
}

void CPasswordProtectedFolder::getState(CState& state, std::locale locale, int revision, const CParameter*) const {
    if (revision < FirstRevision) {
        return;
    }
    // The kept descriptor text is used only while there is no persona; once one is set, its own
    // descriptor is written.
    const bool keptOnly = !getPersonaPtr() && !m_keptDescriptorClass.empty();
    const IPersona* persona = keptOnly ? nullptr : getPersona();
    state.imbue(locale);
    state << "CPasswordProtectedFolder" << '\t';
    state.writeString(m_name);
    if (revision < TextAddressFrom) {
        state << std::atoi(m_address.c_str()) << '\t';
    } else {
        state.writeString(m_address);
    }
    state << getConnectionType() << '\t';
    if (revision >= TextAddressFrom && getConnectionType() == 3) {
        state.writeString(m_busName);
    }
    for (std::size_t i = 0; i < TextCount; ++i) {
        std::string text = m_texts[i];
        if (i == DriveTypeText && !text.empty() && dynamic_cast<const CWellspringPersona*>(persona) != nullptr) {
            text = powerToHumanReadable(powerFromDriveTypeString(text));
        }
        state.writeString(text);
    }
    state.writeSecretString(folderPassword().getPassword());
    state.writeSecretString(folderPassword().getSerialCode());
    if (keptOnly) {
        state.writeString(m_keptDescriptorClass);
        // This text was read up to the end of the stream, so no field may follow it.
        state << m_keptDescriptorState;
        return;
    }
    state.writeString(descriptorClassText(persona->getDescriptor()));
    persona->getDescriptor().getState(state, locale, revision, nullptr);
}

void CPasswordProtectedFolder::setState(CState& state, std::locale locale, int revision, CParameter*) {
    if (revision < FirstRevision) {
        return;
    }
    state.imbue(locale);
    state.readString(m_name);
    if (revision < TextAddressFrom) {
        int address = 0;
        state >> address;
        m_address = std::to_string(address);
    } else {
        state.readString(m_address);
    }
    int type = 0;
    state >> type;
    // Must come before the bus name is read, because setting the type empties that name.
    setConnectionType(type);
    if (revision >= TextAddressFrom && type == 3) {
        state.readString(m_busName);
    }
    for (std::size_t i = 0; i < TextCount; ++i) {
        state.readString(m_texts[i]);
    }
    std::string text;
    state.readString(text);
    folderPassword().setPassword(text);
    state.readString(text);
    folderPassword().setSerialCode(text);
    std::string descriptorClass;
    state.readString(descriptorClass);
    // Without this, text kept from an earlier read would outlive a Wellspring descriptor.
    m_keptDescriptorClass.clear();
    m_keptDescriptorState.clear();
    if (descriptorClass != WellspringClass) {
        m_keptDescriptorClass = descriptorClass;
        // Stream-buffer iterators take the rest of the text unformatted, TABs and blanks included.
        m_keptDescriptorState.assign(std::istreambuf_iterator<char>(state), std::istreambuf_iterator<char>());
    } else {
        CWellspringPersonaDescriptor descriptor;
        descriptor.setState(state, locale, revision, nullptr);
        setPersona(IPersona::createPersona(IPersona::nextDeviceId(), descriptor));
    }
    // Converted once the persona is known: a folder fresh from the factory
    // has none before its descriptor is read.
    std::string& driveType = m_texts[DriveTypeText];
    if (!driveType.empty() && dynamic_cast<const CWellspringPersona*>(getPersonaPtr().get()) != nullptr) {
        driveType = powerToDescription(powerFromHumanReadable(driveType));
    }
}
