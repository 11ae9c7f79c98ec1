// The calling thread's current task runner, post-task-and-reply, and the generic keep-alive and
// cancellation that runners without their own use.
#include "platform/base/task_runner.h"

#include <utility>

#include "platform/base/logging.h"
#include "platform/base/sync_lock.h"

namespace base {
namespace {

// Points to a heap-held runner slot for this thread. The first ScopedCurrentTaskRunner makes it,
// and it is freed when a scope ends by restoring an empty runner; null means no runner is current.
thread_local std::shared_ptr<TaskRunner>* g_current = nullptr;

// A token that keeps nothing alive: the runner has no idle state to hold off.
class PostOnlyKeepAlive : public KeepAlive {
 public:
  explicit PostOnlyKeepAlive(std::shared_ptr<TaskRunner> runner) : runner_(std::move(runner)) {}

  bool PostTaskAndRelease(const Location& from_here, OnceClosure task) override {
    // runner_ is moved out below, so a second call finds it null and stops the process.
    CHECK(runner_) << "A keep-alive posts only once.";
    std::shared_ptr<TaskRunner> runner = std::move(runner_);
    return runner->PostTask(from_here, std::move(task));
  }

 private:
  std::shared_ptr<TaskRunner> runner_;
};

// The task of a cancellable post, shared by the queued wrapper and the handle.
class CancelableTask : public TaskHandle::Canceller {
 public:
  explicit CancelableTask(OnceClosure task) : task_(std::move(task)) {}

  // Take empties task_ under the lock, and the closure is destroyed when this returns, after the
  // lock is released; a later run of the wrapper then finds nothing to run.
  void Cancel() override { OnceClosure unrun = Take(); }

  bool IsPending() const override {
    AutoLock hold(lock_);
    return static_cast<bool>(task_);
  }

  OnceClosure Take() {
    AutoLock hold(lock_);
    // exchange leaves task_ empty, so only one caller, either the wrapper or Cancel, ever gets the
    // task.
    return std::exchange(task_, nullptr);
  }

 private:
  mutable SyncLock lock_;
  OnceClosure task_;
};

}  // namespace

TaskHandle::TaskHandle(std::shared_ptr<Canceller> canceller) : canceller_(std::move(canceller)) {}

void TaskHandle::Cancel() {
  if (canceller_) canceller_->Cancel();
}

bool TaskHandle::IsPending() const { return canceller_ && canceller_->IsPending(); }

std::pair<OnceClosure, std::shared_ptr<TaskHandle::Canceller>> TaskRunner::WrapCancelable(
    OnceClosure task) {
  auto state = std::make_shared<CancelableTask>(std::move(task));
  // The wrapper and the returned canceller share one state, so the task runs only if Cancel has
  // not already taken it.
  OnceClosure wrapper = [state]() {
    OnceClosure task = state->Take();
    if (task) std::move(task)();
  };
  return {std::move(wrapper), std::move(state)};
}

TaskHandle TaskRunner::PostCancelableDelayedTask(const Location& from_here, OnceClosure task,
                                                 TimeDelta delay) {
  auto [wrapper, canceller] = WrapCancelable(std::move(task));
  // A failed post returns an empty handle, whose Cancel does nothing and whose IsPending is false.
  if (!PostDelayedTask(from_here, std::move(wrapper), delay)) return TaskHandle();
  return TaskHandle(std::move(canceller));
}

std::unique_ptr<KeepAlive> TaskRunner::AcquireKeepAlive() {
  // The token holds a reference to this runner until it posts.
  return std::make_unique<PostOnlyKeepAlive>(shared_from_this());
}

bool TaskRunner::PostTaskAndReply(const Location& from_here, OnceClosure task,
                                  OnceClosure reply) {
  // The reply runner is taken on the posting thread, so the reply goes back there; posting from a
  // thread with no current runner stops the process.
  std::shared_ptr<TaskRunner> reply_runner = GetCurrentTaskRunner();
  return PostTask(from_here, [from_here, task = std::move(task), reply = std::move(reply),
                              reply_runner = std::move(reply_runner)]() mutable {
    std::move(task)();
    // The reply is posted only after the task has returned, to the runner that was captured at
    // post time.
    reply_runner->PostTask(from_here, std::move(reply));
  });
}

std::shared_ptr<TaskRunner> GetCurrentTaskRunner() {
  CHECK(g_current && *g_current) << "No task runner is current on this thread.";
  return *g_current;
}

bool HasCurrentTaskRunner() { return g_current && *g_current; }

ScopedCurrentTaskRunner::ScopedCurrentTaskRunner(std::shared_ptr<TaskRunner> runner) {
  // The slot is allocated by the first scope on a thread; nested scopes reuse it.
  if (!g_current) g_current = new std::shared_ptr<TaskRunner>();
  // The runner that was current before this scope is kept, so nested scopes restore their runners
  // in reverse order.
  previous_ = std::move(*g_current);
  *g_current = std::move(runner);
}

ScopedCurrentTaskRunner::~ScopedCurrentTaskRunner() {
  *g_current = std::move(previous_);
  // The slot is freed once the restored runner is empty, which for nested scopes happens when the
  // outermost one ends.
  if (!*g_current) {
    delete g_current;
    g_current = nullptr;
  }
}

}  // namespace base
