// MainThreadTaskScope: gives the calling thread a task queue for the scope, so that a reply can
// be posted to it while a RunLoop on it waits.
//
// Where a MainLoop already runs the thread, the scope uses it and owns nothing; otherwise it
// owns a new MainLoop (current for the scope) and destroys it, with any task left unrun.
#ifndef PLATFORM_BASE_MAIN_THREAD_TASK_SCOPE_H_
#define PLATFORM_BASE_MAIN_THREAD_TASK_SCOPE_H_

#include <memory>

#include "platform/base/main_loop.h"

namespace base {

class MainThreadTaskScope {
 public:
  MainThreadTaskScope();
  MainThreadTaskScope(const MainThreadTaskScope&) = delete;
  MainThreadTaskScope& operator=(const MainThreadTaskScope&) = delete;
  ~MainThreadTaskScope();

  // The loop that serves the scope (the thread's own, or the one made for the scope).
  MainLoop* loop() const { return loop_; }

 private:
  std::unique_ptr<MainLoop> owned_loop_;
  MainLoop* loop_;
};

}  // namespace base

#endif  // PLATFORM_BASE_MAIN_THREAD_TASK_SCOPE_H_
