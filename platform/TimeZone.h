#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// The zero-offset zone in which the parameter model's calendar conversions
// run. The C library's conversions always apply the process's zone (the TZ
// variable); forcing sets TZ to a zone of offset zero without daylight
// saving, and resetting restores TZ as it was before (unset when it was
// unset). The process-wide variable is unlocked: one thread only.
namespace platform {

// Throws std::runtime_error "Failed to set environment variable." when TZ
// cannot be set. Forcing again keeps the TZ saved first.
void forceZeroTimeZone();
// Restores the TZ saved by the first force; nothing when not forced.
void resetTimeZone();
bool isZeroTimeZoneForced() noexcept;

// Forces the zone for its lifetime and restores it, also on throwing
// paths; a guard inside a forced stretch leaves the reset to its owner.
class ZeroTimeZoneGuard {
public:
    ZeroTimeZoneGuard();
    ~ZeroTimeZoneGuard();
    ZeroTimeZoneGuard(const ZeroTimeZoneGuard&) = delete;
    ZeroTimeZoneGuard& operator=(const ZeroTimeZoneGuard&) = delete;

private:
    bool m_owner;
};

// The calendar fields of t in the machine's own zone (the TZ from before
// any force); false when t has none.
bool ownZoneFields(std::int64_t t, std::tm& out);

// The calendar conversion of the runtime the stored times come from: parts
// out of range are normalised; a result before 1970 or beyond the signed
// 32-bit range is a failure (nothing). Works in the zone in force.
std::optional<std::int32_t> makeTime32(std::tm parts);

}  // namespace platform
