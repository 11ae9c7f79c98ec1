// MainLoop: the task queue, timers and keep-alive tokens of one thread, and the pump that runs
// them (poll() on an eventfd, or a foreign event loop through eventfd()/NextDeadline()).
//
// Tasks run on the owning thread in the order posted; timers in deadline order, never before
// their deadline on the loop's clock. Constructing a loop makes its runner the thread's current
// one. Destroying it destroys every pending task unrun, on the owning thread; later posts fail
// and destroy their task. On a ManualTickClock the loop jumps the clock to the next deadline
// whenever no task is ready and no keep-alive is held. One loop per thread.
#ifndef PLATFORM_BASE_MAIN_LOOP_H_
#define PLATFORM_BASE_MAIN_LOOP_H_

#include <atomic>
#include <memory>
#include <optional>

#include "platform/base/callback.h"
#include "platform/base/manual_clock.h"
#include "platform/base/task_runner.h"
#include "platform/base/time.h"

namespace base {

class MainLoop {
 public:
  enum class PassResult { kRan, kNothingToRun };

  // A loop on the real monotonic clock.
  MainLoop();
  // A loop whose timers follow |clock|, which must outlive the loop.
  explicit MainLoop(const TickClock* clock);
  // A loop that also moves |clock| to the next deadline when nothing else can run.
  explicit MainLoop(ManualTickClock* clock);
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  // The loop of the calling thread, or null.
  static MainLoop* Current();

  // The runner that posts to this loop; valid (but refusing posts) after the loop is gone.
  std::shared_ptr<TaskRunner> task_runner() const;
  // Blocks until at least one task or timer ran; kNothingToRun only when no task, no timer and
  // no keep-alive exists.
  PassResult RunOnePass();
  // Runs the tasks that are ready and the timers that are due, without blocking. True if any.
  bool RunReadyTasks();
  // Readable when a post or wake-up arrived; for an outside pump to watch.
  int eventfd() const;
  // The earliest timer's deadline, if any timer is pending.
  std::optional<TimeTicks> NextDeadline() const;
  // The clock of the timers.
  const TickClock* clock() const;

  // How an outside event loop waits in this loop's place: it returns once eventfd() is readable,
  // |deadline| (on the real clock) has passed, or it handled an event of its own. Every wait of
  // this loop (RunOnePass, nested RunLoops) goes through it while it is set; null restores poll().
  using WaitHook = RepeatingCallback<void(std::optional<TimeTicks> deadline)>;
  void SetWaitHook(WaitHook hook);

 private:
  friend class RunLoop;
  class Core;

  MainLoop(const TickClock* clock, ManualTickClock* manual_clock);

  // Runs tasks until |quit| is set, waiting when idle (a nested run).
  void RunUntilQuit(const std::atomic<bool>& quit);
  // Runs what is ready, one task at a time, until nothing is or |quit| is set. True if any ran.
  bool RunReadyTasksUntil(const std::atomic<bool>* quit);
  // Blocks until something is posted or woken, or |deadline| on the real clock passes.
  void WaitForWork(std::optional<TimeTicks> deadline);
  // Whether the clock was moved to the next deadline because nothing else can run.
  bool AdvanceManualClockIfIdle();
  void CheckOnOwnThread() const;

  std::shared_ptr<Core> core_;
  ManualTickClock* manual_clock_;
  std::unique_ptr<ScopedCurrentTaskRunner> scoped_current_;
  WaitHook wait_hook_;
};

}  // namespace base

#endif  // PLATFORM_BASE_MAIN_LOOP_H_
