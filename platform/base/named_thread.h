// NamedThread: a thread with a name, its own MainLoop (current on it) and a start-up hook that
// runs on the new thread before any task.
//
// Stop runs every task posted before it, then CleanUp, ends the thread and joins it; tasks
// posted later are destroyed unrun. Start and Stop are called from one thread at a time, never
// from the thread itself. The destructor stops the thread, but a subclass whose hooks or tasks
// touch its own members must call Stop in its own destructor: by the time the base destructor
// runs, the subclass part is gone. A stopped thread is never started again. The OS name is cut
// to 15 bytes, the most Linux keeps.
#ifndef PLATFORM_BASE_NAMED_THREAD_H_
#define PLATFORM_BASE_NAMED_THREAD_H_

#include <pthread.h>

#include <memory>
#include <string>

#include "platform/base/callback.h"
#include "platform/base/task_runner.h"

namespace base {

class NamedThread {
 public:
  explicit NamedThread(std::string name);
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  virtual ~NamedThread();

  // Starts the thread; its task runner is usable when this returns. False when the system
  // cannot make a thread.
  [[nodiscard]] bool Start();
  // Runs what was posted so far, then CleanUp, then joins. Does nothing when not running.
  void Stop();
  // Whether Start succeeded and Stop has not been called.
  bool IsRunning() const;

  // The runner of the thread's loop; null before Start, refusing posts after Stop.
  std::shared_ptr<TaskRunner> task_runner() const { return task_runner_; }
  // The full name given at construction.
  const std::string& thread_name() const { return name_; }

  // Names the calling thread for the OS (the first 15 bytes of |name|).
  static void SetCurrentThreadName(const std::string& name);

 protected:
  // Runs on the new thread before any task.
  virtual void Init() {}
  // Runs on the thread after its last task.
  virtual void CleanUp() {}

 private:
  static void* ThreadMain(void* self);

  const std::string name_;
  pthread_t thread_{};
  bool started_ = false;
  bool joined_ = false;
  std::shared_ptr<TaskRunner> task_runner_;
  RepeatingClosure quit_;
};

}  // namespace base

#endif  // PLATFORM_BASE_NAMED_THREAD_H_
