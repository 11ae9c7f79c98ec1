// Offsets through ICU's default zone and a Gregorian calendar on a copy of it.
#include "platform/base/time_zone.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/utypes.h>

#include <memory>

namespace base {

std::optional<TimeZoneOffsets> GetLocalTimeZoneOffsets(Time now) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (!zone || *zone == icu::TimeZone::getUnknown())
    return std::nullopt;
  const int32_t raw_ms = zone->getRawOffset();
  const int32_t dst_ms = zone->getDSTSavings();

  icu::TimeZone* copy = zone->clone();
  if (!copy)
    return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the copy and deletes it with itself, also when it fails.
  auto calendar = std::make_unique<icu::GregorianCalendar>(copy, status);
  if (U_FAILURE(status))
    return std::nullopt;
  calendar->setTime(static_cast<UDate>(ToUnixMicros(now) / 1000), status);
  if (U_FAILURE(status))
    return std::nullopt;
  const bool in_daylight = calendar->inDaylightTime(status);
  if (U_FAILURE(status))
    return std::nullopt;
  return TimeZoneOffsets{Milliseconds(in_daylight ? dst_ms : 0), Milliseconds(raw_ms)};
}

}  // namespace base
