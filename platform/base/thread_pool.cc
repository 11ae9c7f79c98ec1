// The worker pool: a queue guarded by one lock, workers that wait on a condition until a task
// is ready or the earliest delayed task is due, and a registry of live pools for exit.
#include "platform/base/thread_pool.h"

#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "platform/base/logging.h"
#include "platform/base/named_thread.h"
#include "platform/base/sync_lock.h"

namespace base {
namespace {

struct PoolTask {
  Location from_here;
  OnceClosure task;
};

// Every pool not yet destroyed, for the exit handler; and the process-wide instance.
SyncLock& RegistryLock() {
  static SyncLock* lock = new SyncLock();
  return *lock;
}
std::set<ThreadPool*>& LivePools() {
  static auto* pools = new std::set<ThreadPool*>();
  return *pools;
}
ThreadPool* g_instance = nullptr;

void ShutDownLivePoolsAtExit() {
  std::set<ThreadPool*> pools;
  {
    AutoLock hold(RegistryLock());
    pools = LivePools();
  }
  for (ThreadPool* pool : pools) pool->Shutdown();
}

}  // namespace

class ThreadPool::Core : public TaskRunner {
 public:
  bool PostTask(const Location& from_here, OnceClosure task) override {
    return PostDelayedTask(from_here, std::move(task), TimeDelta::zero());
  }

  bool PostDelayedTask(const Location& from_here, OnceClosure task, TimeDelta delay) override {
    const TimeTicks due = TickClock::Default()->NowTicks() + std::max(delay, TimeDelta::zero());
    {
      AutoLock hold(lock_);
      if (!shutting_down_) {
        if (delay <= TimeDelta::zero()) {
          ready_.push_back(PoolTask{from_here, std::move(task)});
        } else {
          delayed_.emplace(std::make_pair(due, next_sequence_++),
                           PoolTask{from_here, std::move(task)});
        }
        wake_.Signal();
        return true;
      }
    }
    return false;
  }

  bool RunsTasksInCurrentSequence() const override { return current_pool_ == this; }

  // The body of one worker: runs tasks until the pool shuts down and the queue is empty.
  void RunWorker() {
    current_pool_ = this;
    ScopedCurrentTaskRunner current(shared_from_this());
    AutoLock hold(lock_);
    for (;;) {
      const TimeTicks now = TickClock::Default()->NowTicks();
      while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
      }
      if (!ready_.empty()) {
        PoolTask pending = std::move(ready_.front());
        ready_.pop_front();
        lock_.Release();
        std::move(pending.task)();
        pending = PoolTask();  // What the task carries is freed outside the lock too.
        lock_.Acquire();
        continue;
      }
      if (shutting_down_) break;
      if (delayed_.empty()) {
        wake_.Wait();
      } else {
        (void)wake_.TimedWait(delayed_.begin()->first.first - now);
      }
    }
    current_pool_ = nullptr;
  }

  // Refuses later posts and wakes every worker so it can finish the queue and end.
  void BeginShutdown() {
    AutoLock hold(lock_);
    shutting_down_ = true;
    wake_.Broadcast();
  }

  // What is left once the workers are gone: delayed tasks never due, or tasks posted to a pool
  // never started. Handed back to be destroyed outside the lock.
  std::vector<PoolTask> TakeLeftovers() {
    std::vector<PoolTask> unrun;
    AutoLock hold(lock_);
    for (PoolTask& task : ready_) unrun.push_back(std::move(task));
    ready_.clear();
    for (auto& [key, task] : delayed_) unrun.push_back(std::move(task));
    delayed_.clear();
    return unrun;
  }

 private:
  static thread_local const Core* current_pool_;

  SyncLock lock_;
  SyncCondition wake_{&lock_};
  std::deque<PoolTask> ready_;
  std::map<std::pair<TimeTicks, uint64_t>, PoolTask> delayed_;
  uint64_t next_sequence_ = 0;
  bool shutting_down_ = false;
};

thread_local const ThreadPool::Core* ThreadPool::Core::current_pool_ = nullptr;

ThreadPool::ThreadPool(std::string name)
    : name_(std::move(name)), core_(std::make_shared<Core>()) {
  static const bool handler_registered = std::atexit(&ShutDownLivePoolsAtExit) == 0;
  CHECK(handler_registered) << "Cannot register the thread pool's exit handler.";
  AutoLock hold(RegistryLock());
  LivePools().insert(this);
}

ThreadPool::~ThreadPool() {
  Shutdown();
  AutoLock hold(RegistryLock());
  LivePools().erase(this);
  if (g_instance == this) g_instance = nullptr;
}

void ThreadPool::Create(std::string name) {
  ThreadPool* previous;
  {
    AutoLock hold(RegistryLock());
    previous = g_instance;
    g_instance = nullptr;
  }
  delete previous;
  auto* pool = new ThreadPool(std::move(name));
  AutoLock hold(RegistryLock());
  g_instance = pool;
}

void ThreadPool::CreateAndStartWithDefaultParams(std::string name) {
  Create(std::move(name));
  GetInstance()->Start(1);
}

ThreadPool* ThreadPool::GetInstance() {
  AutoLock hold(RegistryLock());
  return g_instance;
}

void ThreadPool::Start(int threads) {
  CHECK(!started_) << "Pool \"" << name_ << "\" was already started.";
  CHECK_GE(threads, 1);
  started_ = true;
  for (int i = 0; i < threads; ++i) {
    workers_.emplace_back([core = core_, name = name_ + "Worker"] {
      NamedThread::SetCurrentThreadName(name);
      core->RunWorker();
    });
  }
}

bool ThreadPool::PostTask(const Location& from_here, OnceClosure task) {
  return core_->PostTask(from_here, std::move(task));
}

bool ThreadPool::PostTaskAndReply(const Location& from_here, OnceClosure task,
                                  OnceClosure reply) {
  return core_->PostTaskAndReply(from_here, std::move(task), std::move(reply));
}

std::shared_ptr<TaskRunner> ThreadPool::CreateTaskRunner() const { return core_; }

void ThreadPool::Shutdown() {
  CHECK(!core_->RunsTasksInCurrentSequence())
      << "Pool \"" << name_ << "\" cannot be shut down (or exit() called) from its own worker.";
  core_->BeginShutdown();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  std::vector<PoolTask> unrun = core_->TakeLeftovers();
}

}  // namespace base
