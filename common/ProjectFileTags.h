#pragma once

#include <exception>
#include <string>
#include <vector>

#include "TLV/TLV_Tag.h"

// The vocabulary of project files: every element a project file holds carries
// one of these tags, and no other tag is ever written.
//
// The list below is the only place a tag is spelled out. Each entry is
// X(name, element kind, id), in the order of the name table (ascending id; of
// two tags sharing an id, the one listed first comes first). The constants and
// the name table are both expanded from it, so they cannot drift apart.
#define KV_PROJECT_FILE_TAGS(X) \
    X(PROJECT_DOCUMENT, Document, 0x01) \
    X(PROJECT_REVISION, Unsigned32, 0x02) \
    X(PROJECT_PASSWORD, WString, 0x03) \
    X(UI_SETTINGS_RECORD, Record, 0x04) \
    X(SPLITTER_POSITION, Signed32, 0x05) \
    X(APP_OPTIONS_RECORD, Record, 0x06) \
    X(MOTIQ_ASK_READ, Unsigned32, 0x07) \
    X(MOTIQ_ASK_WRITE, Unsigned32, 0x08) \
    X(MOTIQ_HAS_INCLUDED_PROGRAMS, Unsigned32, 0x09) \
    X(MOTIQ_RESET_CARD, Unsigned32, 0x0a) \
    X(MOTIQ_WRITE_SOURCE, Unsigned32, 0x0b) \
    X(READ_FACTORY_SETUP, Unsigned32, 0x0c) \
    X(IGNORE_ALL_ERRORS_FOR_READ, Unsigned32, 0x0d) \
    X(IGNORE_MAJOR_VERSION_ERRORS_FOR_READ, Unsigned32, 0x0e) \
    X(WRITE_OPTION, Unsigned32, 0x0f) \
    X(IGNORE_ALL_ERRORS_FOR_WRITE, Unsigned32, 0x10) \
    X(IGNORE_MAJOR_VERSION_ERRORS_FOR_WRITE, Unsigned32, 0x11) \
    X(READ_ALL_SETUPS, Unsigned32, 0x12) \
    X(WRITE_ALL_SETUPS, Unsigned32, 0x13) \
    X(DEVICE_SUPPORT_ARRAY, Array, 0x14) \
    X(DEVICE_SUPPORT_RECORD, Record, 0x15) \
    X(FILE_ARRAY, Array, 0x16) \
    X(FILE_RECORD, Record, 0x17) \
    X(FILE_TYPE, Unsigned32, 0x18) \
    X(FILE_NAME, WString, 0x19) \
    X(FILE_FLAGS, Unsigned32, 0x1a) \
    X(FILE_DATA, Binary, 0x1b) \
    X(USER_FILE_ARRAY, Array, 0x1c) \
    X(DEVICE_ARRAY, Array, 0x1d) \
    X(DEVICE_RECORD, Record, 0x1e) \
    X(DEVICE_DESCRIPTION_RECORD, Record, 0x1f) \
    X(DEVICE_FAMILY, Unsigned32, 0x20) \
    X(DEVICE_SERIES, WString, 0x21) \
    X(DEVICE_SW_VERSION, WString, 0x22) \
    X(DEVICE_VOLTAGE, Unsigned32, 0x23) \
    X(DEVICE_POWER, WString, 0x24) \
    X(DEVICE_TYPE, WString, 0x25) \
    X(OPTION_ARRAY, Array, 0x26) \
    X(OPTION_RECORD, Record, 0x27) \
    X(OPTION_SLOT, Unsigned32, 0x28) \
    X(OPTION_NAME, WString, 0x29) \
    X(OPTION_SW_VERSION, WString, 0x2a) \
    X(OPTION_HW_VERSION, WString, 0x2b) \
    X(PARAMETER_ARRAY, Array, 0x2c) \
    X(PARAMETER_RECORD, Record, 0x2d) \
    X(PARAMETER_DATA_TYPE, Unsigned32, 0x2e) \
    X(PARAMETER_ID_RECORD, Record, 0x2e) \
    X(PARAMETER_NUMBER, Signed32, 0x2f) \
    X(PARAMETER_INDEX, Signed32, 0x30) \
    X(SETUP_ARRAY, Array, 0x31) \
    X(SETUP_RECORD, Record, 0x32) \
    X(SETUP_NUMBER, Signed32, 0x33) \
    X(PARAMETER_VALUE_RECORD, Record, 0x34) \
    X(PARAMETER_SIGNED32_VALUE, Signed32, 0x35) \
    X(PARAMETER_UNSIGNED32_VALUE, Unsigned32, 0x36) \
    X(PARAMETER_ARRAY_VALUE, Array, 0x37) \
    X(PARAMETER_WSTRING_VALUE, WString, 0x38) \
    X(PARAMETER_DOUBLE_VALUE, Double, 0x39) \
    X(FOLDER_TREE_RECORD, Record, 0x3a) \
    X(FOLDER_ARRAY, Array, 0x3b) \
    X(FOLDER_RECORD, Record, 0x3c) \
    X(FOLDER_TYPE, Unsigned32, 0x3d) \
    X(FOLDER_NAME, WString, 0x3e) \
    X(FOLDER_PATH, WString, 0x3f) \
    X(FOLDER_PASSWORD, Signed32, 0x40) \
    X(FOLDER_EXPANDED, Unsigned32, 0x41) \
    X(FOLDER_DATA_RECORD, Record, 0x42) \
    X(FILE_LINK_ARRAY, Array, 0x43) \
    X(FILE_LINK_RECORD, Record, 0x44) \
    X(FILE_LINK, WString, 0x44) \
    X(INSTANCE_ID, Unsigned32, 0x45) \
    X(DEVICE_HISTORY_RECORD, Record, 0x46) \
    X(ALARM_UPDATE_TIME, Unsigned32, 0x47) \
    X(CHANNEL_RECORD, Record, 0x48) \
    X(CHANNEL_ID, Signed32, 0x49) \
    X(CHANNEL_DATA_RECORD, Record, 0x4a) \
    X(CHANNEL_NAME, WString, 0x4b) \
    X(CHANNEL_ALIAS, WString, 0x4c) \
    X(CHANNEL_COLOR, Unsigned32, 0x4d) \
    X(CHANNEL_POSITION_Y, Signed32, 0x4e) \
    X(CHANNEL_MARKERS_VISIBLE, Unsigned32, 0x4f) \
    X(CHANNEL_TRIGGER_ENABLED, Unsigned32, 0x50) \
    X(CHANNEL_UNIT_PER_DIVISION, Double, 0x51) \
    X(CHANNEL_CURRENT_VALUE, Double, 0x52) \
    X(RINGBUFFER_CHANNEL_INDEX, Unsigned32, 0x53) \
    X(CHANNEL_TIME_RECORD, Record, 0x54) \
    X(YEAR, Unsigned16, 0x55) \
    X(MONTH, Unsigned16, 0x56) \
    X(DAY, Unsigned16, 0x57) \
    X(HOUR, Unsigned16, 0x58) \
    X(MINUTE, Unsigned16, 0x59) \
    X(SECOND, Unsigned16, 0x5a) \
    X(MILLISECOND, Unsigned16, 0x5b) \
    X(DATA_POINT_ARRAY, Array, 0x5c) \
    X(DATA_POINT_RECORD, Record, 0x5d) \
    X(POINT_VALUE, Double, 0x5e) \
    X(COLUMN_ARRAY, Array, 0x5f) \
    X(COLUMN_RECORD, Record, 0x60) \
    X(COLUMN_VISIBLE, Unsigned32, 0x61) \
    X(COLUMN_NAME, WString, 0x62) \
    X(COLUMN_INTERNATIONAL_NAME, WString, 0x63) \
    X(COLUMN_WIDTH, Signed32, 0x64) \
    X(MOTIQ_PROGRAM_LINK_ARRAY, Array, 0x65) \
    X(MOTIQ_PROGRAM_LINK_RECORD, Record, 0x66) \
    X(AUTO_START, Unsigned32, 0x67) \
    X(PROGRAM_NUMBER, Signed32, 0x68) \
    X(PROGRAM_NAME, WString, 0x69) \
    X(SENSORLESS_DATA, Binary, 0x6a) \
    X(LAST_CHANNEL_ID, Unsigned32, 0x6b) \
    X(SECONDS_PER_DIV, Double, 0x6c) \
    X(POLLING_RATE, Unsigned32, 0x6d) \
    X(TRIGGER_POSITION, Unsigned32, 0x6e) \
    X(SPECIFIC_POLLING_RATE_ENABLED, Unsigned32, 0x6f) \
    X(TIME_FORMAT_SPECIFIER, Signed32, 0x70) \
    X(TIME_FORMAT, WString, 0x71) \
    X(CURSOR_STYLE, Signed32, 0x72) \
    X(POINTER_1_POSITION, Double, 0x73) \
    X(POINTER_2_POSITION, Double, 0x74) \
    X(CURSOR_COLOR, Unsigned32, 0x75) \
    X(TRIGGER_FIRED_TIME, Double, 0x76) \
    X(CHANNEL_ARRAY, Array, 0x77) \
    X(SCOPE_MACHINE_RECORD, Record, 0x78) \
    X(TRIGGER_TYPE, Unsigned32, 0x79) \
    X(TRIGGER_MODE, Unsigned32, 0x7a) \
    X(TRIGGER_STATE, Unsigned32, 0x7b) \
    X(TRIGGER_LEVEL, Double, 0x7c) \
    X(RINGBUFFER_DRIVE_ALIAS, WString, 0x7d) \
    X(USE_RING_BUFFER_TRIGGER, Unsigned32, 0x7e) \
    X(RINGBUFFER_PARAMETER_ARRAY, Array, 0x7f) \
    X(RINGBUFFER_PARAMETER_RECORD, Record, 0x80) \
    X(RINGBUFFER_PARAMETER_SETTING, Signed32, 0x81) \
    X(CHANNEL_TYPE_MODE, Unsigned32, 0x82) \
    X(FULL_PARAMETER_NUMBER, Signed32, 0x83) \
    X(ALL_PARAMETERS_GROUP, Unsigned32, 0x84) \
    X(PARAMETER_FILTER, Unsigned32, 0x85) \
    X(PARAMETER_ID_ARRAY, Array, 0x86) \
    X(GROUP_FILTER_ARRAY, Array, 0x87) \
    X(GROUP_FILTER_RECORD, Record, 0x88) \
    X(GROUP_NUMBER, Signed32, 0x89) \
    X(GROUP_VISIBLE, Unsigned32, 0x8a) \
    X(DEVICE_ADDRESS, WString, 0x8b) \
    X(DEVICE_BUS_NAME, WString, 0x8c) \
    X(FOLDER_PASSWORD_RECORD, Record, 0x8d) \
    X(ALL_PARAMETERS_PASSWORD, WString, 0x8e) \
    X(DEVICE_SERIAL_CODE, WString, 0x8f) \
    X(ATTACHED_GROUP_ID, Signed32, 0x90) \
    X(DEVICE_BASE_SERIES, WString, 0x91) \
    X(DEVICE_REGIONAL_SETTINGS, Unsigned32, 0x91) \
    X(BASE_SW_VERSION, WString, 0x92) \
    X(DEVICE_LANGUAGE_SERIES, WString, 0x93) \
    X(DEVICE_DESCRIPTOR_FORMAT, WString, 0x94) \
    X(DEVICE_MODEL_NAME, WString, 0x95) \
    X(DEVICE_PHASE, WString, 0x96) \
    X(ALARMS_RECORD, Record, 0x97) \
    X(FAULTS_ARRAY, Array, 0x98) \
    X(FAULT_RECORD, Record, 0x99) \
    X(FAULT_TEXT, WString, 0x9a) \
    X(ALARMS_ARRAY, Array, 0x9b) \
    X(ALARM_RECORD, Record, 0x9c) \
    X(ALARM_TEXT, WString, 0x9d) \
    X(WARNINGS_ARRAY, Array, 0x9e) \
    X(WARNING_TEXT, WString, 0x9f) \
    X(WARNING_RECORD, Record, 0xa0) \
    X(PARAMETER_NAME, WString, 0xa1) \
    X(SCOPE_NOTE, WString, 0xa2) \
    X(DEVICE_COMMENT, WString, 0xa3) \
    X(DEVICE_HISTORY, Array, 0xa4) \
    X(DEVICE_HISTORY_DATETIME, WString, 0xa6) \
    X(DEVICE_HISTORY_EVENTTYPE, Unsigned32, 0xa7) \
    X(SCOPE_MAXIMUM_NUMBER_OF_SAMPLES, Unsigned32, 0xa8) \
    X(SOP_CUSTOMIZATION_DATA, Binary, 0xa9) \
    X(DETAILED_ALARM_RECORD, Record, 0xaa) \
    X(TIME_READ_RECORD, Record, 0xab) \
    X(ALARM_CODE, Unsigned32, 0xac) \
    X(ALARM_DESCRIPTION, WString, 0xad) \
    X(DETAILED_WARNING_RECORD, Record, 0xae) \
    X(WARNING_CODE, Unsigned32, 0xaf) \
    X(WARNING_DESCRIPTION, WString, 0xb0) \
    X(DETAILED_FAULT_RECORD, Record, 0xb1) \
    X(FAULT_PARAMETERS, Array, 0xb2) \
    X(FAULT_PROPERTIES, Array, 0xb3) \
    X(FAULT_DESCRIPTION, WString, 0xb4) \
    X(SPECIAL_DEFAULT_ARRAY, Array, 0xb5) \
    X(SPECIAL_DEFAULT_RECORD, Record, 0xb6) \
    X(SPECIAL_DEFAULT_FLAG, Unsigned32, 0xb7) \
    X(CHANNEL_INTERPOLATION_STYLE, Unsigned32, 0xb8) \
    X(ALARM_WARNING_CODE, Signed32, 0xb9) \
    X(DETAILED_ALARM_WARNING_RECORD, Record, 0xba) \
    X(ALARM_WARNING_DESCRIPTION, WString, 0xbb) \
    X(SCOPE_CHANNEL_DATA, Binary, 0xbc) \
    X(CONNECTED_DRIVE_SERIES, WString, 0xbd) \
    X(CONNECTED_DRIVE_TYPE, WString, 0xbe) \
    X(CONNECTED_DEVICE_TYPE, WString, 0xbf) \
    X(CONNECTED_BASIC_SW_VERSION, WString, 0xc0) \
    X(CONNECTED_TYPE_CODE, WString, 0xc1) \
    X(CONNECTED_OPTION_A, WString, 0xc2) \
    X(CONNECTED_OPTION_B, WString, 0xc3) \
    X(CONNECTED_OPTION_C0, WString, 0xc4) \
    X(CONNECTED_OPTION_C1, WString, 0xc5) \
    X(CONNECTED_COMM_OPTION, WString, 0xc6) \
    X(CONNECTED_COMM_OPTION_VERSION, WString, 0xc7) \
    X(CONNECTED_APP_OPTION, WString, 0xc8) \
    X(CONNECTED_APP_OPTION_VERSION, WString, 0xc9) \
    X(CONNECTED_DRIVE_POWER_TYPE_CODE, WString, 0xca) \
    X(IGNORE_LEVEL_FOR_READ, Unsigned32, 0xcb) \
    X(IGNORE_LEVEL_FOR_WRITE, Unsigned32, 0xcc) \
    X(OPTION_UID, Unsigned32, 0xcd) \
    X(XML_DRIVE_OPT1, Signed32, 0xce) \
    X(XML_DRIVE_OPT2, Signed32, 0xcf) \
    X(XML_DRIVE_OPT3, Signed32, 0xd0) \
    X(XML_DRIVE_OPT4, Signed32, 0xd1) \
    X(DEVICE_ACTIVE_FRONT_END_FLAG, Unsigned32, 0xd2) \
    X(SCOPE_FOLDER_PERSISTENT_STORAGE_ENABLED, Unsigned16, 0xd3) \
    X(PUD_FILE_NAME, WString, 0xd4)

namespace projectfile {

// One constant per tag. constexpr, so the constants are usable from the static
// initialisers of any translation unit, whatever the link order.
#define KV_DEFINE_TAG(name, kind, id) inline constexpr tlv::Tag name{tlv::type::kind, id};
KV_PROJECT_FILE_TAGS(KV_DEFINE_TAG)
#undef KV_DEFINE_TAG

// The tag's name, or null when the vocabulary has no such tag. The text lives
// as long as the process.
const char* getTagName(tlv::Tag tag) noexcept;

// Replaces the content of the vector with every tag of the vocabulary, in the
// order of the name table.
void getAllTags(std::vector<tlv::Tag>& tags);

// The element as a user reads its name: "folder expanded" for
// FOLDER_EXPANDED; one the vocabulary lacks by its number.
std::string tagInWords(tlv::Tag tag);

// Why a project file or a part of it did not read, for a user: an element
// that is missing or whose text is too long named in words, else the error's
// own text; without terminal controls.
std::string readErrorInWords(const std::exception& error);

}  // namespace projectfile
