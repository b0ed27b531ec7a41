/*
 * Drives SDriveInfo with arbitrary bytes, through parsing, token lookup and formatting.
 */
#include "DriveInfoFuzz.h"

#include <string>

#include "ParameterDllWrapper/DriveInfo.h"
#include "fuzz/FuzzEntry.h"

namespace driveinfofuzz {

using fuzzentry::broken;

void driveInfoText(const std::uint8_t* data, std::size_t size) {
    SDriveInfo info;
    fuzzentry::tolerate([&] { info.setDriveInfoString(fuzzentry::text(data, size)); });
    for (std::size_t i = 0; i < SDriveInfo::TokenCount; ++i) {
        fuzzentry::tolerate([&] { info.getToken(SDriveInfo::tokenName(i)); });
    }
    std::string base;
    // From here to the formatting nothing is wrapped in tolerate, so an exception from either call
    // leaves the function, whatever the parse above did.
    info.getBaseDrive(base);
    const std::string formatted = info.setDriveInfoString();
    SDriveInfo again;
    fuzzentry::tolerate([&] { again.setDriveInfoString(formatted); });
    again.setDriveInfoString();
}

}  // namespace driveinfofuzz
