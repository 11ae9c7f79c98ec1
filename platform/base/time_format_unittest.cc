#include "platform/base/time_format.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace base {
namespace {

// 2026-12-14 15:30:12.345678 UTC.
constexpr int64_t kMicros = 1797262212345678;

// Sets TZ for the life of a test and puts it back after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ"))
      old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimeFormatTest, PatternsInUtc) {
  const struct {
    int64_t micros;
    const char* pattern;
    const char* expected;
  } kCases[] = {
      {kMicros, "'kelvo_installer_'yyMMddHHmmss'.log'", "kelvo_installer_261214153012.log"},
      {kMicros, "yyyy-MM-dd HH:mm:ss.SSS", "2026-12-14 15:30:12.345"},
      {kMicros, "yy-MM-dd HH:mm:ss.SSS", "26-12-14 15:30:12.345"},
      {kMicros, "'it''s' yyyy", "it's 2026"},
      {kMicros, "''yy''", "'26'"},
      {kMicros, "'yyyy MM'", "yyyy MM"},
      // Milliseconds are truncated, never rounded up into the next second.
      {999999, "ss.SSS", "00.999"},
      // Before the epoch the fraction still counts forward from the second before.
      {-1, "yyyy-MM-dd HH:mm:ss.SSS", "1969-12-31 23:59:59.999"},
      // Leap day, and a year that needs padding to four digits.
      {951782400000000, "yyyyMMdd", "20000229"},
      {-62135596800000000, "yyyy-MM-dd yy", "0001-01-01 01"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(FormatTime(FromUnixMicros(c.micros), c.pattern, /*utc=*/true), c.expected)
        << c.pattern;
}

TEST(TimeFormatTest, LocalTimeFollowsTheZone) {
  {
    ScopedTimeZone tz("Asia/Kolkata");  // UTC+05:30, no daylight saving.
    EXPECT_EQ(FormatTime(FromUnixMicros(kMicros), "yyyy-MM-dd HH:mm"), "2026-12-14 21:00");
    EXPECT_EQ(FormatTime(FromUnixMicros(kMicros), "HH:mm", /*utc=*/true), "15:30");
  }
  {
    ScopedTimeZone tz("America/New_York");  // UTC-5: local midnight is 05:00 UTC.
    EXPECT_EQ(FormatTime(FromUnixMicros(1797224400000000), "MMdd HH"), "1214 00");
    EXPECT_EQ(FormatTime(FromUnixMicros(1797224400000000 - 1), "MMdd HH"), "1213 23");
  }
}

TEST(TimeFormatDeathTest, UnsupportedPatternIsAProgrammingError) {
  EXPECT_DEATH(FormatTime(FromUnixMicros(0), "yyyy-MMM"), "MMM");
  EXPECT_DEATH(FormatTime(FromUnixMicros(0), "'open"), "unterminated");
}

}  // namespace
}  // namespace base
