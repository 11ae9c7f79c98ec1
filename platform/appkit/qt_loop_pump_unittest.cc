#include "platform/appkit/qt_loop_pump.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/base/run_loop.h"
#include "platform/base/task_runner.h"

namespace appkit {
namespace {

using QtLoopPumpTest = AppKitTest;

TEST_F(QtLoopPumpTest, TasksAndTimersRunInsideAModalToolkitLoop) {
  std::vector<std::string> seen;
  bool in_modal = false;
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] {
    QEventLoop modal;
    base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] {
      seen.push_back(in_modal ? "task inside" : "task outside");
    });
    base::GetCurrentTaskRunner()->PostDelayedTask(FROM_HERE, [&] {
      seen.push_back(in_modal ? "timer inside" : "timer outside");
      modal.quit();
    }, base::Milliseconds(20));
    QTimer::singleShot(60000, &modal, [&] { modal.quit(); });  // watchdog
    in_modal = true;
    modal.exec();
    in_modal = false;
    application()->terminate(nullptr);
  });
  application()->run();
  EXPECT_EQ(seen, (std::vector<std::string>{"task inside", "timer inside"}));
}

TEST_F(QtLoopPumpTest, NestedRunLoopRunsTasksTimersAndWindowEvents) {
  std::vector<std::string> seen;
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] {
    base::RunLoop run_loop;
    base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] { seen.push_back("task"); });
    // An event of the toolkit's own, started by the timer, ends the nested run: it was handled
    // inside it.
    base::GetCurrentTaskRunner()->PostDelayedTask(
        FROM_HERE,
        [&] {
          seen.push_back("timer");
          QTimer::singleShot(0, [&] {
            seen.push_back("toolkit event");
            run_loop.Quit();
          });
        },
        base::Milliseconds(10));
    run_loop.Run();
    seen.push_back("after the nested run");
    application()->terminate(nullptr);
  });
  application()->run();
  EXPECT_EQ(seen, (std::vector<std::string>{"task", "timer", "toolkit event", "after the nested run"}));
}

TEST_F(QtLoopPumpTest, NestedRunStopsAtItsQuitAndLeavesLaterTasksToTheOuterLoop) {
  std::vector<std::string> seen;
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] {
    base::RunLoop run_loop;
    base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] { run_loop.Quit(); });
    base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] {
      seen.push_back("later task");
      application()->terminate(nullptr);
    });
    run_loop.Run();
    seen.push_back("nested run ended");
  });
  application()->run();
  EXPECT_EQ(seen, (std::vector<std::string>{"nested run ended", "later task"}));
}

TEST_F(QtLoopPumpTest, AnIdleLoopIsNotWoken) {
  // A timer far away is pending; nothing else is due.
  base::TaskHandle far = base::GetCurrentTaskRunner()->PostCancelableDelayedTask(
      FROM_HERE, [] {}, base::Seconds(60));
  int before = 0;
  int after_toolkit = 0;
  int after_nested = 0;
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] {
    // Settled: the posts above have been handled.
    QTimer::singleShot(0, [&] {
      before = application()->loopWakeUpsForTesting();
      QTimer::singleShot(300, [&] {
        after_toolkit = application()->loopWakeUpsForTesting();
        // And the same inside a nested run of the main loop, ended by the toolkit.
        base::RunLoop run_loop;
        QTimer::singleShot(300, [&] { run_loop.Quit(); });
        const int nested_before = application()->loopWakeUpsForTesting();
        run_loop.Run();
        after_nested = application()->loopWakeUpsForTesting() - nested_before;
        application()->terminate(nullptr);
      });
    });
  });
  application()->run();
  far.Cancel();
  EXPECT_EQ(after_toolkit - before, 0) << "the toolkit's loop woke the pump while idle";
  // One wait, ended by the toolkit's timer (its quit task may add one more turn).
  EXPECT_LE(after_nested, 3) << "the nested run did not sleep";
}

}  // namespace
}  // namespace appkit
