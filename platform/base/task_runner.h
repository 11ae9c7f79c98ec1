// Task runners: where a task is posted to run later, in order, on one sequence (a thread's loop).
//
// Posting works from any thread. A task that can never run (its loop has ended) is destroyed
// unrun, which frees what it carries; PostTask then returns false. Task runners are shared:
// a thread's loop and everyone who posts to it hold the same std::shared_ptr.
#ifndef PLATFORM_BASE_TASK_RUNNER_H_
#define PLATFORM_BASE_TASK_RUNNER_H_

#include <memory>
#include <utility>

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/time.h"

namespace base {

// A promise to post one more task to a runner. While a token of a MainLoop's runner lives,
// that loop is not idle (RunOnePass waits instead of answering "nothing to run"). Posting and
// releasing happen in one step, so the loop never sees the token gone before the task is there.
// Destroying a token that never posted just releases it.
class KeepAlive {
 public:
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;
  virtual ~KeepAlive() = default;

  // Posts |task| and releases the token, atomically; at most once per token.
  virtual bool PostTaskAndRelease(const Location& from_here, OnceClosure task) = 0;

 protected:
  KeepAlive() = default;
};

// Cancels one delayed task. Cancelling destroys the task unrun (freeing what it carries) unless
// it has already started; destroying the handle does not cancel.
class TaskHandle {
 public:
  // What a runner supplies to cancel its task.
  class Canceller {
   public:
    virtual ~Canceller() = default;
    virtual void Cancel() = 0;
    virtual bool IsPending() const = 0;
  };

  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<Canceller> canceller);
  TaskHandle(TaskHandle&&) = default;
  TaskHandle& operator=(TaskHandle&&) = default;

  // Destroys the task unrun if it has not started yet. Safe to call more than once.
  void Cancel();
  // Whether the task is still waiting to run.
  bool IsPending() const;

 private:
  std::shared_ptr<Canceller> canceller_;
};

class TaskRunner : public std::enable_shared_from_this<TaskRunner> {
 public:
  virtual ~TaskRunner() = default;

  // Runs |task| after every task posted before it. False when it will never run.
  virtual bool PostTask(const Location& from_here, OnceClosure task) = 0;
  // Runs |task| no earlier than |delay| from now (on the runner's clock).
  virtual bool PostDelayedTask(const Location& from_here, OnceClosure task, TimeDelta delay) = 0;
  // Whether the calling thread is the one that runs this runner's tasks.
  virtual bool RunsTasksInCurrentSequence() const = 0;

  // As PostDelayedTask, with a handle that can cancel the task (an invalid one when it will
  // never run).
  virtual TaskHandle PostCancelableDelayedTask(const Location& from_here, OnceClosure task,
                                               TimeDelta delay);
  // A token for one later post. Runners without an idle state hand out tokens that only post.
  virtual std::unique_ptr<KeepAlive> AcquireKeepAlive();

  // Runs |task| here, then |reply| on the task runner current where this was called.
  bool PostTaskAndReply(const Location& from_here, OnceClosure task, OnceClosure reply);

 protected:
  // Splits |task| into the closure to queue and the canceller of a TaskHandle: whichever runs
  // first takes the task, so a cancelled task is freed at once even while its closure waits.
  static std::pair<OnceClosure, std::shared_ptr<TaskHandle::Canceller>> WrapCancelable(
      OnceClosure task);
};

// The task runner of the calling thread: set by the loop that runs on it. Fatal where none is.
std::shared_ptr<TaskRunner> GetCurrentTaskRunner();
bool HasCurrentTaskRunner();

// Makes |runner| the calling thread's current task runner while the object lives (used by the
// loops and threads of this layer).
class ScopedCurrentTaskRunner {
 public:
  explicit ScopedCurrentTaskRunner(std::shared_ptr<TaskRunner> runner);
  ScopedCurrentTaskRunner(const ScopedCurrentTaskRunner&) = delete;
  ScopedCurrentTaskRunner& operator=(const ScopedCurrentTaskRunner&) = delete;
  ~ScopedCurrentTaskRunner();

 private:
  std::shared_ptr<TaskRunner> previous_;
};

}  // namespace base

#endif  // PLATFORM_BASE_TASK_RUNNER_H_
