/*
 * Keeps the texts of a legacy drive's descriptor as handles into process-wide tables and carries
 * them to and from two stored forms. Each text setter interns its text and keeps the handle, and
 * the matching getter looks the text up again, so both must name the same table. The project
 * record (serialize, deserialize) passes series and voltage through conversions and stores options
 * by slot, while the state stream (getState, setState) holds the texts in a fixed order. Both ways
 * of reading end in the setters.
 */
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"

#include <stdexcept>
#include <vector>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "parameters/DriveRatings.h"

using namespace projectfile;

namespace {

// Handles are positions; an entry never changes once added.
class TextTable {
public:

    // Returns the handle of the text, adding it only when no entry equals it, so within one table
    // equal texts have equal handles. The search is linear and starts at the newest entry; as
    // entries are unique, the direction does not change the result.
    unsigned intern(const std::string& text) {
        // The decrement sits in the condition because an unsigned index cannot go below zero: with
        // three entries the body sees 2, 1, 0, and an empty table skips the loop.
        for (std::size_t i = m_texts.size(); i-- > 0;) {
            if (m_texts[i] == text) {
                return static_cast<unsigned>(i);
            }
        }
        m_texts.push_back(text);
        return static_cast<unsigned>(m_texts.size() - 1);
    }

    // at() throws std::out_of_range for a handle the table does not hold. The reference holds
    // until a new text makes the vector grow, so copy the text if another may be interned
    // meanwhile.
    const std::string& text(unsigned handle) const { return m_texts.at(handle); }

private:
    std::vector<std::string> m_texts;
};

// The version table serves three fields: the software version and the versions of both options.
struct TextTables {
    TextTable series;
    TextTable driveType;
    TextTable voltage;
    TextTable version;
    TextTable communicationOption;
    TextTable applicationOption;
};

// Built on first use, so a descriptor constructed during the static initialization of another
// source file finds the tables ready.
TextTables& tables() {
    static TextTables instance;
    return instance;
}

}  // namespace

COrrinDialogPersonaDescriptor::COrrinDialogPersonaDescriptor() {
    // Every handle names an entry: a new descriptor refers to the empty text.
    setSeries({});
    setDriveType({});
    setVoltage({});
    setVersion({});
    setCommunicationOption({});
    setCommunicationOptionVersion({});
    setApplicationOption({});
    setApplicationOptionVersion({});
}

// Delegating to the default constructor first gives every handle an entry, so options absent from
// the record read as empty.
COrrinDialogPersonaDescriptor::COrrinDialogPersonaDescriptor(tlv::RecordConstPtr record)
    : COrrinDialogPersonaDescriptor() {
    deserialize(record);
}

// Replaces the tables as a whole: a handle from before then either makes at() throw or names
// whatever text has since taken its position.
void COrrinDialogPersonaDescriptor::resetTextTablesForTests() { tables() = TextTables(); }

void COrrinDialogPersonaDescriptor::setSeries(std::string text) { m_series = tables().series.intern(text); }
void COrrinDialogPersonaDescriptor::setDriveType(std::string text) { m_driveType = tables().driveType.intern(text); }
void COrrinDialogPersonaDescriptor::setVoltage(std::string text) { m_voltage = tables().voltage.intern(text); }
void COrrinDialogPersonaDescriptor::setVersion(std::string text) { m_version = tables().version.intern(text); }

void COrrinDialogPersonaDescriptor::setCommunicationOption(std::string text) {
    // The test for empty comes first because front() on an empty string is undefined. The blank
    // goes before interning, so " AB" and "AB" get the same handle.
    if (!text.empty() && text.front() == ' ') {
        text.erase(0, 1);
    }
    m_communicationOption = tables().communicationOption.intern(text);
}

void COrrinDialogPersonaDescriptor::setCommunicationOptionVersion(std::string text) {
    m_communicationOptionVersion = tables().version.intern(text);
}

void COrrinDialogPersonaDescriptor::setApplicationOption(std::string text) {
    m_applicationOption = tables().applicationOption.intern(text);
}

void COrrinDialogPersonaDescriptor::setApplicationOptionVersion(std::string text) {
    m_applicationOptionVersion = tables().version.intern(text);
}

const std::string& COrrinDialogPersonaDescriptor::getSeries() const { return tables().series.text(m_series); }
const std::string& COrrinDialogPersonaDescriptor::getVersion() const { return tables().version.text(m_version); }
const std::string& COrrinDialogPersonaDescriptor::getDriveType() const {
    return tables().driveType.text(m_driveType);
}
const std::string& COrrinDialogPersonaDescriptor::getVoltage() const { return tables().voltage.text(m_voltage); }
const std::string& COrrinDialogPersonaDescriptor::getCommunicationOption() const {
    return tables().communicationOption.text(m_communicationOption);
}
const std::string& COrrinDialogPersonaDescriptor::getCommunicationOptionVersion() const {
    return tables().version.text(m_communicationOptionVersion);
}
const std::string& COrrinDialogPersonaDescriptor::getApplicationOption() const {
    return tables().applicationOption.text(m_applicationOption);
}
const std::string& COrrinDialogPersonaDescriptor::getApplicationOptionVersion() const {
    return tables().version.text(m_applicationOptionVersion);
}

// Builds the record that deserialize reads back. The voltage goes in as a numeric code and the
// series as legacyDriveTypeName gives it for this version, so neither is a plain copy of the
// stored text.
tlv::RecordPtr COrrinDialogPersonaDescriptor::serialize(int revision) const {
    auto record = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
    record->setUnsigned32(DEVICE_FAMILY, static_cast<std::uint32_t>(getDeviceFamily()));
    record->setWString(DEVICE_SERIES, StringToWString(legacyDriveTypeName(getSeries(), getVersion())));
    record->setWString(DEVICE_SW_VERSION, StringToWString(getVersion()));
    record->setUnsigned32(DEVICE_VOLTAGE, static_cast<std::uint32_t>(voltageCodeFromText(StringToWString(getVoltage()))));
    record->setWString(DEVICE_TYPE, StringToWString(getDriveType()));
    // Revisions up to 80 get this field, set to 0; from 81 on it is left out. deserialize does not
    // read it.
    if (revision <= 80) {
        record->setUnsigned32(DEVICE_REGIONAL_SETTINGS, 0);
    }
    auto options = std::make_shared<tlv::Array>(OPTION_ARRAY);
    const auto addOption = [&](const std::string& name, std::uint32_t slot, const std::string& version) {
        auto option = std::make_shared<tlv::Record>(OPTION_RECORD);
        option->setWString(OPTION_NAME, StringToWString(name));
        option->setUnsigned32(OPTION_SLOT, slot);
        option->setWString(OPTION_SW_VERSION, StringToWString(version));
        options->push_back(option);
    };
    // An empty name means there is no such option, and its version is then not written either. The
    // order within the array does not matter to deserialize, which goes by slot.
    if (!getCommunicationOption().empty()) {
        addOption(getCommunicationOption(), 2, getCommunicationOptionVersion());
    }
    if (!getApplicationOption().empty()) {
        addOption(getApplicationOption(), 1, getApplicationOptionVersion());
    }
    // With neither option the array is left out altogether, which is why deserialize asks contains
    // first.
    if (options->size() > 0) {
        record->setArray(options);
    }
    return record;
}

// A null or wrongly tagged record throws before any field changes. Options that the record does
// not name keep the texts they had.
void COrrinDialogPersonaDescriptor::deserialize(tlv::RecordConstPtr record) {
    if (!record || record->tag() != DEVICE_DESCRIPTION_RECORD) {
        throw std::runtime_error(
            "Invalid record type at COrrinDialogPersonaDescriptor::deserialize( tlv::RecordConstPtr "
            "descriptionRecord )");
    }
    // The version is read ahead of setSeries because legacyDriveTypeName needs it together with
    // the series.
    const std::string version = WStringToString(record->getWString(DEVICE_SW_VERSION));
    const std::string series = WStringToString(record->getWString(DEVICE_SERIES));
    setSeries(legacyDriveTypeName(series, version));
    setVersion(version);
    setVoltage(WStringToString(voltageTextFromCode(static_cast<int>(record->getUnsigned32(DEVICE_VOLTAGE)))));
    setDriveType(WStringToString(record->getWString(DEVICE_TYPE)));
    if (record->contains(OPTION_ARRAY)) {
        const auto options = record->getSubArray(OPTION_ARRAY);
        // Slots other than 1 and 2 are passed over; if a slot occurs twice, the later entry wins.
        for (std::uint32_t i = 0; i < options->size(); ++i) {
            const auto option = options->getRecord(i);
            const auto slot = option->getUnsigned32(OPTION_SLOT);
            if (slot == 1) {
                setApplicationOption(WStringToString(option->getWString(OPTION_NAME)));
                setApplicationOptionVersion(WStringToString(option->getWString(OPTION_SW_VERSION)));
            } else if (slot == 2) {
                setCommunicationOption(WStringToString(option->getWString(OPTION_NAME)));
                setCommunicationOptionVersion(WStringToString(option->getWString(OPTION_SW_VERSION)));
            }
        }
    }
}

// Writes the flag, a constant 0 and eight texts. setState reads them by position, so a change of
// order or number must be made in both.
void COrrinDialogPersonaDescriptor::getState(CState& state, std::locale locale, int /*revision*/,
                                             const CParameter* /*parameter*/) const {
    state.imbue(locale);
    state << (m_descriptorFlag ? 1 : 0) << '\t' << 0 << '\t';
    for (const std::string* text : {&getSeries(), &getDriveType(), &getVoltage(), &getVersion(),
                                    &getCommunicationOption(), &getCommunicationOptionVersion(),
                                    &getApplicationOption(), &getApplicationOptionVersion()}) {
        state.writeString(*text);
    }
}

void COrrinDialogPersonaDescriptor::setState(CState& state, std::locale locale, int /*revision*/,
                                             CParameter* /*parameter*/) {
    state.imbue(locale);
    int flag = 0;
    int dropped = 0;
    // The second number is read only to get past the 0 that getState writes.
    state >> flag >> dropped;
    m_descriptorFlag = flag != 0;
    std::string texts[8];
    for (auto& text : texts) {
        state.readString(text);
    }
    // The series is taken as written, without the legacyDriveTypeName step that deserialize
    // applies.
    setSeries(texts[0]);
    setDriveType(texts[1]);
    setVoltage(texts[2]);
    setVersion(texts[3]);
    setCommunicationOption(texts[4]);
    setCommunicationOptionVersion(texts[5]);
    setApplicationOption(texts[6]);
    setApplicationOptionVersion(texts[7]);
}
