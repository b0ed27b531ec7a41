#pragma once

#include <optional>
#include <string>

#include "platform/Registry.h"

// The user's settings key, HKEY_CURRENT_USER "software", then the install
// folder, then the product name, created when missing; nullopt when that
// fails.
std::optional<platform::registry::Key> OpenUserSettingsKey();

// "Options" below the user's settings key, created when missing.
std::optional<platform::registry::Key> OpenUserOptionsKey();

// Whether technical data are stored in projects: the stored number, 1 when
// the key or the value cannot be read.
int ReadTechnicalDataOption();
bool isTechnicalDataStored();

// The product family's application language from the user's profile;
// "English" when none is set.
std::string ReadApplicationLanguage();
std::string GetApplicationLanguage();

// The language as shown: "Espanol" in any letter case shows as "Español".
std::string GetApplicationLanguageName();

// The key of the XML databases for the application language (compared
// exactly); "english" for a language they do not know.
std::string GetXmlLanguageKey();

// The text old-format project files carry to show they were written by the
// product family: the user's "File Authenticity Constant" setting below the
// user settings key, else the profile's built-in value.
std::string GetFileAuthenticityConstant();
