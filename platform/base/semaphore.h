// A counting semaphore: Signal adds one, Wait blocks until it can take one away.
//
// Used where one thread must block until another reports that something finished.
#ifndef PLATFORM_BASE_SEMAPHORE_H_
#define PLATFORM_BASE_SEMAPHORE_H_

#include <cstdint>

#include "platform/base/sync_lock.h"
#include "platform/base/time.h"

namespace base {

class Semaphore {
 public:
  explicit Semaphore(int64_t initial_value = 0);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one to the count, waking one waiter.
  void Signal();
  // Blocks until the count is positive, then takes one away.
  void Wait();
  // As Wait, for at most |max_time|. False (and the count unchanged) when the time ran out.
  [[nodiscard]] bool TimedWait(TimeDelta max_time);

 private:
  SyncLock lock_;
  SyncCondition condition_{&lock_};
  int64_t value_;
};

}  // namespace base

#endif  // PLATFORM_BASE_SEMAPHORE_H_
