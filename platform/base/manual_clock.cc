// The manual tick clock.
#include "platform/base/manual_clock.h"

#include "platform/base/logging.h"

namespace base {

// The start time is stored as its raw count in an atomic, so reads and moves work from any thread.
ManualTickClock::ManualTickClock(TimeTicks start)
    : now_micros_(start.time_since_epoch().count()) {}

TimeTicks ManualTickClock::NowTicks() const { return TimeTicks(TimeDelta(now_micros_.load())); }

void ManualTickClock::Advance(TimeDelta delta) {
  CHECK_GE(delta.count(), 0);
  now_micros_.fetch_add(delta.count());
}

void ManualTickClock::AdvanceTo(TimeTicks ticks) {
  int64_t now = now_micros_.load();
  const int64_t target = ticks.time_since_epoch().count();
  // On failure compare_exchange_weak reloads now. If another thread has already moved the clock
  // past target, the loop ends and the clock never goes back.
  while (now < target && !now_micros_.compare_exchange_weak(now, target)) {
  }
}

}  // namespace base
