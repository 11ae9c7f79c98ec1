// The mutex and condition variable of this layer, on the standard library's.
#include "platform/base/sync_lock.h"

#include "platform/base/logging.h"

namespace base {

void SyncLock::Acquire() { mutex_.lock(); }

void SyncLock::Release() { mutex_.unlock(); }

SyncCondition::SyncCondition(SyncLock* lock) : lock_(lock) { CHECK(lock_); }

void SyncCondition::Wait() {
  // The caller already holds the mutex: adopt it for the wait, then hand it back still held.
  std::unique_lock<std::mutex> held(lock_->mutex_, std::adopt_lock);
  condition_.wait(held);
  held.release();
}

bool SyncCondition::TimedWait(TimeDelta max_time) {
  std::unique_lock<std::mutex> held(lock_->mutex_, std::adopt_lock);
  std::cv_status status = condition_.wait_for(held, max_time);
  held.release();
  return status == std::cv_status::no_timeout;
}

void SyncCondition::Signal() { condition_.notify_one(); }

void SyncCondition::Broadcast() { condition_.notify_all(); }

}  // namespace base
