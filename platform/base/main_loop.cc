// The main loop: a FIFO of ready tasks, a timer map ordered by (deadline, sequence), a count of
// keep-alive tokens and an eventfd that wakes the owning thread.
#include "platform/base/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/sync_lock.h"

namespace base {
namespace {

thread_local MainLoop* g_current_loop = nullptr;

struct PendingTask {
  Location from_here;
  OnceClosure task;
};

using TimerKey = std::pair<TimeTicks, uint64_t>;

}  // namespace

// The shared half of a loop: what posters on other threads reach. It outlives the MainLoop
// while runners and tokens refer to it, refusing posts once closed.
class MainLoop::Core : public TaskRunner {
 public:
  // What a pass needs to decide whether to run, wait or give up.
  struct State {
    bool ready = false;
    std::optional<TimeTicks> deadline;
    int keep_alives = 0;
  };

  explicit Core(const TickClock* clock)
      : clock_(clock), owner_(std::this_thread::get_id()), event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    CHECK_GE(event_fd_, 0) << "eventfd failed: errno " << errno;
  }

  ~Core() override { close(event_fd_); }

  bool PostTask(const Location& from_here, OnceClosure task) override {
    {
      AutoLock hold(lock_);
      if (!closed_) {
        ready_.push_back(PendingTask{from_here, std::move(task)});
        WakeLocked();
        return true;
      }
    }
    return false;  // |task| is destroyed here, outside the lock.
  }

  bool PostDelayedTask(const Location& from_here, OnceClosure task, TimeDelta delay) override {
    return PostTimer(from_here, std::move(task), delay).has_value();
  }

  bool RunsTasksInCurrentSequence() const override {
    return std::this_thread::get_id() == owner_;
  }

  TaskHandle PostCancelableDelayedTask(const Location& from_here, OnceClosure task,
                                       TimeDelta delay) override;

  std::unique_ptr<KeepAlive> AcquireKeepAlive() override;

  // Queues a timer; its key, or nothing when the loop is closed.
  std::optional<TimerKey> PostTimer(const Location& from_here, OnceClosure task,
                                    TimeDelta delay) {
    const TimeTicks deadline = clock_->NowTicks() + std::max(delay, TimeDelta::zero());
    {
      AutoLock hold(lock_);
      if (!closed_) {
        TimerKey key(deadline, next_sequence_++);
        timers_.emplace(key, PendingTask{from_here, std::move(task)});
        WakeLocked();
        return key;
      }
    }
    return std::nullopt;
  }

  // Removes a timer that has not been moved to the ready queue yet.
  void EraseTimer(const TimerKey& key) {
    PendingTask unrun;
    AutoLock hold(lock_);
    auto it = timers_.find(key);
    if (it == timers_.end()) return;
    // Declared before the lock, so it is destroyed after the release: its captures may post.
    unrun = std::move(it->second);
    timers_.erase(it);
  }

  void AddKeepAlive() {
    AutoLock hold(lock_);
    ++keep_alives_;
  }

  void ReleaseKeepAlive() {
    AutoLock hold(lock_);
    CHECK_GT(keep_alives_, 0);
    --keep_alives_;
    WakeLocked();
  }

  bool PostTaskAndReleaseKeepAlive(const Location& from_here, OnceClosure task) {
    {
      AutoLock hold(lock_);
      CHECK_GT(keep_alives_, 0);
      --keep_alives_;
      WakeLocked();
      if (!closed_) {
        ready_.push_back(PendingTask{from_here, std::move(task)});
        return true;
      }
    }
    return false;
  }

  // Moves the due timers behind the ready tasks; how many tasks are ready now.
  size_t PromoteDueTimers() {
    const TimeTicks now = clock_->NowTicks();
    AutoLock hold(lock_);
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
      ready_.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    return ready_.size();
  }

  std::optional<PendingTask> TakeReadyTask() {
    AutoLock hold(lock_);
    if (ready_.empty()) return std::nullopt;
    PendingTask task = std::move(ready_.front());
    ready_.pop_front();
    return task;
  }

  State GetState() const {
    const TimeTicks now = clock_->NowTicks();
    AutoLock hold(lock_);
    State state;
    if (!timers_.empty()) state.deadline = timers_.begin()->first.first;
    state.ready = !ready_.empty() || (state.deadline && *state.deadline <= now);
    state.keep_alives = keep_alives_;
    return state;
  }

  // Refuses every later post and hands back what was pending, to be destroyed by the caller.
  std::vector<PendingTask> Close() {
    std::vector<PendingTask> unrun;
    AutoLock hold(lock_);
    closed_ = true;
    for (PendingTask& task : ready_) unrun.push_back(std::move(task));
    ready_.clear();
    for (auto& [key, task] : timers_) unrun.push_back(std::move(task));
    timers_.clear();
    return unrun;
  }

  void ClearWakeUps() {
    uint64_t count;
    while (read(event_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  }

  int event_fd() const { return event_fd_; }
  const TickClock* clock() const { return clock_; }

 private:
  class LoopKeepAlive : public KeepAlive {
   public:
    explicit LoopKeepAlive(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~LoopKeepAlive() override {
      if (core_) core_->ReleaseKeepAlive();
    }

    bool PostTaskAndRelease(const Location& from_here, OnceClosure task) override {
      CHECK(core_) << "A keep-alive posts only once.";
      std::shared_ptr<Core> core = std::move(core_);
      return core->PostTaskAndReleaseKeepAlive(from_here, std::move(task));
    }

   private:
    std::shared_ptr<Core> core_;
  };

  // Cancels the shared task and also drops its timer, so a cancelled timer does not keep the
  // loop from being idle until its deadline.
  class LoopTimerCanceller : public TaskHandle::Canceller {
   public:
    LoopTimerCanceller(std::shared_ptr<TaskHandle::Canceller> task,
                       std::weak_ptr<Core> core, TimerKey key)
        : task_(std::move(task)), core_(std::move(core)), key_(key) {}

    void Cancel() override {
      task_->Cancel();
      if (std::shared_ptr<Core> core = core_.lock()) core->EraseTimer(key_);
    }

    bool IsPending() const override { return task_->IsPending(); }

   private:
    std::shared_ptr<TaskHandle::Canceller> task_;
    std::weak_ptr<Core> core_;
    TimerKey key_;
  };

  void WakeLocked() {
    const uint64_t one = 1;
    while (write(event_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }

  const TickClock* const clock_;
  const std::thread::id owner_;
  const int event_fd_;
  mutable SyncLock lock_;
  std::deque<PendingTask> ready_;
  std::map<TimerKey, PendingTask> timers_;
  uint64_t next_sequence_ = 0;
  int keep_alives_ = 0;
  bool closed_ = false;
};

TaskHandle MainLoop::Core::PostCancelableDelayedTask(const Location& from_here,
                                                     OnceClosure task, TimeDelta delay) {
  auto [wrapper, canceller] = WrapCancelable(std::move(task));
  std::optional<TimerKey> key = PostTimer(from_here, std::move(wrapper), delay);
  if (!key) return TaskHandle();
  return TaskHandle(std::make_shared<LoopTimerCanceller>(
      std::move(canceller), std::static_pointer_cast<Core>(shared_from_this()), *key));
}

std::unique_ptr<KeepAlive> MainLoop::Core::AcquireKeepAlive() {
  AddKeepAlive();
  return std::make_unique<LoopKeepAlive>(std::static_pointer_cast<Core>(shared_from_this()));
}

MainLoop::MainLoop() : MainLoop(TickClock::Default(), nullptr) {}

MainLoop::MainLoop(const TickClock* clock) : MainLoop(clock, nullptr) {}

MainLoop::MainLoop(ManualTickClock* clock) : MainLoop(clock, clock) {}

MainLoop::MainLoop(const TickClock* clock, ManualTickClock* manual_clock)
    : core_(std::make_shared<Core>(clock)), manual_clock_(manual_clock) {
  CHECK(clock);
  CHECK(!g_current_loop) << "A thread has at most one MainLoop.";
  g_current_loop = this;
  scoped_current_ = std::make_unique<ScopedCurrentTaskRunner>(core_);
}

MainLoop::~MainLoop() {
  CheckOnOwnThread();
  // Destroyed here, outside the lock; a destructor that posts to this loop is refused.
  std::vector<PendingTask> unrun = core_->Close();
  unrun.clear();
  scoped_current_.reset();
  g_current_loop = nullptr;
}

MainLoop* MainLoop::Current() { return g_current_loop; }

std::shared_ptr<TaskRunner> MainLoop::task_runner() const { return core_; }

MainLoop::PassResult MainLoop::RunOnePass() {
  CheckOnOwnThread();
  for (;;) {
    if (RunReadyTasksUntil(nullptr)) return PassResult::kRan;
    const Core::State state = core_->GetState();
    if (state.ready) continue;
    if (!state.deadline && state.keep_alives == 0) return PassResult::kNothingToRun;
    if (AdvanceManualClockIfIdle()) continue;
    WaitForWork(manual_clock_ ? std::nullopt : state.deadline);
  }
}

bool MainLoop::RunReadyTasks() {
  CheckOnOwnThread();
  return RunReadyTasksUntil(nullptr);
}

int MainLoop::eventfd() const { return core_->event_fd(); }

std::optional<TimeTicks> MainLoop::NextDeadline() const { return core_->GetState().deadline; }

const TickClock* MainLoop::clock() const { return core_->clock(); }

void MainLoop::RunUntilQuit(const std::atomic<bool>& quit) {
  CheckOnOwnThread();
  while (!quit.load()) {
    if (RunReadyTasksUntil(&quit)) continue;
    if (quit.load()) break;
    const Core::State state = core_->GetState();
    if (state.ready) continue;
    if (AdvanceManualClockIfIdle()) continue;
    WaitForWork(manual_clock_ ? std::nullopt : state.deadline);
  }
}

bool MainLoop::RunReadyTasksUntil(const std::atomic<bool>* quit) {
  // Wake-ups are cleared before the queue is read: a post that lands after this leaves the
  // eventfd readable, so the next wait returns at once.
  core_->ClearWakeUps();
  // Only what is ready now: a task that keeps re-posting itself cannot starve the caller.
  size_t budget = core_->PromoteDueTimers();
  bool ran = false;
  while (budget-- > 0 && !(quit && quit->load())) {
    std::optional<PendingTask> pending = core_->TakeReadyTask();
    if (!pending) break;
    std::move(pending->task)();
    ran = true;
  }
  return ran;
}

void MainLoop::SetWaitHook(WaitHook hook) {
  CheckOnOwnThread();
  wait_hook_ = std::move(hook);
}

void MainLoop::WaitForWork(std::optional<TimeTicks> deadline) {
  if (wait_hook_) {
    // A copy: the hook may replace itself while it waits.
    WaitHook hook = wait_hook_;
    hook(deadline);
    return;
  }
  pollfd watched{core_->event_fd(), POLLIN, 0};
  timespec timeout{};
  timespec* timeout_pointer = nullptr;
  if (deadline) {
    TimeDelta left = *deadline - core_->clock()->NowTicks();
    if (left <= TimeDelta::zero()) return;
    timeout.tv_sec = left.count() / 1000000;
    timeout.tv_nsec = (left.count() % 1000000) * 1000;
    timeout_pointer = &timeout;
  }
  if (ppoll(&watched, 1, timeout_pointer, nullptr) < 0) CHECK_EQ(errno, EINTR);
}

bool MainLoop::AdvanceManualClockIfIdle() {
  if (!manual_clock_) return false;
  const Core::State state = core_->GetState();
  // A held keep-alive means another thread will post; time must not jump past its answer.
  if (state.ready || !state.deadline || state.keep_alives > 0) return false;
  manual_clock_->AdvanceTo(*state.deadline);
  return true;
}

void MainLoop::CheckOnOwnThread() const {
  CHECK(core_->RunsTasksInCurrentSequence()) << "A MainLoop runs only on its own thread.";
}

}  // namespace base
