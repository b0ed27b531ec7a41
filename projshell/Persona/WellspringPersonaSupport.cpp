// The device support record of a Wellspring drive (the database files that
// travel inside a project file) and the persona's identity digest.

#include <iostream>
#include <memory>
#include <stdexcept>

#include "TLV/TLV_Array.h"
#include "common/FileHelper.h"
#include "common/Logger.h"
#include "common/Md5Digest.h"
#include "common/ProjectFileTags.h"
#include "common/RunTempFolder.h"
#include "common/StringHelpers.h"
#include "platform/Utf.h"
#include "projshell/Persona/FileRecord.h"
#include "projshell/Persona/WellspringDatabasesManager.h"
#include "projshell/Persona/WellspringDriveDatabase.h"
#include "projshell/Persona/WellspringPersona.h"

namespace {

constexpr std::uint32_t ServerLibraryFile = 1;
constexpr std::uint32_t PudFile = 2;
constexpr std::uint32_t LanguageFile = 3;

struct EmbeddedFile {
    std::string name;
    const std::vector<std::uint8_t>* bytes;
};

}  // namespace

tlv::RecordPtr CWellspringPersona::serializeSupport(projectfile::Writer& /*writer*/) const {
    using namespace projectfile;
    const CWellspringDriveDatabase& database = getDatabase();
    const DriveDatabaseRecord record = database.getRecord();
    auto support = std::make_shared<tlv::Record>(DEVICE_SUPPORT_RECORD);
    support->setWString(DEVICE_SERIES, widenString(record.series));
    support->setWString(DEVICE_SW_VERSION, widenString(m_descriptor.getVersion()));
    support->setWString(BASE_SW_VERSION, widenString(record.database));
    support->setWString(DEVICE_BASE_SERIES, widenString(record.baseDrive));
    support->setWString(DEVICE_LANGUAGE_SERIES, widenString(record.languageFiles));
    auto files = std::make_shared<tlv::Array>(FILE_ARRAY);
    support->setArray(files);

    const auto add = [&](const std::string& folder, const std::string& name, std::uint32_t type) {
        files->push_back(file_record::make(name, file_record::readWholeFile(folder + "/" + name), type,
                                           type == ServerLibraryFile ? 1u : 0u));
    };
    for (int i = 0; i < database.countDlls(); ++i) {
        add(database.getDllDirectory(), database.getDllNameAt(i), ServerLibraryFile);
    }
    // The file the drive was opened on, so that it comes back on the same
    // one where the project is opened next.
    const std::string pudFileName = m_descriptor.getPudFileName();
    add(database.getPudDirectory(), pudFileName.empty() ? findPudFileName(m_descriptor) : pudFileName, PudFile);
    std::vector<std::string> languageFiles;
    if (!database.listLngFiles(languageFiles)) {
        throw std::runtime_error(
            "Failed to get lng files at CWellspringPersona::serializeSupport( projectfile::Writer& projectFileWriter ) "
            "const");
    }
    for (const auto& name : languageFiles) {
        add(database.getLngDirectory(), name, LanguageFile);
    }
    return support;
}

void CWellspringPersona::deserializeSupport(const tlv::RecordConstPtr& support) {
    using namespace projectfile;
    if (!support || support->tag() != DEVICE_SUPPORT_RECORD) {
        throw std::runtime_error("Unsupported device support record.");
    }
    DriveDatabaseRecord record;
    record.series = narrowString(support->getWString(DEVICE_SERIES));
    record.software = narrowString(support->getWString(DEVICE_SW_VERSION));
    const CWellspringDriveSoftware software{CWellspringDriveSeries(record.series),
                                            CWellspringDriveVersion::fromString5CharNotation(record.software)};
    if (CWellspringDatabasesManager::ensureDatabase(software)) {
        return;  // the installed database wins over the embedded one
    }
    record.database = narrowString(support->getWString(BASE_SW_VERSION));
    record.baseDrive = narrowString(support->getWString(DEVICE_BASE_SERIES));
    record.languageFiles = narrowString(support->getWString(DEVICE_LANGUAGE_SERIES));

    // Every name is checked before anything is written: the names come from
    // the file.
    const tlv::ArrayConstPtr array = support->getSubArray(FILE_ARRAY);
    std::vector<EmbeddedFile> files;
    for (std::uint32_t i = 0; i < array->size(); ++i) {
        const tlv::RecordConstPtr file = array->getRecord(i);
        if (!file || file->tag() != FILE_RECORD) {
            throw std::runtime_error("Unsupported device support record.");
        }
        files.push_back({file_record::plainName(*file), &file->getBinary(FILE_DATA)});
    }

    // The files are data here; server libraries among them are never
    // loaded or registered from a project file (the install leaves them out).
    // The open goes on without the support; the user is told all the same.
    const auto sayNotInstalled = [&record](const std::string& why) {
        const std::string said = "Device support of " + record.series + " " + record.software + " not installed: " + why;
        KV_LOG(KV::Log::ERR) << said;
        std::cerr << platform::printable(said) << std::endl;
    };
    std::string why;
    const std::unique_ptr<RunTempFolder> made = RunTempFolder::make(&why);
    if (!made) {
        sayNotInstalled("no folder to stage it in: " + why);
        return;
    }
    const RunTempFolder& folder = *made;
    for (const auto& file : files) {
        if (!CFileHelper::writeFile(folder.path() + file.name, *file.bytes)) {
            sayNotInstalled("cannot write " + file.name);
            return;
        }
    }
    if (CWellspringDatabasesManager::installAndRegister(folder.path(), software, record, &why) != 0) {
        sayNotInstalled(why);
    }
}

std::string CWellspringPersona::getIdentity() const {
    std::string text = getSeries() + m_descriptor.getVersion() + m_descriptor.getPower() + m_descriptor.getVoltage();
    for (OptionLocation location = 3; location <= 6; ++location) {
        const CDriveOption& option = m_descriptor.getOption(location);
        text += option.getName() + option.getSoftwareVersion();
    }
    return Cmd5Capi(text).result();
}
