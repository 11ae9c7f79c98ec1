/*
 * Drives the application's termination rules through real runs: work is posted to the thread's
 * task runner, runs once run() enters the toolkit's loop, and after run() returns the tests check
 * the flags and ScriptedDelegate's question counts. RunWithWatchdog guarantees each run ends and
 * records whether that fallback fired. The window test closes windows directly, without running
 * the loop.
 */
#include "platform/appkit/application.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/window.h"
#include "platform/base/task_runner.h"

namespace appkit {
namespace {

// A delegate with scripted answers that counts the questions.
class ScriptedDelegate : public ApplicationDelegate {
 public:
  TerminateReply reply = TerminateReply::kTerminateNow;
  bool terminate_after_last_window = false;
  int asked = 0;
  int asked_after_last_window = 0;

  TerminateReply applicationShouldTerminate(Application*) override {
    ++asked;
    return reply;
  }
  bool applicationShouldTerminateAfterLastWindowClosed(Application*) override {
    ++asked_after_last_window;
    return terminate_after_last_window;
  }
};

class ApplicationTest : public AppKitTest {
 protected:
  ApplicationTest() { application()->setDelegate(&delegate_); }

  // Runs the application; a watchdog ends the run should the test's own ending not come.
  void RunWithWatchdog() {
    // After 60 seconds, the watchdog drops the delegate, so terminate ends the run whatever the
    // script says, and sets timed_out_, which every test expects to stay false.
    QTimer::singleShot(60000, [this] {
      timed_out_ = true;
      application()->setDelegate(nullptr);
      application()->terminate(nullptr);
    });
    application()->run();
  }

  ScriptedDelegate delegate_;
  bool timed_out_ = false;
};

TEST_F(ApplicationTest, TerminateNowEndsTheRun) {
  // Posted so that terminate is called inside the running loop, where running_ is true and leaving
  // the loop takes effect.
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [this] { application()->terminate(nullptr); });
  RunWithWatchdog();
  EXPECT_FALSE(timed_out_);
  EXPECT_TRUE(application()->isTerminated());
  EXPECT_EQ(delegate_.asked, 1);
}

TEST_F(ApplicationTest, TerminateCancelKeepsRunning) {
  delegate_.reply = TerminateReply::kTerminateCancel;
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [this] {
    // A cancel returns without ending. The second request, answered now, ends the run, so the
    // delegate is asked twice.
    application()->terminate(nullptr);
    EXPECT_FALSE(application()->isTerminated());
    delegate_.reply = TerminateReply::kTerminateNow;
    application()->terminate(nullptr);
  });
  RunWithWatchdog();
  EXPECT_FALSE(timed_out_);
  EXPECT_EQ(delegate_.asked, 2);
}

TEST_F(ApplicationTest, TerminateLaterEndsWithTheReplyFromAnotherThreadAndIgnoresASecondRequest) {
  delegate_.reply = TerminateReply::kTerminateLater;
  std::thread replier;
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] {
    application()->terminate(nullptr);
    // A second request while the first is pending is not even asked.
    application()->terminate(nullptr);
    EXPECT_EQ(delegate_.asked, 1);
    EXPECT_FALSE(application()->isTerminated());
    // The reply is reposted to the main runner. replier is captured by reference and joined only
    // after run() returns.
    replier = std::thread([] { Application::sharedApplication()->replyToApplicationShouldTerminate(true); });
  });
  RunWithWatchdog();
  replier.join();
  EXPECT_FALSE(timed_out_);
  EXPECT_TRUE(application()->isTerminated());
  EXPECT_EQ(delegate_.asked, 1);
}

TEST_F(ApplicationTest, ReplyNoKeepsRunningAndAllowsANewRequest) {
  delegate_.reply = TerminateReply::kTerminateLater;
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [this] {
    application()->terminate(nullptr);
    // A false reply on the main thread clears the pending request at once, so the next terminate
    // asks the delegate again.
    application()->replyToApplicationShouldTerminate(false);
    EXPECT_FALSE(application()->isTerminated());
    delegate_.reply = TerminateReply::kTerminateNow;
    application()->terminate(nullptr);
  });
  RunWithWatchdog();
  EXPECT_FALSE(timed_out_);
  EXPECT_EQ(delegate_.asked, 2);
}

TEST_F(ApplicationTest, TerminateBeforeTheLoopRunsIsNotLost) {
  // Before run(), only terminated_ is set, so run() returns immediately.
  application()->terminate(nullptr);
  RunWithWatchdog();
  EXPECT_FALSE(timed_out_);
  EXPECT_TRUE(application()->isTerminated());
}

TEST_F(ApplicationTest, LaterAnswerRepliedBeforeTheLoopRunsIsNotLost) {
  delegate_.reply = TerminateReply::kTerminateLater;
  application()->terminate(nullptr);
  // The reply arrives while the request is still pending, and the task it posts runs once run()
  // starts the loop, ending it.
  std::thread([] { Application::sharedApplication()->replyToApplicationShouldTerminate(true); }).join();
  RunWithWatchdog();
  EXPECT_FALSE(timed_out_);
  EXPECT_TRUE(application()->isTerminated());
}

TEST_F(ApplicationTest, ClosingTheLastWindowAsksTheDelegate) {
  Window first(MakeRect(0, 0, 200, 100), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
  Window second(MakeRect(0, 0, 200, 100), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
  first.makeKeyAndOrderFront(nullptr);
  second.makeKeyAndOrderFront(nullptr);

  first.performClose(nullptr);
  // The second window is still visible, so the delegate is not asked.
  EXPECT_EQ(delegate_.asked_after_last_window, 0) << "another window is still open";
  delegate_.terminate_after_last_window = false;
  second.performClose(nullptr);
  EXPECT_EQ(delegate_.asked_after_last_window, 1);
  EXPECT_EQ(delegate_.asked, 0);

  // With the delegate now saying yes, closing the last window calls terminate.
  // applicationShouldTerminate answers now by default, so the application is terminated without
  // any run.
  second.makeKeyAndOrderFront(nullptr);
  delegate_.terminate_after_last_window = true;
  second.performClose(nullptr);
  EXPECT_EQ(delegate_.asked_after_last_window, 2);
  EXPECT_EQ(delegate_.asked, 1);
  EXPECT_TRUE(application()->isTerminated());
}

TEST_F(ApplicationTest, AttentionRequestsAndAppearance) {
  Window window(MakeRect(0, 0, 200, 100), kWindowStyleMaskTitled);
  window.makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(application()->userAttentionRequestCount(), 0);
  application()->requestUserAttention(RequestUserAttentionType::kInformationalRequest);
  application()->requestUserAttention(RequestUserAttentionType::kInformationalRequest);
  EXPECT_EQ(application()->userAttentionRequestCount(), 2);

  EXPECT_EQ(application()->appearance().name(), Appearance::kAqua);
  application()->setAppearance(*Appearance::appearanceNamed(Appearance::kDarkAqua));
  EXPECT_TRUE(application()->appearance().isDark());
  // An unknown name yields null.
  EXPECT_FALSE(Appearance::appearanceNamed("Graphite"));
}

}  // namespace
}  // namespace appkit
