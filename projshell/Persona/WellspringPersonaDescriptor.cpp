/*
 * Moves a drive's descriptor between its text members and two stored layouts, a tagged record and
 * a sequential state stream, both of which vary with the project file revision. The members keep
 * the current notation; older notations are produced while writing and undone while reading. The
 * stream is read by position, so getState and setState must handle the same fields in the same
 * order under the same revision limits. Reading the stream ends by making the drive's database
 * known, from a short version text for old revisions or from a key block for newer ones.
 */
#include "projshell/Persona/WellspringPersonaDescriptor.h"

#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Record.h"
#include "common/ProgressReporting.h"
#include "common/ProjectFileTags.h"
#include "common/StringHelpers.h"
#include "parameters/DriveRatings.h"

using namespace projectfile;

namespace {

// The human-readable power of a power description, first "k" written "K",
// as older revisions store it.
std::string upperKiloPower(const std::string& powerDescription) {
    std::string text = powerToHumanReadable(powerFromDriveTypeString(powerDescription));
    const auto k = text.find('k');
    if (k != std::string::npos) {
        text[k] = 'K';
    }
    return text;
}

bool isOldVoltageRange(const std::string& range) {
    try {
        voltageFromRangeOld(range);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The old-table range of the voltage text, as revisions up to 46 store it.
std::string oldVoltageRange(const std::string& voltage) {
    if (isOldVoltageRange(voltage)) {
        return voltage;
    }
    // The type code links the two tables: the current range gives the code, and the code gives the
    // old range. A failure of either lookup ends in the same catch.
    try {
        return voltageFromTypeCodeOld(voltageFromRange(voltage).typeCode).range;
    } catch (const std::runtime_error&) {
        // The failed stage and the log entry go out before the throw, so the reason is reported
        // even if a caller drops the exception.
        converter::printStage(Stage::SavingFailed, 0);
        LogEntry entry;
        entry.event = Event::VoltageRangeNotSupported;
        entry.level = Level::Error;
        converter::printLog(entry);
        throw std::runtime_error("Voltage range not supported");
    }
}

constexpr OptionLocation FirstOptionLocation = 3;

// Revisions from 35 on store four options, locations 3 to 6, and older ones three. getState and
// setState both take their loop end from here, which keeps their field counts equal.
int lastOptionLocation(int revision) { return revision >= 35 ? 6 : 5; }

}  // namespace

CWellspringPersonaDescriptor::CWellspringPersonaDescriptor(int revision, tlv::RecordConstPtr record) {
    deserialize(revision, record);
}

CWellspringDriveSoftware CWellspringPersonaDescriptor::getDriveSoftware() const {
    return CWellspringDriveSoftware(CWellspringDriveSeries(m_series),
                                    CWellspringDriveVersion::fromString5CharNotation(m_version));
}

void CWellspringPersonaDescriptor::setMotionOptionSoftwareVersion(const std::string& version) {
    // This is a copy, so the changed option has to be handed back through setOption to take
    // effect.
    CDriveOption option = getOption(5);
    option.setSoftwareVersion(version);
    setOption(option);
}

tlv::RecordPtr CWellspringPersonaDescriptor::serialize(int revision) const {
    auto record = std::make_shared<tlv::Record>(DEVICE_DESCRIPTION_RECORD);
    record->setUnsigned32(DEVICE_FAMILY, static_cast<std::uint32_t>(getDeviceFamily()));
    record->setWString(DEVICE_SERIES, StringToWString(m_series));
    record->setWString(DEVICE_SW_VERSION, StringToWString(m_version));
    record->setUnsigned32(DEVICE_VOLTAGE, static_cast<std::uint32_t>(voltageCodeFromText(StringToWString(m_voltage))));
    // Revision 79 switches the record from the human-readable power to the type code. deserialize
    // chooses its parser by the same limit, so both must change together.
    const std::string power =
        revision >= 79 ? powerToTypeCode(powerFromDriveTypeString(m_power)) : upperKiloPower(m_power);
    record->setWString(DEVICE_POWER, StringToWString(power));
    if (!m_pudFileName.empty()) {
        record->setWString(PUD_FILE_NAME, StringToWString(m_pudFileName));
    }
    if (!getOptions().empty()) {
        record->setArray(serializeOptions());
    }
    return record;
}

void CWellspringPersonaDescriptor::deserialize(int revision, tlv::RecordConstPtr record) {
    if (!record || record->tag() != DEVICE_DESCRIPTION_RECORD) {
        throw std::runtime_error("invalid record type");
    }
    m_series = WStringToString(record->getWString(DEVICE_SERIES));
    m_version = WStringToString(record->getWString(DEVICE_SW_VERSION));
    m_voltage = WStringToString(voltageTextFromCode(static_cast<int>(record->getUnsigned32(DEVICE_VOLTAGE))));
    const std::string power = WStringToString(record->getWString(DEVICE_POWER));
    m_power = powerToDescription(revision < 79 ? powerFromHumanReadable(power) : powerFromTypeCode(power));
    if (record->contains(PUD_FILE_NAME)) {
        m_pudFileName = WStringToString(record->getWString(PUD_FILE_NAME));
    }
    // The writer leaves the array out when there are no options.
    if (record->contains(OPTION_ARRAY)) {
        deserializeOptions(record->getSubArray(OPTION_ARRAY));
    }
}

void CWellspringPersonaDescriptor::getState(CState& state, std::locale /*locale*/, int revision,
                                            const CParameter* /*parameter*/) const {
    const CWellspringDriveSoftware software = getDriveSoftware();
    state.writeString(software.series().text());
    // The stream uses the K form whatever the revision, with no switch at 79 as in the record. An
    // empty power skips the conversion, and setState does the same.
    state.writeString(m_power.empty() ? std::string() : upperKiloPower(m_power));
    state.writeString(revision >= 47 ? m_voltage : oldVoltageRange(m_voltage));
    state.writeString(m_version);
    const int last = lastOptionLocation(revision);
    for (OptionLocation location = FirstOptionLocation; location <= last; ++location) {
        state.writeString(getOption(location).getName());
    }
    for (OptionLocation location = FirstOptionLocation; location <= last; ++location) {
        state.writeString(getOption(location).getHardwareVersion());
    }
    // The three texts written next come from the database lookup, so the PUD name stored here is
    // not taken from m_pudFileName.
    const WellspringDatabaseFacts facts = wellspringDatabases().getDatabaseFacts(*this);
    state.writeCString(facts.progId);
    state.writeCString(facts.languageFolder);
    state.writeCString(facts.pudFileName);
    if (revision >= 43) {
        const DriveDatabaseRecord& record = facts.record;
        CStateBlock block;
        // A base drive, language files or PUD files call for the v2 keys; a record with nothing
        // but a database version uses the shorter dbVer. readDatabaseVersionBlock understands both
        // forms.
        if (!record.baseDrive.empty() || !record.languageFiles.empty() || !record.pudFiles.empty()) {
            for (const auto& [key, value] : {std::pair{"v2databaseVersion", &record.database},
                                             std::pair{"v2baseDriveName", &record.baseDrive},
                                             std::pair{"v2languagesOfDrive", &record.languageFiles},
                                             std::pair{"v2pudFilesOfDrive", &record.pudFiles}}) {
                if (!value->empty()) {
                    block.add(key, *value);
                }
            }
        } else if (!record.database.empty()) {
            block.add("dbVer", record.database);
        }
        // Written even when nothing was added, because setState reads a block for revisions from
        // 43 on.
        block.write(state);
    }
}

void CWellspringPersonaDescriptor::setState(CState& state, std::locale /*locale*/, int revision,
                                            CParameter* /*parameter*/) {
    std::string series;
    state.readString(series);
    if (!CWellspringDriveSeries::isValid(series)) {
        throw std::logic_error("Drive series corrupt");
    }
    m_series = CWellspringDriveSeries(series).text();

    std::string power;
    state.readString(power);
    m_power = power.empty() ? std::string() : powerToDescription(powerFromHumanReadable(power));

    state.readString(m_voltage);

    std::string version;
    state.readString(version);
    if (!CWellspringDriveVersion::isValid5CharNotation(version)) {
        throw std::logic_error("Drive version corrupt");
    }
    CWellspringDriveVersion::fromString5CharNotation(version);
    m_version = version;

    const int last = lastOptionLocation(revision);
    // One slot for each of locations 3 to 6, indexed by location minus 3, so location 6 uses
    // names[3]. A higher last location would need a larger array.
    std::string names[4];
    for (OptionLocation location = FirstOptionLocation; location <= last; ++location) {
        state.readString(names[location - FirstOptionLocation]);
    }
    for (OptionLocation location = FirstOptionLocation; location <= last; ++location) {
        std::string hardwareVersion;
        state.readString(hardwareVersion);
        setOption(CDriveOption(names[location - FirstOptionLocation], hardwareVersion, {}, location));
    }
    // Files before revision 35 have no location 6; an empty option there replaces whatever the
    // descriptor held before.
    if (last < 6) {
        setOption(CDriveOption({}, {}, {}, 6));
    }

    // Only progId is used afterwards, but the other two must be read as well to bring the stream
    // to the block that follows from revision 43 on.
    std::string progId;
    std::string languageFolder;
    std::string pudFileName;
    state.readCString(progId);
    state.readCString(languageFolder);
    state.readCString(pudFileName);

    if (revision >= 47) {
        m_voltage = voltageFromRange(m_voltage).range;
    } else {
        // Older texts go through the old table to a type code and from there to the current range.
        // Up to revision 29 the code S2 is read as T2; from revision 30 on it stays S2.
        std::string code = voltageFromRangeOld(m_voltage).typeCode;
        if (revision <= 29 && code == "S2") {
            code = "T2";
        }
        m_voltage = voltageFromTypeCode(code).range;
    }

    if (revision < 43) {
        tryTeachingFromDatabaseVersionPre2006Q4(progId.size() >= 4 ? progId.substr(progId.size() - 4) : progId);
    } else {
        readDatabaseVersionBlock(state);
    }
}

void CWellspringPersonaDescriptor::tryTeachingFromDatabaseVersionPre2006Q4(const std::string& databaseVersion) {
    const CWellspringDriveSoftware software = getDriveSoftware();
    if (wellspringDatabases().ensureDatabase(software)) {
        return;
    }
    if (CWellspringDriveVersion::isValid4CharNotation(databaseVersion) &&
        registerSoftware(software,
                         CWellspringDriveVersion::fromString4CharNotation(databaseVersion).toString5CharNotation())) {
        return;
    }
    throw WellspringNotFoundException(__func__, __FILE__, __LINE__);
}

void CWellspringPersonaDescriptor::readDatabaseVersionBlock(CState& state) {
    CStateBlock block;
    // Read before the check for a known database, since an early return would otherwise leave the
    // block unread in the stream.
    block.read(state);
    const CWellspringDriveSoftware software = getDriveSoftware();
    auto& databases = wellspringDatabases();
    if (databases.ensureDatabase(software)) {
        return;
    }
    DriveDatabaseRecord record;
    record.series = m_series;
    record.software = software.version().toString5CharNotation();
    std::string value;
    if (block.find("dbVer", value)) {
        if (!CWellspringDriveVersion::isValid5CharNotation(value)) {
            throw std::logic_error("Database version corrupt");
        }
        // Works on a copy so that, if this attempt fails, the v2 attempt below starts with an
        // empty database version.
        DriveDatabaseRecord first = record;
        first.database = value;
        if (databases.addDriveAndDatabase(software, first)) {
            databases.appendRecord(first);
            return;
        }
    }
    if (block.find("v2databaseVersion", value)) {
        // A malformed version is passed over here and the database field stays empty, whereas
        // under dbVer it raises an exception.
        if (CWellspringDriveVersion::isValid5CharNotation(value)) {
            record.database = value;
        }
        block.find("v2baseDriveName", record.baseDrive);
        block.find("v2languagesOfDrive", record.languageFiles);
        block.find("v2pudFilesOfDrive", record.pudFiles);
        // The record is appended after the databases accept it. If they don't, the method ends
        // without an exception, unlike the path for revisions before 43.
        if (databases.addDriveAndDatabase(software, record)) {
            databases.appendRecord(record);
        }
    }
}
