// QtLoopPump: makes the toolkit's event loop and the thread's base::MainLoop one loop.
//
// While the toolkit's loop runs (the application's run, a modal dialog, a menu), a socket
// notifier on the main loop's eventfd and one single-shot timer for its earliest deadline run
// the posted tasks and due timers. While the main loop itself waits (a silent run's pass, a
// nested base::RunLoop), its wait hook lets the toolkit handle its window events instead of
// poll(). Nothing polls: an idle loop sleeps until a post, a deadline or a window event.
// Internal to the window layer. The pump keeps the loop's eventfd open while it lives, and does
// nothing once the loop it was made for has gone.
#ifndef PLATFORM_APPKIT_QT_LOOP_PUMP_H_
#define PLATFORM_APPKIT_QT_LOOP_PUMP_H_

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>

#include "platform/base/main_loop.h"
#include "platform/base/task_runner.h"
#include "platform/base/time.h"

namespace appkit {

class QtLoopPump : public QObject {
 public:
  // Pumps |loop|, the calling thread's current loop; a QApplication must exist.
  explicit QtLoopPump(base::MainLoop* loop);
  QtLoopPump(const QtLoopPump&) = delete;
  QtLoopPump& operator=(const QtLoopPump&) = delete;
  ~QtLoopPump() override;

  // How often the pump was woken (notifier, timer) or the main loop waited in the toolkit, for
  // tests of idleness.
  int wakeUpsForTesting() const { return wake_ups_; }

 private:
  // Whether |loop_| is still the thread's loop.
  bool LoopAlive() const;
  // Runs what is ready, then arms the timer for the next deadline.
  void Pump();
  void OnWakeUp();
  void ArmTimer(std::optional<base::TimeTicks> deadline);
  // The main loop's wait: the toolkit handles events until one of them (a post, the deadline or
  // a window event) has been handled.
  void WaitInToolkit(std::optional<base::TimeTicks> deadline);

  base::MainLoop* loop_;
  // Keeps the loop's eventfd open as long as the notifier watches it.
  std::shared_ptr<base::TaskRunner> runner_;
  QSocketNotifier notifier_;
  QTimer timer_;
  // Set while the main loop waits in the toolkit: a wake-up then only ends the wait, and the
  // main loop runs the tasks itself (so a nested run stops at its quit).
  bool waiting_ = false;
  int wake_ups_ = 0;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_QT_LOOP_PUMP_H_
