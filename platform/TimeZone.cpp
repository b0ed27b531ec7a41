/*
 * Switches the process's TZ variable between its original value and a fixed zero-offset zone, and
 * converts times under either. Forcing, resetting and the guard share one record of whether the
 * zone is forced and what TZ held before. Conversions go through the C library, so their result
 * depends on the zone in force at the call.
 */
#include "platform/TimeZone.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

// A POSIX zone: name EST, offset zero, no daylight-saving rule.
const char* const ZeroZone = "EST+0";

struct State {
    bool forced = false;
    // Empty means TZ was unset, which setZone restores by unsetting it again.
    std::optional<std::string> saved;
};

State& state() {
    static State s;
    return s;
}

void setZone(const std::optional<std::string>& zone) {
    const int result = zone ? ::setenv("TZ", zone->c_str(), 1) : ::unsetenv("TZ");
    if (result != 0) {
        throw std::runtime_error("Failed to set environment variable.");
    }
    ::tzset();
}

}  // namespace

void forceZeroTimeZone() {
    State& s = state();
    if (!s.forced) {
        const char* current = std::getenv("TZ");
        s.saved = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
    }
    setZone(std::string(ZeroZone));
    s.forced = true;
}

void resetTimeZone() {
    State& s = state();
    if (!s.forced) {
        return;
    }
    s.forced = false;
    setZone(s.saved);
}

bool isZeroTimeZoneForced() noexcept { return state().forced; }

// The initialiser runs before the body forces the zone, so a nested guard sees it already forced
// and does not own the reset.
ZeroTimeZoneGuard::ZeroTimeZoneGuard() : m_owner(!isZeroTimeZoneForced()) { forceZeroTimeZone(); }

ZeroTimeZoneGuard::~ZeroTimeZoneGuard() {
    if (m_owner) {
        try {
            resetTimeZone();
        } catch (const std::exception&) {
            // Restoring the caller's TZ value cannot fail for want of a valid
            // name; an out-of-memory here leaves the zero zone in force.
        }
    }
}

bool ownZoneFields(std::int64_t t, std::tm& out) {
    const auto value = static_cast<std::time_t>(t);
    State& s = state();
    if (!s.forced) {
        return ::localtime_r(&value, &out) != nullptr;
    }
    setZone(s.saved);
    const bool ok = ::localtime_r(&value, &out) != nullptr;
    setZone(std::string(ZeroZone));
    return ok;
}

std::optional<std::int32_t> makeTime32(std::tm parts) {
    const std::time_t t = std::mktime(&parts);
    // The lower bound also catches the -1 with which mktime reports failure.
    if (t < 0 || t > 2147483647) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(t);
}

}  // namespace platform
