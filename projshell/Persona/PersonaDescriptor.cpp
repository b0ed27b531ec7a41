/*
 * Rebuilds the descriptor of a drive from its stored record and looks after the option list that
 * its kinds share. createDescriptor() checks the record, then lets its family number choose the
 * class that reads the rest. Options are looked up by location, and setOption() keeps a location
 * from appearing twice, while deserializeOptions() just adds what the array holds. The two voltage
 * functions search one table in opposite directions.
 */
#include "projshell/Persona/PersonaDescriptor.h"

#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "common/ProjectFile.h"
#include "common/ProjectFileTags.h"
#include "parameters/DriveRatings.h"
#include "projshell/Persona/OrrinDialogPersonaDescriptor.h"
#include "projshell/Persona/WellspringPersonaDescriptor.h"
#include "projshell/Persona/XMLPersonaDescriptor.h"

using namespace projectfile;

PersonaDescriptorPtr IPersonaDescriptor::createDescriptor(const Reader& reader, tlv::RecordConstPtr record) {
    if (!record || record->tag() != DEVICE_DESCRIPTION_RECORD) {
        reader.log(NoDevice, Event::InvalidDeviceRecord, Level::Error);
        throw std::runtime_error("Invalid record at IPersonaDescriptor::createDescriptor( tlv::RecordConstPtr )");
    }
    const int revision = static_cast<int>(reader.getRevision());
    // Families 1 and 2 also get the file revision for reading their record, while family 3 is
    // built from the record alone.
    switch (record->getUnsigned32(DEVICE_FAMILY)) {
    case 1:
        return std::make_shared<CWellspringPersonaDescriptor>(revision, record);
    case 2:
        return std::make_shared<CXMLPersonaDescriptor>(revision, record);
    case 3:
        return std::make_shared<COrrinDialogPersonaDescriptor>(record);
    default:
        reader.log(NoDevice, Event::UnknownDeviceFamily, Level::Error);
        throw std::runtime_error("Invalid device family at IPersonaDescriptor::createDescriptor( tlv::RecordPtr )");
    }
}

const CDriveOption& IPersonaDescriptor::getOption(OptionLocation location) const {
    for (const auto& option : m_options) {
        if (option.getLocation() == location) {
            return option;
        }
    }
    throw std::range_error("Option not found at IPersonaDescriptor::getOption( OptionLocation optionLocation ) ");
}

bool IPersonaDescriptor::hasOption5() const {
    for (const auto& option : m_options) {
        if (option.getLocation() == 5) {
            return true;
        }
    }
    return false;
}

void IPersonaDescriptor::setOption(const CDriveOption& option) {
    // Erasing invalidates the iterator, so the loop must stop right there. With options at
    // locations 2, 5 and 7, setting a new 5 leaves the order 2, 7, 5.
    for (auto it = m_options.begin(); it != m_options.end(); ++it) {
        if (it->getLocation() == option.getLocation()) {
            m_options.erase(it);
            break;
        }
    }
    m_options.push_back(option);
}

tlv::ArrayPtr IPersonaDescriptor::serializeOptions() const {
    auto array = std::make_shared<tlv::Array>(OPTION_ARRAY);
    for (const auto& option : m_options) {
        array->push_back(option.serialize());
    }
    return array;
}

void IPersonaDescriptor::deserializeOptions(tlv::ArrayConstPtr optionArray) {
    if (!optionArray || optionArray->tag() != OPTION_ARRAY) {
        throw std::runtime_error(
            "Invalid array at IPersonaDescriptor::deserializeOptions( tlv::ArrayConstPtr optionArray )");
    }
    // Each option is built with the descriptor's series, so the series must be set before the
    // options are read. A second call would add the options again, and getOption() would still
    // return the earlier ones.
    for (std::uint32_t i = 0; i < optionArray->size(); ++i) {
        m_options.emplace_back(getSeries(), optionArray->getRecord(i));
    }
}

const std::wstring& voltageTextFromCode(int code) {
    for (const auto& [entryCode, text] : voltageNames()) {
        if (entryCode == code) {
            return text;
        }
    }
    throw std::runtime_error("Invalid voltage");
}

int voltageCodeFromText(const std::wstring& text) {
    // The text must equal a table entry exactly, including case and spaces.
    for (const auto& [code, entryText] : voltageNames()) {
        if (entryText == text) {
            return code;
        }
    }
    throw std::runtime_error("Invalid voltage");
}
