// The counting semaphore, on SyncLock and SyncCondition.
#include "platform/base/semaphore.h"

#include "platform/base/logging.h"

namespace base {

Semaphore::Semaphore(int64_t initial_value) : value_(initial_value) { CHECK_GE(value_, 0); }

void Semaphore::Signal() {
  AutoLock hold(lock_);
  ++value_;
  condition_.Signal();
}

void Semaphore::Wait() {
  AutoLock hold(lock_);
  while (value_ == 0) condition_.Wait();
  --value_;
}

bool Semaphore::TimedWait(TimeDelta max_time) {
  const TimeTicks deadline = TickClock::Default()->NowTicks() + max_time;
  AutoLock hold(lock_);
  while (value_ == 0) {
    const TimeDelta left = deadline - TickClock::Default()->NowTicks();
    // Spurious wake-ups must not stretch the wait, so the time left is measured each round.
    if (left <= TimeDelta::zero() || !condition_.TimedWait(left)) {
      if (value_ == 0) return false;
      break;
    }
  }
  --value_;
  return true;
}

}  // namespace base
