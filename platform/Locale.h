#pragma once

#include <locale>
#include <string>
#include <string_view>

// Locales of our own under the names the programs use ("english", "german",
// "danish", "italian", "spanish", "french"), so nothing depends on which
// system locales a machine has. Each name has one process-wide object, so
// two locales of the same name compare equal.
//
// "english" is the classic locale whose numbers are written with '.' and no
// digit grouping, and read with ',' accepted as thousands separator, since
// files written elsewhere may carry it. The other five write and read a
// decimal ',' without grouping.
namespace platform {

// The locale of that name (compared exactly), or nullptr.
const std::locale* namedLocale(std::string_view name);

// The name a locale of ours was made with; for any other locale its
// std::locale::name().
std::string localeName(const std::locale& locale);

}  // namespace platform
