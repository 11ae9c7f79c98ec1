// SyncLock, a plain mutex, and SyncCondition, a condition variable bound to one SyncLock.
//
// The lock is not recursive: acquiring it twice on one thread deadlocks. A condition may wake
// without a signal, so waiters re-test their predicate in a loop.
#ifndef PLATFORM_BASE_SYNC_LOCK_H_
#define PLATFORM_BASE_SYNC_LOCK_H_

#include <condition_variable>
#include <mutex>

#include "platform/base/time.h"

namespace base {

class SyncLock {
 public:
  SyncLock() = default;
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;

  // Blocks until the calling thread holds the lock.
  void Acquire();
  // Gives the lock up; the calling thread must hold it.
  void Release();

 private:
  friend class SyncCondition;
  std::mutex mutex_;
};

// Holds |lock| for the scope.
class AutoLock {
 public:
  explicit AutoLock(SyncLock& lock) : lock_(lock) { lock_.Acquire(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  ~AutoLock() { lock_.Release(); }

 private:
  SyncLock& lock_;
};

class SyncCondition {
 public:
  // |lock| must outlive the condition.
  explicit SyncCondition(SyncLock* lock);
  SyncCondition(const SyncCondition&) = delete;
  SyncCondition& operator=(const SyncCondition&) = delete;

  // Releases the lock (held by the caller), sleeps until woken, and takes the lock back.
  void Wait();
  // As Wait, for at most |max_time|. False when the time ran out without a wake-up.
  [[nodiscard]] bool TimedWait(TimeDelta max_time);
  // Wakes one waiter.
  void Signal();
  // Wakes every waiter.
  void Broadcast();

 private:
  SyncLock* lock_;
  std::condition_variable condition_;
};

}  // namespace base

#endif  // PLATFORM_BASE_SYNC_LOCK_H_
