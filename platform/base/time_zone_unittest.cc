/*
 * Checks GetLocalTimeZoneOffsets against several named zones by making each one ICU's default in
 * turn. It then checks that an unknown zone id gives no result. The default zone is shared by the
 * whole process, so the test saves it first and hands it back at the end.
 */
#include "platform/base/time_zone.h"

#include <unicode/timezone.h>

#include <memory>

#include <gtest/gtest.h>

namespace base {
namespace {

// 2026-07-01 12:00:00 UTC and 2026-01-15 12:00:00 UTC.
constexpr int64_t kSummerSeconds = 1782907200;
constexpr int64_t kWinterSeconds = 1768478400;

TEST(TimeZoneTest, SplitsDaylightFromRawOffsetInTheHostZone) {
  struct Case {
    const char* zone;
    int64_t at_seconds;
    int64_t daylight_minutes;
    int64_t raw_minutes;
  };
  const Case cases[] = {
      {"Europe/Berlin", kSummerSeconds, 60, 60},
      {"Europe/Berlin", kWinterSeconds, 0, 60},
      {"Asia/Kathmandu", kSummerSeconds, 0, 345},
      {"America/New_York", kWinterSeconds, 0, -300},
      {"America/New_York", kSummerSeconds, 60, -300},
      {"Australia/Sydney", kWinterSeconds, 60, 600},
      {"UTC", kSummerSeconds, 0, 0},
  };
  // Saved before the loop replaces the default. It is restored through adoptDefault, which takes
  // ownership, hence release() at the end.
  std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
  for (const Case& c : cases) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(c.zone));
    // setDefault does not adopt its argument, so |zone| may be destroyed at the end of each
    // iteration.
    icu::TimeZone::setDefault(*zone);
    std::optional<TimeZoneOffsets> offsets =
        GetLocalTimeZoneOffsets(FromUnixMicros(c.at_seconds * 1'000'000));
    ASSERT_TRUE(offsets) << c.zone;
    // The table holds minutes, so 345 minutes compares against Seconds(20700).
    EXPECT_EQ(offsets->daylight, Seconds(c.daylight_minutes * 60)) << c.zone;
    EXPECT_EQ(offsets->raw, Seconds(c.raw_minutes * 60)) << c.zone;
  }

  // An id ICU does not know stands for its unknown zone, which tells nothing.
  std::unique_ptr<icu::TimeZone> unknown(icu::TimeZone::createTimeZone("Nowhere/Unknown_Zone"));
  // An id ICU does not know yields its unknown zone, which GetLocalTimeZoneOffsets rejects before
  // reading any offset.
  icu::TimeZone::setDefault(*unknown);
  EXPECT_FALSE(GetLocalTimeZoneOffsets(FromUnixMicros(kSummerSeconds * 1'000'000)));

  icu::TimeZone::adoptDefault(saved.release());
}

}  // namespace
}  // namespace base
