// ThreadPool: worker threads that share one queue of tasks, and the process-wide instance.
//
// Tasks start in posting order (delayed ones when due) on whichever worker is free; they may run
// side by side when there is more than one worker. Shutdown refuses new tasks, lets the workers
// finish the tasks already queued, drops delayed ones not yet due and joins the workers.
// No pool thread may be left for the static destructors at exit: a pool that its owner has not
// shut down is shut down (and joined) by a handler that runs when exit() starts. exit() must
// therefore never be called from a pool's own worker (checked).
#ifndef PLATFORM_BASE_THREAD_POOL_H_
#define PLATFORM_BASE_THREAD_POOL_H_

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/task_runner.h"

namespace base {

class ThreadPool {
 public:
  // A pool with no workers yet; tasks posted before Start wait for it.
  explicit ThreadPool(std::string name);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Shuts the pool down.
  ~ThreadPool();

  // Makes a new process-wide pool named |name|; an earlier one is shut down and destroyed.
  static void Create(std::string name);
  // Create, then Start with one worker.
  static void CreateAndStartWithDefaultParams(std::string name);
  // The process-wide pool, or null before Create.
  static ThreadPool* GetInstance();

  // Starts |threads| workers (at least one); once per pool.
  void Start(int threads);
  // Runs |task| on a worker. False (the task destroyed) after Shutdown.
  bool PostTask(const Location& from_here, OnceClosure task);
  // Runs |task| on a worker, then |reply| on the task runner current where this is called.
  bool PostTaskAndReply(const Location& from_here, OnceClosure task, OnceClosure reply);
  // A runner that posts to this pool; refusing posts once the pool is shut down.
  std::shared_ptr<TaskRunner> CreateTaskRunner() const;
  // Refuses new tasks, runs the queued ones, joins the workers. Idempotent; never from a worker.
  void Shutdown();

  const std::string& name() const { return name_; }

 private:
  class Core;

  const std::string name_;
  std::shared_ptr<Core> core_;
  std::vector<std::thread> workers_;
  bool started_ = false;
};

}  // namespace base

#endif  // PLATFORM_BASE_THREAD_POOL_H_
