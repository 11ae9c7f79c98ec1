/*
 * Tests of MainLoop and RunLoop: the order of tasks and timers, cancellation, keep-alive tokens,
 * destruction with tasks pending, the outside-pump interface, and nested or early-quit RunLoops.
 * The tests that use timers with long delays build the loop on a ManualTickClock, so delayed tasks
 * run without real waiting; tests that need real timing use short sleeps on helper threads.
 * RunUntilNothingToRun drives a loop until RunOnePass reports kNothingToRun, which requires that
 * no task, timer or keep-alive be left. Helper threads post through the loop's shared task runner
 * and are joined before the test returns.
 */
#include "platform/base/main_loop.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/manual_clock.h"
#include "platform/base/run_loop.h"

namespace base {
namespace {

// Counts its live instances, to show that a task destroyed unrun frees what it carries.
struct Tracked {
  // Each live instance adds one to the counter, so a count of zero proves that every captured
  // Tracked was destroyed. Copying is deleted, so the count cannot be thrown off by copies.
  explicit Tracked(std::atomic<int>* live) : live(live) { ++*live; }
  Tracked(const Tracked&) = delete;
  ~Tracked() { --*live; }
  std::atomic<int>* live;
};

// On a ManualTickClock, a pass that finds nothing ready jumps the clock to the next deadline, so a
// loop that keeps calling RunOnePass finishes every timer chain without real waiting.
void RunUntilNothingToRun(MainLoop& loop) {
  while (loop.RunOnePass() == MainLoop::PassResult::kRan) {
  }
}

TEST(MainLoopTest, RunsTasksAndTimersInOrder) {
  ManualTickClock clock;
  MainLoop loop(&clock);
  std::vector<int> order;
  auto runner = GetCurrentTaskRunner();
  ASSERT_EQ(runner, loop.task_runner());
  // Timers with equal deadlines keep their posting order; tasks come before later timers.
  runner->PostDelayedTask(FROM_HERE, [&] { order.push_back(5); }, Seconds(2));
  // This timer and the next are both due at 1 s and are posted as 3 then 4, so they must run in
  // that order.
  runner->PostDelayedTask(FROM_HERE, [&] { order.push_back(3); }, Seconds(1));
  runner->PostDelayedTask(FROM_HERE, [&] { order.push_back(4); }, Seconds(1));
  // A plain task is ready at once, so it runs before any timer. Trace: 1 runs, then 2, which it
  // posted. Then the clock jumps to +1 s, running 3 and 4. Then it jumps to +2 s, running 5.
  runner->PostTask(FROM_HERE, [&] {
    order.push_back(1);
    // Posted from inside a task: runs after what is already queued, never inside this call.
    runner->PostTask(FROM_HERE, [&] { order.push_back(2); });
  });
  RunUntilNothingToRun(loop);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

// On the real clock, RunOnePass has to block until the 30 ms timer is due, and the timer must not
// fire earlier.
TEST(MainLoopTest, TimerNeverFiresEarlyOnTheRealClock) {
  MainLoop loop;
  const TimeTicks posted = TickClock::Default()->NowTicks();
  TimeTicks fired;
  loop.task_runner()->PostDelayedTask(
      FROM_HERE, [&] { fired = TickClock::Default()->NowTicks(); }, Milliseconds(30));
  EXPECT_EQ(loop.RunOnePass(), MainLoop::PassResult::kRan);
  EXPECT_GE(fired - posted, Milliseconds(30));
  // Once the timer has run, no task, timer or keep-alive is left, so the pass returns without
  // blocking.
  EXPECT_EQ(loop.RunOnePass(), MainLoop::PassResult::kNothingToRun);
}

TEST(MainLoopTest, CancelledTimerIsFreedAndDoesNotKeepTheLoopBusy) {
  MainLoop loop;
  std::atomic<int> live = 0;
  bool ran = false;
  TaskHandle handle = loop.task_runner()->PostCancelableDelayedTask(
      FROM_HERE, [&ran, t = std::make_unique<Tracked>(&live)] { ran = true; }, Seconds(3600));
  EXPECT_TRUE(handle.IsPending());
  EXPECT_EQ(loop.NextDeadline().has_value(), true);
  handle.Cancel();
  EXPECT_FALSE(handle.IsPending());
  // Cancel destroys the task and the Tracked it captured at once, before any pass runs.
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(loop.NextDeadline().has_value());
  // Answers at once instead of waiting an hour for the cancelled timer.
  EXPECT_EQ(loop.RunOnePass(), MainLoop::PassResult::kNothingToRun);
  EXPECT_FALSE(ran);
  // A second Cancel on a handle that is no longer pending must do nothing.
  handle.Cancel();
}

TEST(MainLoopTest, CancelAfterTheTimerIsDueStillStopsIt) {
  ManualTickClock clock;
  MainLoop loop(&clock);
  bool ran = false;
  TaskHandle handle;
  loop.task_runner()->PostTask(FROM_HERE, [&] {
    // While this task runs, the clock moves 10 s. At the next pass both the 1 s timer and the 5 s
    // timer are due.
    clock.Advance(Seconds(10));  // The timer below is due when the next pass starts.
  });
  handle = loop.task_runner()->PostCancelableDelayedTask(FROM_HERE, [&] { ran = true; },
                                                         Seconds(5));
  // Its 1 s deadline is earlier than 5 s, so once both are due this task runs first and cancels a
  // timer that is already due.
  loop.task_runner()->PostDelayedTask(FROM_HERE, [&] { handle.Cancel(); }, Seconds(1));
  RunUntilNothingToRun(loop);
  EXPECT_FALSE(ran);
}

TEST(MainLoopTest, ManualClockRunsTwentyRetriesEveryFiveSecondsAtOnce) {
  ManualTickClock clock;
  MainLoop loop(&clock);
  const TimeTicks start = clock.NowTicks();
  std::vector<TimeDelta> fired_at;
  // Each firing records its offset from the start and posts the next retry 5 s after its own time.
  std::function<void()> retry = [&] {
    fired_at.push_back(clock.NowTicks() - start);
    // After the 20th firing nothing more is posted, so the loop can report kNothingToRun.
    if (fired_at.size() < 20) loop.task_runner()->PostDelayedTask(FROM_HERE, retry, Seconds(5));
  };
  loop.task_runner()->PostDelayedTask(FROM_HERE, retry, Seconds(5));
  const TimeTicks real_start = TickClock::Default()->NowTicks();
  RunUntilNothingToRun(loop);
  ASSERT_EQ(fired_at.size(), 20u);
  // Firing i happens at 5 * (i + 1) seconds: i = 0 at 5 s, i = 19 at 100 s.
  for (size_t i = 0; i < fired_at.size(); ++i) EXPECT_EQ(fired_at[i], Seconds(5 * (i + 1)));
  // A hundred simulated seconds must not be waited for (a generous bound against a hang).
  EXPECT_LT(TickClock::Default()->NowTicks() - real_start, Seconds(10));
}

TEST(MainLoopTest, KeepAliveHoldsOffNothingToRunUntilItPostsOrIsDropped) {
  MainLoop loop;
  bool ran = false;
  std::unique_ptr<KeepAlive> token = loop.task_runner()->AcquireKeepAlive();
  std::thread poster([&token, &ran] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Posts the task and gives up the token in one step. It returns true because the loop still
    // exists.
    EXPECT_TRUE(token->PostTaskAndRelease(FROM_HERE, [&ran] { ran = true; }));
  });
  // Without the token this pass would answer "nothing to run" at once.
  EXPECT_EQ(loop.RunOnePass(), MainLoop::PassResult::kRan);
  EXPECT_TRUE(ran);
  poster.join();
  // Nothing is held after this, so the next pass answers at once.
  token.reset();
  EXPECT_EQ(loop.RunOnePass(), MainLoop::PassResult::kNothingToRun);

  std::unique_ptr<KeepAlive> unused = loop.task_runner()->AcquireKeepAlive();
  std::thread dropper([&unused] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unused.reset();
  });
  // The only hold on the loop is the token, so this pass waits until the other thread drops it,
  // then finds nothing to run.
  EXPECT_EQ(loop.RunOnePass(), MainLoop::PassResult::kNothingToRun);
  dropper.join();
}

TEST(MainLoopTest, PostingAndReleasingIsAtomicUnderStress) {
  MainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::atomic<int> ran = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds one token at a time and hands the next one over inside its post, so
    // there is always a live token or a queued task until the very last post.
    std::unique_ptr<KeepAlive> first = loop.task_runner()->AcquireKeepAlive();
    // The first token is acquired here on the test thread, before the worker starts. So the loop
    // below sees a keep-alive for each worker from the start.
    threads.emplace_back([runner = loop.task_runner(), first = std::move(first), &ran]() mutable {
      std::unique_ptr<KeepAlive> token = std::move(first);
      for (int i = 0; i < kPerThread; ++i) {
        // For the last post, next is null, so the final PostTaskAndRelease leaves this worker
        // holding nothing.
        std::unique_ptr<KeepAlive> next =
            i + 1 < kPerThread ? runner->AcquireKeepAlive() : nullptr;
        token->PostTaskAndRelease(FROM_HERE, [&ran] { ++ran; });
        token = std::move(next);
      }
    });
  }
  // A pass may return kNothingToRun only after every worker has made its last post and all 4 * 200
  // = 800 tasks have run. An early stop would fail the count below.
  while (loop.RunOnePass() == MainLoop::PassResult::kRan) {
  }
  EXPECT_EQ(ran, kThreads * kPerThread);
  // Workers are joined only after the loop drains, because they may still be returning from their
  // last post.
  for (std::thread& thread : threads) thread.join();
}

TEST(MainLoopTest, DestroyedLoopFreesPendingTasksAndRefusesLaterPosts) {
  std::atomic<int> live = 0;
  std::shared_ptr<TaskRunner> runner;
  std::unique_ptr<KeepAlive> token;
  bool ran = false;
  {
    MainLoop loop;
    runner = loop.task_runner();
    token = runner->AcquireKeepAlive();
    runner->PostTask(FROM_HERE, [&ran, t = std::make_unique<Tracked>(&live)] { ran = true; });
    runner->PostDelayedTask(
        FROM_HERE, [&ran, t = std::make_unique<Tracked>(&live)] { ran = true; }, Seconds(1));
    // One Tracked lives in the queued task and one in the pending timer.
    EXPECT_EQ(live, 2);
  }
  // The loop's destructor destroyed both tasks without running them, freeing what they captured.
  EXPECT_EQ(live, 0);
  // Destroying the loop also removes the thread's current task runner.
  EXPECT_FALSE(HasCurrentTaskRunner());
  // A refused post still destroys its task, which is why the count is still zero afterwards.
  EXPECT_FALSE(runner->PostTask(FROM_HERE, [t = std::make_unique<Tracked>(&live)] {}));
  EXPECT_FALSE(token->PostTaskAndRelease(FROM_HERE, [t = std::make_unique<Tracked>(&live)] {}));
  EXPECT_FALSE(
      runner->PostCancelableDelayedTask(FROM_HERE, [] {}, Seconds(1)).IsPending());
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(ran);
}

TEST(MainLoopTest, OutsidePumpSeesWakeUpsAndDeadlines) {
  ManualTickClock clock;
  MainLoop loop(&clock);
  // An empty loop returns false without blocking.
  EXPECT_FALSE(loop.RunReadyTasks());
  loop.task_runner()->PostDelayedTask(FROM_HERE, [] {}, Seconds(6));
  // The deadline is the manual clock's current time plus 6 s.
  EXPECT_EQ(loop.NextDeadline(), clock.NowTicks() + Seconds(6));
  // RunReadyTasks does not move the manual clock, so the timer stays pending until the test
  // advances the clock.
  EXPECT_FALSE(loop.RunReadyTasks());  // Not due: a pump must not run it early.
  clock.Advance(Seconds(6));
  EXPECT_TRUE(loop.RunReadyTasks());
  EXPECT_FALSE(loop.NextDeadline().has_value());
  int fds_ready = 0;
  // The posting thread is joined first, so the post has already happened and the eventfd should
  // already be readable when poll starts.
  std::thread([runner = loop.task_runner()] { runner->PostTask(FROM_HERE, [] {}); }).join();
  pollfd watched{loop.eventfd(), POLLIN, 0};
  // The 1000 ms timeout only bounds the wait. A readable eventfd makes poll return 1 at once.
  fds_ready = poll(&watched, 1, 1000);
  EXPECT_EQ(fds_ready, 1);
  EXPECT_TRUE(loop.RunReadyTasks());
}

TEST(RunLoopTest, NestedRunsQuitInnermostFirst) {
  MainLoop loop;
  std::vector<std::string> events;
  RunLoop outer;
  loop.task_runner()->PostTask(FROM_HERE, [&] {
    RunLoop inner;
    loop.task_runner()->PostTask(FROM_HERE, [&] {
      events.push_back("inner task");
      inner.Quit();
    });
    // This nested Run serves the task posted just above. Its Quit returns here, and only then is
    // "inner done" recorded and the outer run quit.
    inner.Run();
    events.push_back("inner done");
    outer.Quit();
  });
  outer.Run();
  EXPECT_EQ(events, (std::vector<std::string>{"inner task", "inner done"}));
}

TEST(RunLoopTest, QuitBeforeRunReturnsAtOnceAndQuitWorksFromAnotherThread) {
  MainLoop loop;
  {
    RunLoop early;
    // A quit made before Run is remembered, so the Run below returns at once.
    early.QuitClosure()();
    early.Run();  // Would block forever if the early quit were lost.
  }
  RunLoop waiting;
  // Calling the quit closure from another thread after 20 ms wakes the waiting Run.
  std::thread quitter([quit = waiting.QuitClosure()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quit();
  });
  waiting.Run();
  quitter.join();
  // A closure that outlives its RunLoop is harmless.
  RepeatingClosure stale;
  {
    RunLoop gone;
    stale = gone.QuitClosure();
  }
  stale();
}

TEST(RunLoopTest, RunUntilIdleLeavesFutureTimersAlone) {
  MainLoop loop;
  int ran = 0;
  loop.task_runner()->PostTask(FROM_HERE, [&] {
    ++ran;
    loop.task_runner()->PostTask(FROM_HERE, [&] { ++ran; });
  });
  loop.task_runner()->PostDelayedTask(FROM_HERE, [&] { ran += 100; }, Seconds(3600));
  // Runs the task and the task it posts, giving 2, but leaves the timer that is an hour away.
  RunLoop().RunUntilIdle();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace base
