// Date patterns over the C library's broken-down time.
#include "platform/base/time_format.h"

#include <time.h>

#include <cstdint>

#include <absl/strings/str_format.h>

#include "platform/base/logging.h"

namespace base {

namespace {

// ASCII only, so digits and any non-ASCII byte are copied out as themselves.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string FormatTime(Time t, std::string_view pattern, bool utc) {
  int64_t micros = ToUnixMicros(t);
  // Floor division, so that a time before the epoch keeps a non-negative fraction.
  int64_t seconds = micros / 1000000;
  int64_t fraction = micros % 1000000;
  // For micros -1: seconds 0 and fraction -1 become seconds -1 and fraction 999999, which formats
  // as 23:59:59.999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  time_t as_time_t = static_cast<time_t>(seconds);
  struct tm fields = {};
  // Both return null when the seconds cannot be broken down into a calendar time; that is fatal
  // here.
  CHECK((utc ? gmtime_r(&as_time_t, &fields) : localtime_r(&as_time_t, &fields)) != nullptr);
  // tm_year counts from 1900; it is widened before 1900 is added.
  int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;

  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '\'') {
      // "''" is a quote, inside or outside a quoted run.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      ++i;
      // Copies the quoted run up to its closing quote, a doubled quote inside giving one quote.
      while (i < pattern.size()) {
        if (pattern[i] == '\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            out.push_back('\'');
            i += 2;
            continue;
          }
          break;
        }
        out.push_back(pattern[i++]);
      }
      // Running off the end means the quote never closed.
      CHECK(i < pattern.size()) << "unterminated quote in date pattern " << pattern;
      ++i;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    // A field is a whole run of one repeated letter: "MMM" in "yyyy-MMM" is a single field of
    // three, not "MM" plus "M", so it is fatal.
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c)
      ++run;
    std::string_view field = pattern.substr(i, run);
    // For "yy", year 2026 gives 26 and year 1 gives 01; adding 100 before the second modulo keeps
    // a negative year's digits non-negative. "SSS" divides the fraction, so 999999 gives 999,
    // never rounded up.
    if (field == "yyyy")
      out += absl::StrFormat("%04d", year);
    else if (field == "yy")
      out += absl::StrFormat("%02d", ((year % 100) + 100) % 100);
    else if (field == "MM")
      out += absl::StrFormat("%02d", fields.tm_mon + 1);
    else if (field == "dd")
      out += absl::StrFormat("%02d", fields.tm_mday);
    else if (field == "HH")
      out += absl::StrFormat("%02d", fields.tm_hour);
    else if (field == "mm")
      out += absl::StrFormat("%02d", fields.tm_min);
    else if (field == "ss")
      out += absl::StrFormat("%02d", fields.tm_sec);
    else if (field == "SSS")
      out += absl::StrFormat("%03d", fraction / 1000);
    else
      LOG(FATAL) << "unsupported date pattern field \"" << field << "\" in " << pattern;
    i += run;
  }
  return out;
}

}  // namespace base
