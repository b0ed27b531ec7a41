#pragma once

#include <QString>

namespace qtsupport {

// The folder the test main gave QSettings for the user scope: fresh for each
// run of a test binary and removed when it ends.
QString testSettingsDirectory();

}  // namespace qtsupport
