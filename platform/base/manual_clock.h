// ManualTickClock: a monotonic clock that moves only when told, for tests of timers.
//
// A MainLoop built on one jumps the clock to its next timer's deadline whenever nothing else
// can run, so long waits and retry series take no real time. Reading is safe from any thread.
#ifndef PLATFORM_BASE_MANUAL_CLOCK_H_
#define PLATFORM_BASE_MANUAL_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "platform/base/time.h"

namespace base {

class ManualTickClock : public TickClock {
 public:
  explicit ManualTickClock(TimeTicks start = TimeTicks(Seconds(1)));
  ManualTickClock(const ManualTickClock&) = delete;
  ManualTickClock& operator=(const ManualTickClock&) = delete;

  TimeTicks NowTicks() const override;
  // Moves the clock forward by |delta| (not negative).
  void Advance(TimeDelta delta);
  // Moves the clock to |ticks| unless it is already later: the clock never goes back.
  void AdvanceTo(TimeTicks ticks);

 private:
  std::atomic<int64_t> now_micros_;
};

}  // namespace base

#endif  // PLATFORM_BASE_MANUAL_CLOCK_H_
