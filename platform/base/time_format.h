// Formats a time by a date pattern of the kind the system's file names and telemetry use:
// "yy" / "yyyy" (year), "MM" (month), "dd" (day), "HH" (hour, 00-23), "mm" (minute), "ss"
// (second), "SSS" (milliseconds, truncated), text between single quotes as it stands ("''" for
// a quote), and any other character that is not a letter as itself. Digits are always ASCII and
// the calendar is Gregorian, whatever the locale. A pattern letter outside this set is a
// programming error.
#ifndef PLATFORM_BASE_TIME_FORMAT_H_
#define PLATFORM_BASE_TIME_FORMAT_H_

#include <string>
#include <string_view>

#include "platform/base/time.h"

namespace base {

// |t| formatted by |pattern| in the local time zone, or in UTC when |utc|.
std::string FormatTime(Time t, std::string_view pattern, bool utc = false);

}  // namespace base

#endif  // PLATFORM_BASE_TIME_FORMAT_H_
