/*
 * Creates devices for XML-described drives and lists the drives their servers support, through the
 * server's IParameterDll2 interface. createDLLDeviceForXmlDrive takes the server from the series,
 * builds the device and has selectDriveOf announce the drive; application values and parameter
 * numbers are loaded only once the server has accepted that selection. The listing functions start
 * a plain DLLDevice for a server, with no drive selected, and turn each text it enumerates into a
 * drive identity with its token list. SDriveInfo converts between list and text in both
 * directions.
 */
#include "ParameterDllWrapper/XmlDrives.h"

#include <stdexcept>

#include "ParameterDllWrapper/DriveInfo.h"
#include "common/Logger.h"
#include "common/ProductProfile.h"
#include "common/Settings.h"

using namespace pdll;

namespace {

// Entries of the list the selection reads: series, release, power,
// voltage and entry 4.
constexpr std::size_t EntriesRead = 5;

[[noreturn]] void initializationFailed() {
    KV_LOG(KV::Log::INF) << "Dll initialization failed.";
    throw std::runtime_error("Dll initialization failed.");
}

}  // namespace

// Every exception becomes false here, so the caller has a single failure path. The device may be
// partly loaded by then and must be dropped.
bool XmlDLLDevice::selectDriveOf(XmlDLLDevice& device) {
    try {
        const auto root2 = device.query<IParameterDll2>(device.getInstance()->root);
        if (!root2) {
            return false;
        }
        SDriveInfo tokens;
        // The series is not an argument of its own in SelectDrive. It reaches the server as the D
        // token of this text, for instance "D=KX-807;R=06.28;W=1.50kW;V=380-500V", in which empty
        // tokens are left out.
        tokens.setDriveInfoVector(device.m_driveInfo);
        const Variant info = Variant::bstr(tokens.setDriveInfoString());
        const Bstr settingsKey = Bstr::fromUtf8(GetProductProfile().settingsKey);
        const std::u16string none;
        const std::u16string release = utf8ToUtf16(device.m_release);
        const std::u16string power = utf8ToUtf16(device.m_power);
        const std::u16string voltage = utf8ToUtf16(device.m_voltage);
        const std::u16string language = utf8ToUtf16(device.m_language);
        if (failed(device.callServer([&] {
                return root2->SelectDrive(settingsKey, none, release, power, voltage, language, info);
            }))) {
            return false;
        }
        // Both loads must follow SelectDrive, because what they read belongs to the selected
        // drive. If either throws, the whole selection counts as failed.
        device.loadApplicationValues(device.m_applicationValues);
        device.loadParameterNumbers();
        return true;
    } catch (...) {
        // A crash, a refused text or anything else: the one message below.
        return false;
    }
}

// The base class is constructed first, so the server is created before the list is read. A list
// shorter than five makes at() throw std::out_of_range, which is why the factory checks the size
// beforehand. Entry 0, the series, has already served to choose the program id and is kept only in
// m_driveInfo.
XmlDLLDevice::XmlDLLDevice(const std::string& progId, const std::vector<std::string>& driveInfo)
    : DLLDevice(progId),
      m_release(driveInfo.at(1)),
      m_power(driveInfo.at(2)),
      m_voltage(driveInfo.at(3)),
      m_language(GetApplicationLanguage()),
      m_entry4(driveInfo.at(4)),
      m_driveInfo(driveInfo) {}

// Uses find so that an unknown name is not inserted. Until a selection has filled the map, every
// name throws.
int XmlDLLDevice::getApplicationValue(const std::string& name) const {
    const auto found = m_applicationValues.find(name);
    if (found == m_applicationValues.end()) {
        throw std::runtime_error("No Kind Of Metaparameter Key");
    }
    return found->second;
}

std::string xmlDriveProgId(const std::string& series) {
    return series == "RTV600" ? Rtv600ServerProgId : Kx64ServerProgId;
}

std::unique_ptr<XmlDLLDevice> createDLLDeviceForXmlDrive(const std::vector<std::string>& driveInfo) {
    // The list comes from project files; a short one cannot be selected.
    if (driveInfo.size() < EntriesRead) {
        initializationFailed();
    }
    // Stands outside any try block, so a server that cannot be created reports its own exception
    // instead of the initialization message. The size check above also makes the unchecked
    // driveInfo[0] valid.
    auto device = std::make_unique<XmlDLLDevice>(xmlDriveProgId(driveInfo[0]), driveInfo);
    if (!XmlDLLDevice::selectDriveOf(*device)) {
        initializationFailed();
    }
    return device;
}

bool getStateProperty(DLLDevice& device, int stateProperty, Variant* value) {
    const auto root2 = device.query<IParameterDll2>(device.getInstance()->root);
    if (!root2) {
        return false;
    }
    // The answer is collected in a local, so the caller's value stays untouched when false is
    // returned.
    Variant answer;
    if (failed(device.callServer([&] { return root2->GetStateProperty(stateProperty, &answer); }))) {
        return false;
    }
    *value = std::move(answer);
    return true;
}

bool listDrivesOfParameterDll(const std::string& progId, std::vector<DriveListEntry>& drives) {
    std::unique_ptr<DLLDevice> device;
    try {
        device = std::make_unique<DLLDevice>(progId);
    } catch (const InstallationBrokenException&) {
        return false;
    }
    const auto root2 = device->query<IParameterDll2>(device->getInstance()->root);
    if (!root2) {
        return false;
    }
    const Bstr settingsKey = Bstr::fromUtf8(GetProductProfile().settingsKey);
    ComPtr<IEnumVARIANT> items;
    // An enumerator that is still null after the call is what marks the listing as failed.
    device->callServer([&] { return root2->GetSupportedDrives(settingsKey, items.put()); });
    if (!items) {
        return false;
    }
    for (const Variant& item : device->readAll(items.get())) {
        if (item.vt != VT_BSTR) {
            continue;
        }
        SDriveInfo info;
        info.setDriveInfoString(item.text.toUtf8());
        const CWellspringDriveSeries series(info.getToken("D"));
        // The parser has already normalised the release: "R=0628" arrives as "06.28" and gives
        // 6.28. A text it leaves alone, such as "6.28", is not in the five-character notation and
        // throws.
        const auto version = CWellspringDriveVersion::fromString5CharNotation(info.getToken("R"));
        // getVector gives the full list of tokens in order, so an entry can be handed to
        // createDLLDeviceForXmlDrive unchanged.
        drives.emplace_back(CWellspringDriveSoftware(series, version), info.getVector());
    }
    return true;
}

bool listDrivesOfKx64ParameterDll(std::vector<DriveListEntry>& drives) {
    return listDrivesOfParameterDll(Kx64ServerProgId, drives);
}

bool listDrivesOfRtv600ParameterDll(std::vector<DriveListEntry>& drives) {
    return listDrivesOfParameterDll(Rtv600ServerProgId, drives);
}
