// The host time zone's offsets from UTC at a given instant, as ICU sees them. The host zone is
// ICU's default zone, so tests set it with icu::TimeZone::setDefault. Every call builds its own
// ICU objects and shares nothing.
#ifndef PLATFORM_BASE_TIME_ZONE_H_
#define PLATFORM_BASE_TIME_ZONE_H_

#include <optional>

#include "platform/base/time.h"

namespace base {

struct TimeZoneOffsets {
  // The daylight-saving amount in force at the instant, zero outside daylight time.
  TimeDelta daylight;
  // The zone's standard offset east of UTC.
  TimeDelta raw;
};

// The offsets of the host zone at |now|; nothing when the zone is unknown to ICU or ICU fails.
std::optional<TimeZoneOffsets> GetLocalTimeZoneOffsets(Time now);

}  // namespace base

#endif  // PLATFORM_BASE_TIME_ZONE_H_
