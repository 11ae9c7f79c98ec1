// RunLoop: one (possibly nested) run of the calling thread's MainLoop until it is told to quit.
//
// The quit closure may be called from any thread, also before Run(): Run() then returns at
// once. A RunLoop is used once, on the thread that made it, which must have a MainLoop.
#ifndef PLATFORM_BASE_RUN_LOOP_H_
#define PLATFORM_BASE_RUN_LOOP_H_

#include <memory>

#include "platform/base/callback.h"
#include "platform/base/location.h"

namespace base {

class MainLoop;

class RunLoop {
 public:
  // |location| names the code that waits, for the logs.
  explicit RunLoop(const Location& location = Location::Current());
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  // Runs tasks, waiting when there are none, until Quit or the quit closure.
  void Run();
  // Runs the tasks that are ready and the timers that are due, then returns.
  void RunUntilIdle();
  // Makes Run return after the task under way (from the loop's own thread).
  void Quit();
  // A closure that quits this run from any thread; harmless after the RunLoop is gone.
  RepeatingClosure QuitClosure();

 private:
  struct QuitState;

  Location location_;
  MainLoop* loop_;
  std::shared_ptr<QuitState> quit_state_;
};

}  // namespace base

#endif  // PLATFORM_BASE_RUN_LOOP_H_
