#pragma once

#include <string_view>

// Diagnostics of the libraries below the platform layer (GLib and libgsf
// among them). They never reach standard output, which carries the progress
// protocol: they go to the sink that a higher layer installs, or, while none
// is installed, warnings and errors go to standard error and the rest is
// dropped.
namespace platform {

enum class LogSeverity { Error, Warning, Info, Debug };

using LogSink = void (*)(LogSeverity severity, std::string_view domain, std::string_view message);

void setLogSink(LogSink sink) noexcept;

// Hands the message to the installed sink (or the fallback above).
void emitLog(LogSeverity severity, std::string_view domain, std::string_view message);

// Takes over GLib's log handlers once per process; every layer that calls
// into a GLib-based library calls it first.
void routeGLibLogging();

}  // namespace platform
