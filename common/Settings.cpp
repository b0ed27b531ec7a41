/*
 * Reads the user's settings from two stores: registry keys below the current user's "software"
 * key, and a profile that holds the application language. The functions that open keys build on
 * one another and create what is missing, while the readers fall back to a default when a value
 * cannot be had. The language functions start from the same stored text and differ in how they map
 * it.
 */
#include "common/Settings.h"

#include <cstdint>
#include <map>

#include "common/ProductProfile.h"
#include "platform/CaseFold.h"
#include "platform/Profile.h"

namespace reg = platform::registry;

namespace {

constexpr const char* kTechnicalDataValue = "is Technical Data to be Stored in Projects";
constexpr const char* kAuthenticityValue = "File Authenticity Constant";
// UTF-8 bytes for the n with tilde; the second escape ends at B1 because 'o' is no hex digit.
constexpr const char* kSpanishShown = "Espa\xC3\xB1ol";

bool isEspanol(const std::string& text) { return platform::asciiEqualsIgnoringCase(text, "espanol"); }

}  // namespace

std::optional<reg::Key> OpenUserSettingsKey() {
    const ProductProfile& profile = GetProductProfile();
    reg::Key software;
    reg::Key install;
    reg::Key product;
    // Each key is created below the one before it, so the order matters, and the first failure
    // skips the rest.
    if (reg::createKey(reg::Key::root(reg::Root::CurrentUser), "software", software) != reg::Status::Ok ||
        reg::createKey(software, profile.installFolder, install) != reg::Status::Ok ||
        reg::createKey(install, profile.productName, product) != reg::Status::Ok) {
        return std::nullopt;
    }
    return product;
}

std::optional<reg::Key> OpenUserOptionsKey() {
    const auto settings = OpenUserSettingsKey();
    reg::Key options;
    if (!settings || reg::createKey(*settings, "Options", options) != reg::Status::Ok) {
        return std::nullopt;
    }
    return options;
}

int ReadTechnicalDataOption() {
    const auto options = OpenUserOptionsKey();
    if (!options) {
        return 1;
    }
    unsigned char bytes[4] = {};
    std::uint32_t size = sizeof bytes;
    if (reg::queryValue(*options, kTechnicalDataValue, nullptr, bytes, &size) != reg::Status::Ok) {
        return 1;
    }
    // Lowest byte first: 01 00 00 00 gives 1. The top byte is widened to unsigned before the
    // shift, which could otherwise reach an int's sign bit.
    const std::uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
    return static_cast<int>(value);
}

// Exactly 1 means yes, and as 1 is also the fallback, an unreadable option counts as stored.
bool isTechnicalDataStored() { return ReadTechnicalDataOption() == 1; }

std::string ReadApplicationLanguage() {
    return platform::profile::userProfile().readString("Language", "Application Language", "English", 1024);
}

std::string GetApplicationLanguage() { return ReadApplicationLanguage(); }

std::string GetApplicationLanguageName() {
    std::string language = GetApplicationLanguage();
    return isEspanol(language) ? kSpanishShown : language;
}

std::string GetXmlLanguageKey() {
    static const std::map<std::string, std::string> keys{
        {"English", "english"}, {"Deutsch", "german"}, {"Italiano", "italian"},
        {"Espanol", "spanish"}, {"Dansk", "danish"},   {"Francais", "french"},
    };
    const auto it = keys.find(GetApplicationLanguage());
    return it == keys.end() ? "english" : it->second;
}

std::string GetFileAuthenticityConstant() {
    const ProductProfile& profile = GetProductProfile();
    reg::Key key;
    const std::string path = "software\\" + profile.installFolder + "\\" + profile.productName;
    // Opens the whole path in one step, without the creating calls OpenUserSettingsKey makes.
    if (reg::openKey(reg::Key::root(reg::Root::CurrentUser), path, key) == reg::Status::Ok) {
        // An empty stored text counts as unset and falls through to the profile's value.
        if (auto value = reg::readString(key, kAuthenticityValue); value && !value->empty()) {
            return *value;
        }
    }
    return profile.fileAuthenticityConstant;
}
