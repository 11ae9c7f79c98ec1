// Nested runs of the main loop.
#include "platform/base/run_loop.h"

#include <atomic>

#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/task_runner.h"

namespace base {

// Shared with every quit closure, so a closure outliving the RunLoop only sets a dead flag.
struct RunLoop::QuitState {
  std::atomic<bool> quit{false};
  std::weak_ptr<TaskRunner> runner;
};

RunLoop::RunLoop(const Location& location)
    : location_(location), loop_(MainLoop::Current()), quit_state_(std::make_shared<QuitState>()) {
  CHECK(loop_) << "A RunLoop needs a MainLoop on its thread.";
  quit_state_->runner = loop_->task_runner();
}

RunLoop::~RunLoop() = default;

void RunLoop::Run() {
  CHECK_EQ(MainLoop::Current(), loop_) << "A RunLoop runs on the thread that made it.";
  VLOG(3) << "Run loop of " << location_.function_name() << " (" << location_.file_name()
          << ") starts";
  loop_->RunUntilQuit(quit_state_->quit);
  VLOG(3) << "Run loop of " << location_.function_name() << " ends";
}

void RunLoop::RunUntilIdle() {
  CHECK_EQ(MainLoop::Current(), loop_) << "A RunLoop runs on the thread that made it.";
  while (loop_->RunReadyTasks()) {
  }
}

void RunLoop::Quit() { QuitClosure()(); }

RepeatingClosure RunLoop::QuitClosure() {
  return [state = quit_state_]() {
    state->quit.store(true);
    // An empty task wakes the loop's wait; the flag is set first, so the woken run sees it.
    if (std::shared_ptr<TaskRunner> runner = state->runner.lock()) {
      runner->PostTask(FROM_HERE, []() {});
    }
  };
}

}  // namespace base
