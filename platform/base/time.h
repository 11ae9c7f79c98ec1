// Time types: durations, monotonic ticks and wall-clock time, all in microseconds, and the clock
// interfaces that tests replace to make time-outs and timestamps exact.
#ifndef PLATFORM_BASE_TIME_H_
#define PLATFORM_BASE_TIME_H_

#include <chrono>
#include <cstdint>

namespace base {

using TimeDelta = std::chrono::microseconds;
using TimeTicks = std::chrono::time_point<std::chrono::steady_clock, std::chrono::microseconds>;
using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

constexpr TimeDelta Microseconds(int64_t n) { return TimeDelta(n); }
constexpr TimeDelta Milliseconds(int64_t n) { return TimeDelta(n * 1000); }
constexpr TimeDelta Seconds(int64_t n) { return TimeDelta(n * 1000 * 1000); }
constexpr TimeDelta SecondsD(double n) { return TimeDelta(static_cast<int64_t>(n * 1e6)); }
constexpr double InSecondsF(TimeDelta delta) { return static_cast<double>(delta.count()) / 1e6; }

// Microseconds since the Unix epoch.
constexpr int64_t ToUnixMicros(Time time) { return time.time_since_epoch().count(); }
constexpr Time FromUnixMicros(int64_t micros) { return Time(TimeDelta(micros)); }

// Monotonic time, for deadlines and durations.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual TimeTicks NowTicks() const = 0;
  // The real monotonic clock; lives for the whole process.
  static const TickClock* Default();
};

// Wall-clock time, for timestamps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  // The real wall clock; lives for the whole process.
  static const Clock* Default();
};

}  // namespace base

#endif  // PLATFORM_BASE_TIME_H_
