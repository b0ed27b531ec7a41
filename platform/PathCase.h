#pragma once

#include <string>
#include <string_view>

namespace platform {

// The path below folder that a stored relative name names, found the way
// Windows finds it: '\' and '/' both separate components, and each component
// matches an existing entry without regard to case (the exact spelling first,
// else the first match in name order). From the first component without a
// match on, the rest is kept as given, joined with '/'. The folder itself is
// taken as it stands.
std::string resolveIgnoringCase(const std::string& folder, std::string_view relative);

}  // namespace platform
