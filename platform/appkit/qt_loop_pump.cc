// The toolkit's loop and the main loop as one.
#include "platform/appkit/qt_loop_pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdint>

#include "platform/base/logging.h"

namespace appkit {

QtLoopPump::QtLoopPump(base::MainLoop* loop)
    : loop_(loop),
      runner_(loop->task_runner()),
      notifier_(static_cast<qintptr>(loop->eventfd()), QSocketNotifier::Read) {
  CHECK(QCoreApplication::instance()) << "The loop pump needs the application.";
  CHECK_EQ(base::MainLoop::Current(), loop);
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { OnWakeUp(); });
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnWakeUp(); });
  loop_->SetWaitHook([this](std::optional<base::TimeTicks> deadline) { WaitInToolkit(deadline); });
  // A post made before the pump existed left the eventfd readable, so the notifier runs it at
  // the first turn of the toolkit's loop; timers need the timer armed.
  ArmTimer(loop_->NextDeadline());
}

QtLoopPump::~QtLoopPump() {
  if (LoopAlive()) loop_->SetWaitHook(nullptr);
}

bool QtLoopPump::LoopAlive() const { return base::MainLoop::Current() == loop_; }

void QtLoopPump::OnWakeUp() {
  ++wake_ups_;
  if (!LoopAlive()) {
    notifier_.setEnabled(false);
    return;
  }
  if (waiting_) {
    // The main loop's own wait ends with this event; it runs the tasks. Should a window event of
    // this turn have opened a nested toolkit loop, the eventfd is still readable and the next
    // wake-up, with |waiting_| cleared, runs them there.
    waiting_ = false;
    return;
  }
  Pump();
}

void QtLoopPump::Pump() {
  loop_->RunReadyTasks();
  ArmTimer(loop_->NextDeadline());
}

void QtLoopPump::ArmTimer(std::optional<base::TimeTicks> deadline) {
  if (!deadline) {
    timer_.stop();
    return;
  }
  const base::TimeDelta left = *deadline - loop_->clock()->NowTicks();
  // Whole milliseconds, rounded up: a timer that fires early finds nothing due and re-arms.
  const int64_t micros = left.count() > 0 ? left.count() : 0;
  const int64_t millis = (micros + 999) / 1000;
  timer_.start(static_cast<int>(millis > INT32_MAX ? INT32_MAX : millis));
}

void QtLoopPump::WaitInToolkit(std::optional<base::TimeTicks> deadline) {
  ++wake_ups_;
  // A window event handled here may run a nested wait of its own; this one waits on after it.
  const bool outer_waiting = waiting_;
  waiting_ = true;
  ArmTimer(deadline);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  CHECK(dispatcher);
  dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
  waiting_ = outer_waiting;
}

}  // namespace appkit
