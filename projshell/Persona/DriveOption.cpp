/*
 * Turns one drive option into a project-file record and back. The constructors that take a name
 * pass it through a normalising step, while the record constructor hands over to deserialize,
 * which takes the stored name as it is. serialize writes the four fields that deserialize reads;
 * the database is not among them and is looked up again from the series and the software version.
 */
#include "projshell/Persona/DriveOption.h"

#include <cstdlib>
#include <stdexcept>

#include "TLV/TLV_Record.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "platform/CaseFold.h"
#include "projshell/Persona/OptionCombinationLoader.h"

namespace {

std::string normalisedOptionName(const std::string& name) {
    // The comparison minds case: "None" stops here unchanged, while "NONE" falls through to the
    // next test and becomes "No Option".
    if (name == "None") {
        return name;
    }
    if (name.empty() || name == "No Option" || name == "Not used" || name == "NONE" || name == "No option") {
        return "No Option";
    }
    return COptionCombinationLoader::getInstance().canonicalName(name);
}

}  // namespace

CDriveOption::CDriveOption(const std::string& name, OptionLocation location)
    : m_name(normalisedOptionName(name)), m_location(location) {}

CDriveOption::CDriveOption(const std::string& name, const std::string& hardwareVersion,
                           const std::string& softwareVersion, OptionLocation location)
    : m_name(normalisedOptionName(name)),
      m_softwareVersion(softwareVersion),
      m_hardwareVersion(hardwareVersion),
      m_location(location) {}

CDriveOption::CDriveOption(const std::string& series, tlv::RecordConstPtr record) { deserialize(series, record); }

void CDriveOption::deserialize(const std::string& series, tlv::RecordConstPtr record) {
    using namespace projectfile;
    // A null record and one with another tag are refused alike, before any member is changed.
    if (!record || record->tag() != OPTION_RECORD) {
        throw std::runtime_error("Invalid record type");
    }
    m_name = WStringToString(record->getWString(OPTION_NAME));
    m_location = static_cast<OptionLocation>(record->getUnsigned32(OPTION_SLOT));
    m_softwareVersion = WStringToString(record->getWString(OPTION_SW_VERSION));
    m_hardwareVersion = WStringToString(record->getWString(OPTION_HW_VERSION));
    // The text may stand anywhere in the name. atoi reads leading digits only, so a version "12.3"
    // is looked up as 12.
    if (m_name.find("PLX804") != std::string::npos && !m_softwareVersion.empty()) {
        // The database is found again from the series on every read; its
        // loading code is of no interest here.
        m_database = PLX804Database().getPlx804Database(series, std::atoi(m_softwareVersion.c_str())).second;
    }
}

tlv::RecordPtr CDriveOption::serialize() const {
    using namespace projectfile;
    auto record = std::make_shared<tlv::Record>(OPTION_RECORD);
    record->setWString(OPTION_NAME, StringToWString(m_name));
    // The cast here and the one in deserialize undo each other: a slot of -1 is stored as
    // 4294967295 and read back as -1.
    record->setUnsigned32(OPTION_SLOT, static_cast<std::uint32_t>(m_location));
    record->setWString(OPTION_SW_VERSION, StringToWString(m_softwareVersion));
    record->setWString(OPTION_HW_VERSION, StringToWString(m_hardwareVersion));
    return record;
}

bool optionTextEquals(const std::string& a, const std::string& b) { return platform::equalsIgnoringCase(a, b); }

bool optionTextDiffers(const std::string& a, const std::string& b) { return !optionTextEquals(a, b); }
