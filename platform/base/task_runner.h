// Task runners: where a task is posted to run later, in order, on one sequence (a thread's loop).
//
// Posting works from any thread. A task that can never run (its loop has ended) is destroyed
// unrun, which frees what it carries; PostTask then returns false. Task runners are shared:
// a thread's loop and everyone who posts to it hold the same std::shared_ptr.
#ifndef PLATFORM_BASE_TASK_RUNNER_H_
#define PLATFORM_BASE_TASK_RUNNER_H_

#include <memory>

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/time.h"

namespace base {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;

  // Runs |task| after every task posted before it. False when it will never run.
  virtual bool PostTask(const Location& from_here, OnceClosure task) = 0;
  // Runs |task| no earlier than |delay| from now (on the runner's clock).
  virtual bool PostDelayedTask(const Location& from_here, OnceClosure task, TimeDelta delay) = 0;
  // Whether the calling thread is the one that runs this runner's tasks.
  virtual bool RunsTasksInCurrentSequence() const = 0;

  // Runs |task| here, then |reply| on the task runner current where this was called.
  bool PostTaskAndReply(const Location& from_here, OnceClosure task, OnceClosure reply);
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
