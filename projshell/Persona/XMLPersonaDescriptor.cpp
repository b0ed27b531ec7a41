/*
 * Holds what identifies a drive of the XML databases and moves it between the token list, tagged
 * records and the state stream. It also keeps the process-wide set of drives that the two
 * parameter servers list. The two halves depend on each other: a descriptor with missing tokens
 * asks the set for them, and filling the set constructs descriptors. A flag in the shared list
 * breaks that circle. Tokens and the separate text members hold overlapping data, so code that
 * changes one has to keep the other in step.
 */
#include "projshell/Persona/XMLPersonaDescriptor.h"

#include <stdexcept>
#include <tuple>

#include "ParameterDllWrapper/DriveInfo.h"
#include "ParameterDllWrapper/XmlDrives.h"
#include "TLV/TLV_Record.h"
#include "common/Logger.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "optiondb/TextNumbers.h"
#include "platform/CaseFold.h"

using namespace projectfile;

namespace {

constexpr const char* ModelNameForm = "2";
constexpr const char* DefaultOption = "1";
constexpr CXMLPersonaDescriptor::Token Options[] = {CXMLPersonaDescriptor::O1, CXMLPersonaDescriptor::O2,
                                                    CXMLPersonaDescriptor::O3, CXMLPersonaDescriptor::O4};
// Runs parallel to Options: serialize and deserialize use one index for both arrays, so a
// reordering of either must be made in both.
const tlv::Tag OptionTags[] = {XML_DRIVE_OPT1, XML_DRIVE_OPT2, XML_DRIVE_OPT3, XML_DRIVE_OPT4};

// Replaces the first `from` by `to`.
std::string withFirstLetter(std::string text, char from, char to) {
    const auto at = text.find(from);
    if (at != std::string::npos) {
        text[at] = to;
    }
    return text;
}

std::string upperCased(const std::string& text) { return narrowString(platform::toUpperCase(widenString(text))); }

// The form in which two descriptors are compared: texts upper-cased, the two
// spellings of the KX 64 series made one, the version without its points and
// last character. Comparing these keys keeps the equivalences of the old
// comparison and is a strict weak ordering.
using OrderKey = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

std::string canonicalSeries(const std::string& series) {
    const std::string upper = upperCased(series);
    return upper == "KX 64" ? std::string("KX-064") : upper;
}

// Removes the points first and the last remaining character afterwards: "4.200" becomes "4200" and
// then "420", the same key as "4.201". An empty version, or one made of points only, gives an
// empty key.
std::string versionKey(const std::string& version) {
    std::string key;
    for (char c : version) {
        if (c != '.') {
            key += c;
        }
    }
    if (!key.empty()) {
        key.pop_back();
    }
    return key;
}

int optionNumber(const std::string& text) { return optiondb::readDecimal(text); }

// The filling flag is true while loadKnownXmlDrives runs; filledKnownList reads it so that a
// lookup made by a descriptor under construction does not start a second load.
struct KnownList {
    KnownXmlDrives drives;
    bool filling = false;
};

KnownList& knownList() {
    static KnownList list;
    return list;
}

// Fills the list when it is empty, except while it is being filled: the
// lookups made during the fill see the drives inserted so far.
const KnownXmlDrives& filledKnownList() {
    // A load that yields no drive leaves the set empty, so the next lookup asks the servers again.
    if (knownList().drives.empty() && !knownList().filling) {
        loadKnownXmlDrives();
    }
    return knownList().drives;
}

}  // namespace

// Pads a short token list to the full count first, so that every index below exists and a token
// that was not supplied reads as empty.
CXMLPersonaDescriptor::CXMLPersonaDescriptor(const std::vector<std::string>& driveInfo) : m_driveInfo(driveInfo) {
    m_driveInfo.resize(TokenCount);
    m_series = m_driveInfo[D];
    if (m_driveInfo[B].empty()) {
        // Has to run before the series is respelled below: lookupBaseDrive compares with the D
        // tokens of the known drives, and those keep the spelling the server gave.
        m_driveInfo[B] = lookupBaseDrive(m_series, m_driveInfo[R]);
    }
    // Gives every series that contains both "KX" and "64" one spelling, so "KX 64" becomes
    // "KX-064". Only m_series changes; the D token keeps the original text.
    if (m_series.find("KX") != std::string::npos && m_series.find("64") != std::string::npos) {
        m_series = "KX-064";
    }
    m_power = m_driveInfo[W];
    m_voltage = m_driveInfo[V];
    m_version = m_driveInfo[R];
    m_phase = m_driveInfo[P];
    // The drive voltage and the options are completed for the rating form only; in the model-name
    // form these tokens stay as supplied.
    if (!isModelNameForm()) {
        if (m_driveInfo[DV].empty()) {
            m_driveInfo[DV] = lookupDriveVoltage(m_series, m_version, m_voltage, m_phase);
        }
        for (Token option : Options) {
            if (m_driveInfo[option].empty()) {
                m_driveInfo[option] = DefaultOption;
            }
        }
    }
}

CXMLPersonaDescriptor::CXMLPersonaDescriptor(int revision, tlv::RecordConstPtr record) {
    deserialize(record, revision);
}

// A default-constructed descriptor has no tokens at all. The bounds check returns an empty text
// for it instead of reading past the vector, which also makes it count as rating form.
const std::string& CXMLPersonaDescriptor::token(Token t) const {
    static const std::string empty;
    return static_cast<std::size_t>(t) < m_driveInfo.size() ? m_driveInfo[t] : empty;
}

bool CXMLPersonaDescriptor::isModelNameForm() const { return token(F) == ModelNameForm; }

unsigned CXMLPersonaDescriptor::getVoltageCode() const {
    return static_cast<unsigned>(voltageCodeFromText(StringToWString(m_voltage)));
}

bool CXMLPersonaDescriptor::hasNonDefaultOptions() const {
    if (isModelNameForm()) {
        return false;
    }
    for (Token option : Options) {
        if (token(option) != DefaultOption) {
            return true;
        }
    }
    return false;
}

// Base drive, options, drive voltage and descriptor format are not part of the key. Drives that
// differ only in these are equivalent, and the set of known drives keeps just the first of them
// inserted.
bool CXMLPersonaDescriptor::operator<(const CXMLPersonaDescriptor& other) const {
    const auto key = [](const CXMLPersonaDescriptor& d) {
        return OrderKey(canonicalSeries(d.m_series), upperCased(d.m_power), upperCased(d.m_voltage),
                        upperCased(d.m_phase), upperCased(d.token(M)), versionKey(d.m_version));
    };
    return key(*this) < key(other);
}

tlv::RecordPtr CXMLPersonaDescriptor::serialize(int revision) const {
    auto record = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
    record->setUnsigned32(DEVICE_FAMILY, static_cast<std::uint32_t>(getDeviceFamily()));
    record->setWString(DEVICE_SERIES, StringToWString(m_series));
    record->setWString(DEVICE_SW_VERSION, StringToWString(m_version));
    record->setWString(DEVICE_DESCRIPTOR_FORMAT, StringToWString(token(F)));
    // A model-name record ends here: it carries no voltage, power, phase or options, and
    // deserialize stops at the same point.
    if (isModelNameForm()) {
        record->setWString(DEVICE_MODEL_NAME, StringToWString(token(M)));
        return record;
    }
    record->setUnsigned32(DEVICE_VOLTAGE, getVoltageCode());
    // The spelling of the power unit depends on the revision: "4 kW" is written as "4 KW" up to
    // revision 83 and as "4 kW" from 84 on.
    const std::string power = revision >= 84 ? withFirstLetter(m_power, 'K', 'k') : withFirstLetter(m_power, 'k', 'K');
    record->setWString(DEVICE_POWER, StringToWString(power));
    record->setWString(DEVICE_PHASE, StringToWString(m_phase));
    if (revision >= 83) {
        for (std::size_t i = 0; i < 4; ++i) {
            record->setSigned32(OptionTags[i], optionNumber(token(Options[i])));
        }
    }
    return record;
}

void CXMLPersonaDescriptor::deserialize(tlv::RecordConstPtr record, int revision) {
    if (!record || record->tag() != DEVICE_DESCRIPTION_RECORD) {
        throw std::runtime_error(
            "Invalid record type at void CXMLPersonaDescriptor::deserialize( tlv::RecordConstPtr descriptionRecord )");
    }
    m_driveInfo.resize(TokenCount);
    m_series = WStringToString(record->getWString(DEVICE_SERIES));
    m_version = WStringToString(record->getWString(DEVICE_SW_VERSION));
    m_driveInfo[D] = m_series;
    m_driveInfo[R] = m_version;
    // The record carries neither the B nor the DV token, so both are derived again from the known
    // drives, which may load the list.
    m_driveInfo[B] = lookupBaseDrive(m_series, m_version);
    m_driveInfo[F] = WStringToString(record->getWString(DEVICE_DESCRIPTOR_FORMAT));
    // Relies on the F token stored just before; tested any earlier, a fresh descriptor would
    // always be taken for the rating form.
    if (isModelNameForm()) {
        m_driveInfo[M] = WStringToString(record->getWString(DEVICE_MODEL_NAME));
        return;
    }
    m_voltage = WStringToString(voltageTextFromCode(static_cast<int>(record->getUnsigned32(DEVICE_VOLTAGE))));
    m_power = WStringToString(record->getWString(DEVICE_POWER));
    m_phase = WStringToString(record->getWString(DEVICE_PHASE));
    m_driveInfo[W] = m_power;
    m_driveInfo[V] = m_voltage;
    m_driveInfo[P] = m_phase;
    m_driveInfo[DV] = lookupDriveVoltage(m_series, m_version, m_voltage, m_phase);
    // Records below revision 83 have no option fields, so each option becomes "1" there instead of
    // being read.
    for (std::size_t i = 0; i < 4; ++i) {
        m_driveInfo[Options[i]] =
            revision >= 83 ? std::to_string(record->getSigned32(OptionTags[i])) : std::string(DefaultOption);
    }
}

// The five texts have no tags, so their order is the format and setState must read them in the
// same order. From revision 45 on, a "DIS" block with all tokens follows.
void CXMLPersonaDescriptor::getState(CState& state, std::locale /*locale*/, int revision,
                                     const CParameter* /*parameter*/) const {
    state.writeString(m_series);
    state.writeString(withFirstLetter(m_power, 'k', 'K'));
    state.writeString(m_voltage);
    state.writeString(m_version);
    state.writeString(m_phase);
    if (revision >= 45) {
        SDriveInfo info;
        info.setDriveInfoVector(m_driveInfo);
        CStateBlock block;
        block.add("DIS", info.setDriveInfoString());
        block.write(state);
    }
}

void CXMLPersonaDescriptor::setState(CState& state, std::locale /*locale*/, int revision, CParameter* /*parameter*/) {
    state.readString(m_series);
    state.readString(m_power);
    state.readString(m_voltage);
    state.readString(m_version);
    state.readString(m_phase);
    // Cleared so that an empty vector further down means that no tokens came with the state,
    // either because the revision is below 45 or because the block has no "DIS" entry.
    m_driveInfo.clear();
    if (revision >= 45) {
        CStateBlock block;
        block.read(state);
        std::string text;
        if (block.find("DIS", text)) {
            SDriveInfo info;
            info.setDriveInfoString(text);
            m_driveInfo = info.getVector();
            // The options in the stored text are not taken over; all four are set to "1" after
            // reading.
            for (Token option : Options) {
                m_driveInfo[option] = DefaultOption;
            }
        }
    }
    // Rebuilds the tokens from the five texts. F stays empty, which makes this the rating form,
    // and the base drive is fixed to "KX-064" without a lookup.
    if (m_driveInfo.empty()) {
        m_driveInfo.assign(TokenCount, std::string());
        m_driveInfo[D] = m_series;
        m_driveInfo[R] = m_version;
        m_driveInfo[W] = m_power;
        m_driveInfo[V] = m_voltage;
        m_driveInfo[P] = m_phase;
        m_driveInfo[B] = "KX-064";
        for (Token option : Options) {
            m_driveInfo[option] = DefaultOption;
        }
    }
}

const KnownXmlDrives& knownXmlDrives() { return filledKnownList(); }

void loadKnownXmlDrives() {
    KnownList& list = knownList();
    // Resets the flag when the function is left by any path, including an exception; a flag left
    // set would keep an empty list from ever being loaded again.
    struct Filling {
        bool& flag;
        explicit Filling(bool& f) : flag(f) { flag = true; }
        ~Filling() { flag = false; }
    } filling(list.filling);
    // The order matters: the set ignores a drive equivalent to one already present, so the first
    // server's entry wins, and lookups for the second server's drives already see those of the
    // first.
    for (bool (*listDrives)(std::vector<DriveListEntry>&) :
         {&listDrivesOfKx64ParameterDll, &listDrivesOfRtv600ParameterDll}) {
        std::vector<DriveListEntry> drives;
        try {
            listDrives(drives);
        } catch (...) {
            // The drives listed before the failure still count.
            KV_LOG(KV::Log::INF) << "...";
        }
        for (const auto& drive : drives) {
            // Caught per drive, so that one entry that cannot be turned into a descriptor does not
            // cost the rest of the list.
            try {
                list.drives.insert(CXMLPersonaDescriptor(drive.second));
            } catch (...) {
                KV_LOG(KV::Log::INF) << "...";
            }
        }
    }
}

void resetKnownXmlDrivesForTests() { knownList() = KnownList(); }

std::string lookupBaseDrive(const std::string& series, const std::string& version) {
    // Compares four characters with the point included: "4.200" and "4.205" both give "4.20" and
    // match, while "4.210" gives "4.21" and does not. A shorter version is compared whole.
    const std::string wanted = version.substr(0, 4);
    for (const auto& drive : filledKnownList()) {
        const auto info = drive.getDriveInfo();
        if (info[CXMLPersonaDescriptor::D] == series && info[CXMLPersonaDescriptor::R].substr(0, 4) == wanted) {
            return info[CXMLPersonaDescriptor::B];
        }
    }
    return series;
}

std::string lookupDriveVoltage(const std::string& series, const std::string& version, const std::string& voltage,
                               const std::string& phase) {
    for (const auto& drive : filledKnownList()) {
        const auto info = drive.getDriveInfo();
        if (info[CXMLPersonaDescriptor::D] == series && info[CXMLPersonaDescriptor::R] == version &&
            info[CXMLPersonaDescriptor::V] == voltage && info[CXMLPersonaDescriptor::P] == phase) {
            return info[CXMLPersonaDescriptor::DV];
        }
    }
    return voltage;
}

// The pointer refers to an element inside the set. Later insertions leave it valid, but resetting
// the list does not.
const CXMLPersonaDescriptor* findKnownXmlDrive(const CXMLPersonaDescriptor& descriptor) {
    const auto& drives = knownList().drives;
    const auto found = drives.find(descriptor);
    return found == drives.end() ? nullptr : &*found;
}
