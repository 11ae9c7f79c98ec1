/*
 * Exercises SyncCondition wake-ups and timeouts, and Semaphore counting, on real threads, using
 * sleeps and joins to order them.
 */
#include "platform/base/sync_lock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/semaphore.h"

namespace base {
namespace {

TEST(SyncConditionTest, BroadcastWakesEveryWaiter) {
  SyncLock lock;
  SyncCondition condition(&lock);
  bool go = false;
  int waiting = 0;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      AutoLock hold(lock);
      // The waiters and the main thread wait on one condition, so Broadcast is used: Signal could
      // wake another waiter instead of the main thread.
      ++waiting;
      condition.Broadcast();  // Tells the main thread one more is in place.
      while (!go) condition.Wait();
      ++woken;
    });
  }
  {
    AutoLock hold(lock);
    while (waiting < 4) condition.Wait();
    go = true;
    condition.Broadcast();
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 4);
}

TEST(SyncConditionTest, TimedWaitTimesOutWithTheLockHeld) {
  SyncLock lock;
  SyncCondition condition(&lock);
  AutoLock hold(lock);
  // After a timeout, TimedWait must hand the lock back still held; the thread below checks this by
  // failing to take it.
  EXPECT_FALSE(condition.TimedWait(Milliseconds(10)));
  // Still held: another thread cannot get it until this scope ends.
  bool other_got_it = false;
  std::thread other([&] {
    AutoLock other_hold(lock);
    other_got_it = true;
  });
  // This gives the other thread time to block on the lock; if TimedWait had dropped it,
  // other_got_it would already be true.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(other_got_it);
  // The lock is released by hand so the other thread can finish, then taken again after the join
  // so the AutoLock's destructor releases a held lock.
  lock.Release();
  other.join();
  lock.Acquire();
  EXPECT_TRUE(other_got_it);
}

TEST(SemaphoreTest, CountsSignalsAndTimesOut) {
  Semaphore semaphore(1);
  // This takes the initial count of one, leaving zero, so the next TimedWait times out.
  semaphore.Wait();
  EXPECT_FALSE(semaphore.TimedWait(Milliseconds(10)));
  std::thread signaller([&] {
    semaphore.Signal();
    semaphore.Signal();
  });
  // This Wait and the TimedWait below consume both signals in whatever order they arrive, so the
  // count ends at zero.
  semaphore.Wait();
  EXPECT_TRUE(semaphore.TimedWait(Seconds(10)));
  signaller.join();
  // With a zero delay the deadline has already passed, so the time left is not positive and the
  // call returns false without sleeping.
  EXPECT_FALSE(semaphore.TimedWait(TimeDelta::zero()));
}

}  // namespace
}  // namespace base
