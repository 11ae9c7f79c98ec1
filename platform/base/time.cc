// The real clocks.
#include "platform/base/time.h"

namespace base {
namespace {

class RealTickClock : public TickClock {
 public:
  TimeTicks NowTicks() const override {
    // time_point_cast truncates the steady clock's finer ticks to whole microseconds.
    return std::chrono::time_point_cast<TimeDelta>(std::chrono::steady_clock::now());
  }
};

class RealClock : public Clock {
 public:
  Time Now() const override {
    // The same truncation, on the wall clock.
    return std::chrono::time_point_cast<TimeDelta>(std::chrono::system_clock::now());
  }
};

}  // namespace

const TickClock* TickClock::Default() {
  // Allocated once and never deleted, so it stays valid even during static destruction.
  static const RealTickClock* clock = new RealTickClock();
  return clock;
}

const Clock* Clock::Default() {
  static const RealClock* clock = new RealClock();
  return clock;
}

}  // namespace base
