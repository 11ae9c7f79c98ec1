// The graphical installer's actions, retry step, background installation and quit handling,
// with the engine's installation steps faked and the main loop on a manual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/AppDelegate.h"
#include "desktop/mac/net_installer/SingleItemPreviewPanel.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "platform/appkit/application.h"
#include "platform/appkit/button.h"
#include "platform/appkit/interface_loader.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/base/at_exit.h"
#include "platform/base/file_util.h"
#include "platform/base/main_loop.h"
#include "platform/base/manual_clock.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/search_paths.h"
#include "platform/security/authorization/authorization.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {

namespace fs = std::filesystem;
using testing::FakeReply;

// Drives the installer's controller through its actions with scripted installation steps, a
// scripted accounts database and authority, a local server from the rig, and a main loop that runs
// on a manual tick clock. Each test loads the interface file, which creates a TestAppDelegate. It
// then sets a state number, calls an action, and checks the resulting state, the timers the loop
// holds, the thread-tagged events the steps recorded, and the feedback report posted on quit. The
// fixture holds the server's update route blocked until Unload releases it. So a controller gets
// only the engine callbacks a test makes, plus the one download failure Unload waits for before
// destroying it.
constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
constexpr char kFeedbackPath[] = "/netinstaller/feedback";
// Reported by FakeAccounts as the effective user; no test compares it directly.
constexpr uid_t kTesterUID = 4242;
// The path every unpack gives when bundlePaths is empty, and so the path the copy events name.
constexpr char kUnpacked[] = "/unpacked/Kelvo.app";
// The path a successful copy returns from copyResults; the dock and launch events then name it.
constexpr char kInstalled[] = "/Applications/Kelvo.app";

// Answers the controller's account queries: the tester is always the effective user and every path
// is writable. Tests that expect a request to FakeAuthority set admin to false first.
class FakeAccounts : public AppDelegate::AccountsDatabase {
 public:
  bool admin = true;
  uid_t effectiveUserID() const override { return kTesterUID; }
  std::optional<std::string> userName(uid_t) const override { return "tester"; }
  std::optional<std::vector<std::string>> groupMembers(const std::string&) const override {
    // Every group name gets the same answer; an empty member list is how a non-admin user appears.
    return admin ? std::vector<std::string>{"tester"} : std::vector<std::string>{};
  }
  bool isWritableFileAtPath(const std::string&) const override { return true; }
};

// The engine's steps, recorded with the thread each ran on. The results of the copy are taken
// in turn; the copy may wait for the test to let it go.
class FakeSteps : public AppDelegate::InstallationSteps {
 public:
  // mainThread is the thread that created the steps; Record compares against it to tag each event
  // with @main or @queue.
  explicit FakeSteps(std::thread::id mainThread) : mainThread_(mainThread) {}

  // Appends under the mutex because the background steps and the main thread record concurrently.
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event + (std::this_thread::get_id() == mainThread_ ? "@main" : "@queue"));
  }
  // Returns a copy, so callers can iterate while background steps keep recording.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Matches whole tagged events, so callers must include the @main or @queue suffix.
  bool HasEvent(const std::string& event) {
    const std::vector<std::string> events = Events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  // Main thread only.
  bool downloaded = false;
  // Counts retryDownload calls; the retry table compares it with the attempts expected at once and
  // after the 6 s timer.
  int retries = 0;
  // Each storeOptionValue call in order, so a test checks both the keys and the order they were
  // stored in.
  std::vector<std::pair<std::string, bool>> options;
  // Read by the background steps; set before the installation starts.
  // Empty: every unpack gives kUnpacked.
  std::deque<std::optional<std::string>> bundlePaths;
  // Each copy pops one entry; once the queue is empty, every further copy returns nullopt, which
  // the controller treats as a failed copy.
  std::deque<std::optional<std::string>> copyResults;
  // Each dock injection pops one entry; once the queue is empty, injection succeeds.
  std::deque<bool> dockResults;
  bool launchResult = true;
  // When valid, every copy blocks on it after recording, which holds the copy on the background
  // queue until the test sets the promise.
  std::shared_future<void> copyGate;
  // The authorization each copy received, in order; pushed only after the gate opens.
  std::vector<security::AuthorizationRef> copyAuthorizations;

  bool isDownloaded() override { return downloaded; }
  void retryDownload() override {
    ++retries;
    Record("retryDownload");
  }
  // Record runs before the lock is taken because Record locks the same non-recursive mutex;
  // locking first would deadlock.
  std::optional<std::string> bundlePathOfDownloadedKelvo() override {
    Record("unpack");
    std::lock_guard<std::mutex> lock(mutex_);
    if (bundlePaths.empty()) return std::string(kUnpacked);
    std::optional<std::string> result = bundlePaths.front();
    bundlePaths.pop_front();
    return result;
  }
  // The gate wait also comes before the lock, so a blocked copy leaves Events and the other steps
  // usable from the main thread.
  std::optional<std::string> copyKelvoWithBundlePathToApplicationsWithAuthorization(
      const std::string& path, bool allUsers, security::AuthorizationRef authorization) override {
    Record("copy " + path + (allUsers ? " all users" : " this user"));
    if (copyGate.valid()) copyGate.wait();
    std::lock_guard<std::mutex> lock(mutex_);
    copyAuthorizations.push_back(authorization);
    // An empty queue gives nullopt; otherwise the front entry is taken and popped.
    std::optional<std::string> result = copyResults.empty() ? std::nullopt : copyResults.front();
    if (!copyResults.empty()) copyResults.pop_front();
    return result;
  }
  bool injectKelvoIntoDock(const std::string& path) override {
    Record("dock " + path);
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue counts as success; for example, dockResults {false} fails only the first
    // injection.
    const bool result = dockResults.empty() || dockResults.front();
    if (!dockResults.empty()) dockResults.pop_front();
    return result;
  }
  // Neither locked nor recorded, like the other main-thread-only members.
  void storeOptionValue(const std::string& key, bool value) override {
    options.emplace_back(key, value);
  }
  // Recorded as events so the success test can check their order against the launch.
  void storeWelcomePageURL() override { Record("welcome-url"); }
  void storeGeolocatedCountry() override { Record("country"); }
  bool tryLaunchKelvo(const std::string& path) override {
    Record("launch " + path);
    return launchResult;
  }

 private:
  const std::thread::id mainThread_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Interface-file delegate built by the registered factory. It counts and records controller calls,
// then forwards each to AppDelegate, so behaviour stays the base's except where countCopiesOnly
// suppresses the copy.
class TestAppDelegate : public AppDelegate {
 public:
  // Set by Load right after the interface file creates the delegate; applyBackgroundStat
  // dereferences it.
  FakeSteps* steps = nullptr;
  // Whether the background installation only counts instead of running.
  bool countCopiesOnly = false;
  int copies = 0;
  // The state at each retry step.
  std::vector<int64_t> retriedIn;
  // Failures the engine delivered.
  int downloadFailures = 0;

  // Counted so that Unload can wait for the released update request's failure to reach this
  // controller.
  void downloadDidFailWithError(foundation::ErrorRef error) override {
    ++downloadFailures;
    AppDelegate::downloadDidFailWithError(error);
  }

  // With countCopiesOnly the copy never starts, so the retry table counts starts without running
  // background steps.
  void startCopyingInBackground() override {
    ++copies;
    if (!countCopiesOnly) AppDelegate::startCopyingInBackground();
  }
  void retryInstallingKelvo(appkit::Object* sender) override {
    // The state is captured before the base call changes it; for example, {7, 9} means one retry
    // was entered from state 7 and then one from state 9.
    retriedIn.push_back(state());
    AppDelegate::retryInstallingKelvo(sender);
  }
  // Records each statistic with its thread tag before applying it; the statistics test checks the
  // tags to see which thread delivered them.
  void applyBackgroundStat(const BackgroundStat& stat) override {
    steps->Record("stat " + stat.value);
    AppDelegate::applyBackgroundStat(stat);
  }

  using AppDelegate::previewPanelForTesting;
  using AppDelegate::statsForTesting;
};

// Grants or refuses every request for rights, and counts them.
class FakeAuthority : public security::Authority {
 public:
  security::OSStatus answer = security::errAuthorizationSuccess;
  int requests = 0;
  // Ignores the requested rights and flags; only the call count is checked.
  security::OSStatus CopyRights(const std::vector<security::AuthorizationItem>&,
                                const std::vector<security::AuthorizationItem>&,
                                security::AuthorizationFlags) override {
    ++requests;
    return answer;
  }
  // Always fails, so no privileged tool runs through this authority.
  security::OSStatus ExecuteWithPrivileges(const std::string&, const std::vector<std::string>&,
                                           FILE**) override {
    return security::errAuthorizationToolExecuteFailure;
  }
};

// Owns the clock and the loop the controller posts to, the rig with its local server, and a
// temporary directory registered as the local applications directory. It also keeps the state that
// blocks and releases the update route.
class AppDelegateInstallationTest : public testing::Test {
 protected:
  // loop_ runs on clock_, so timers fire only when a test advances the clock and calls
  // RunReadyTasks.
  AppDelegateInstallationTest() : loop_(&clock_) { appkit::Application::sharedApplication(); }

  // Unload does nothing once objects_ is reset, so calling it after TearDown only drains pending
  // toolkit events before the shared application goes.
  ~AppDelegateInstallationTest() override {
    Unload();
    ProcessEvents();
    appkit::Application::destroySharedApplication();
  }

  // The rig starts before routes are added, and the accounts database is installed before any
  // Load.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rig_.Start());
    rig_.server().Route("GET", "/me/", FakeReply::Json(R"({"country":"DE"})"));
    // The update request gets no answer while its controller lives, so that no engine callback
    // but the ones a test makes reaches it; unloading lets the server's thread go.
    rig_.server().Route("POST", kUpdatePath, [this](const testing::RecordedRequest&) {
      std::unique_lock<std::mutex> lock(updateMutex_);
      const int generation = updateGeneration_;
      updateReleased_.wait_for(lock, std::chrono::seconds(60),
                               [&] { return closed_ || updateGeneration_ != generation; });
      return FakeReply::Error(500, "");
    });
    rig_.server().Route("POST", "/v1/binary", FakeReply::Error(201, ""));
    // Feedback reports are accepted and recorded; Reports reads them back.
    rig_.server().Route("POST", kFeedbackPath, FakeReply::Json("{}"));
    ASSERT_TRUE(applications_.CreateUniqueTempDir());
    // Points the local applications directory at the temporary directory, where InstallLinkOpener
    // also places its bundle.
    foundation::SetLocalApplicationsDirectoryForTesting(applications_.GetPath().string());
    AppDelegate::SetAccountsDatabaseForTesting(&accounts_);
  }

  void TearDown() override {
    {
      // A request that arrives from now on is answered at once.
      std::lock_guard<std::mutex> lock(updateMutex_);
      // closed_ stays set, so any update request still arriving returns at once instead of
      // waiting.
      closed_ = true;
    }
    Unload();
    // Clears the global overrides, so no later test sees this test's steps or accounts.
    AppDelegate::SetInstallationStepsForTesting(nullptr);
    AppDelegate::SetAccountsDatabaseForTesting(nullptr);
    foundation::SetLocalApplicationsDirectoryForTesting("");
  }

  appkit::Application* application() const { return appkit::Application::sharedApplication(); }

  // Does nothing without a Qt application; the three passes let events posted by handled events
  // run as well.
  void ProcessEvents() {
    if (!QCoreApplication::instance()) return;
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  // Replaces any loaded controller with a fresh one and fresh steps; the retry table calls it per
  // row, so no state carries between rows.
  TestAppDelegate* Load() {
    Unload();
    // The retries the last controller scheduled go by (they find it gone).
    clock_.Advance(base::Seconds(60));
    // Running ready tasks after the advance fires every timer due within that minute, such as a 6
    // s retry timer.
    loop_.RunReadyTasks();
    // New steps per load, tagged against the test thread, so queued results from a previous
    // controller never leak in.
    steps_ = std::make_shared<FakeSteps>(std::this_thread::get_id());
    AppDelegate::SetInstallationStepsForTesting(steps_);
    appkit::ClassRegistry registry;
    // Registers the factory so the interface file's delegate object is a TestAppDelegate, which
    // the dynamic_cast below relies on.
    AppDelegate::RegisterClass(registry, [] { return std::make_unique<TestAppDelegate>(); });
    std::string error;
    // Loads the MainMenu interface from the main bundle against the shared application; on failure
    // the error is reported and nullptr returned.
    objects_ = appkit::LoadInterfaceFile(
        foundation::MainBundle()->pathForResource("MainMenu", "json"), application(), registry,
        &error);
    EXPECT_TRUE(objects_) << error;
    if (!objects_) return nullptr;
    delegate_ = dynamic_cast<TestAppDelegate*>(objects_->objectWithID("delegate"));
    delegate_->steps = steps_.get();
    // Each loaded controller sends one update request; Unload compares this count with the
    // server's recorded requests.
    ++loads_;
    return delegate_;
  }

  void Unload() {
    // The engine's update request is answered, and its failure reaches the controller, before
    // the controller goes: no request is left on the network thread at the process's end.
    const bool loaded = objects_ && delegate_;
    if (loaded) {
      // Waits until the server has seen one update request per controller loaded, so the current
      // one's request is already waiting in the route before it is released.
      EXPECT_TRUE(RunUntil([this] { return rig_.server().RequestsTo(kUpdatePath).size() >= loads_; }));
    }
    {
      std::lock_guard<std::mutex> lock(updateMutex_);
      // Bumping the generation releases every request waiting in the route, including this
      // controller's.
      ++updateGeneration_;
    }
    updateReleased_.notify_all();
    if (loaded) {
      // The update request may have been answered before this point already.
      EXPECT_TRUE(RunUntil([&] { return delegate_->downloadFailures > 0; }));
    }
    // Without objects nothing was loaded, and the waits above were skipped too.
    if (!objects_) return;
    // The delegate is detached before the objects are destroyed, so the application holds no
    // pointer into them.
    application()->setDelegate(nullptr);
    objects_.reset();
    delegate_ = nullptr;
    // A terminated application, as left by Quit, is destroyed rather than kept for the next
    // controller.
    if (application()->isTerminated()) appkit::Application::destroySharedApplication();
  }

  // Runs the toolkit and the loop's ready tasks (the clock stays) until |done|, or until a
  // minute has gone (a guard against a hang).
  bool RunUntil(const std::function<bool()>& done) {
    // Wall-clock deadline, independent of clock_, which never moves inside this loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ProcessEvents();
      loop_.RunReadyTasks();
      // The short sleep gives background threads and the server thread time to progress between
      // polls.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Whether a timer is due exactly |delay| from now, and none earlier.
  bool NextTimerIn(base::TimeDelta delay) {
    // NextDeadline is the earliest pending timer, so equality means the earliest one is exactly
    // delay ahead.
    const std::optional<base::TimeTicks> next = loop_.NextDeadline();
    return next && *next == clock_.NowTicks() + delay;
  }
  bool NoTimerWithin(base::TimeDelta delay) {
    const std::optional<base::TimeTicks> next = loop_.NextDeadline();
    // True with no timer at all, or when the earliest one lies beyond now plus delay.
    return !next || *next > clock_.NowTicks() + delay;
  }

  std::vector<testing::RecordedRequest> Reports() { return rig_.server().RequestsTo(kFeedbackPath); }

  // Quits as the menu does and waits for the application to end; the report posted.
  nlohmann::json Quit() {
    application()->terminate(nullptr);
    EXPECT_TRUE(RunUntil([this] { return application()->isTerminated(); }));
    // Each Quit must add exactly one report; reportsSeen_ counts across loads, so a quit posting
    // none or two fails here.
    std::vector<testing::RecordedRequest> posted = Reports();
    EXPECT_EQ(posted.size(), ++reportsSeen_);
    // Parsing with exceptions off turns a malformed body into a discarded value instead of
    // throwing.
    return posted.empty() ? nlohmann::json()
                          : nlohmann::json::parse(posted.back().body, nullptr, false);
  }

  // Each page of the report as its type, and "/" and the way the user left it.
  static std::vector<std::string> Pages(const nlohmann::json& report) {
    // Pages without navigation_action appear as bare types such as PROGRESS; a page with an empty
    // type and an action appears as /RETRY.
    std::vector<std::string> pages;
    for (const auto& page : report["ui"]["page_sequence"]) {
      std::string entry = page.value("page_type", "");
      if (page.contains("navigation_action")) entry += "/" + page["navigation_action"].get<std::string>();
      pages.push_back(entry);
    }
    return pages;
  }

  // Declared first, so it is destroyed last, after the loop, the rig and the interface objects.
  base::AtExitManager exit_manager_;
  // Declared before loop_, whose constructor receives its address; members initialize in
  // declaration order.
  base::ManualTickClock clock_;
  base::MainLoop loop_;
  InstallerTestRig rig_;
  base::ScopedTempDir applications_;
  FakeAccounts accounts_;
  std::shared_ptr<FakeSteps> steps_;
  std::unique_ptr<appkit::InterfaceObjects> objects_;
  TestAppDelegate* delegate_ = nullptr;
  size_t reportsSeen_ = 0;
  // updateGeneration_ and closed_ are read by the server thread under this mutex, and written here
  // under it.
  std::mutex updateMutex_;
  std::condition_variable updateReleased_;
  int updateGeneration_ = 0;
  bool closed_ = false;
  size_t loads_ = 0;
};

// One retry-table row: the starting state, whether the Try Again button sent the action (otherwise
// null), whether the package is downloaded, and what the step must produce.
struct RetryRow {
  int64_t state;
  bool sender;
  bool complete;
  int64_t next;
  bool later;           // a download attempt scheduled in 6 s
  int retriesNow;       // download attempts made at once
  int attention;        // attention requests
  int copies;           // background installations started
  std::vector<std::string> pages;
};

// Each row loads a fresh controller with copies only counted, runs the retry step once, and checks
// the new state, the immediate and timed download attempts, attention requests, copies started and
// the reported pages. For example, {3, true, true, ...} goes to state 7 with one copy and pages
// /RETRY then PROGRESS.
TEST_F(AppDelegateInstallationTest, RetryStepByStateSenderAndPackage) {
  const std::vector<RetryRow> rows = {
      {0, false, false, 0, true, 0, 0, 0, {}},
      {0, true, false, 0, true, 0, 0, 0, {"/RETRY"}},
      {4, false, true, 4, true, 0, 0, 0, {}},
      {5, true, false, 5, true, 0, 0, 0, {"/RETRY"}},
      {6, false, false, 6, true, 0, 0, 0, {}},
      {8, false, false, 8, true, 0, 0, 0, {}},
      {10, false, false, 10, true, 0, 0, 0, {}},
      {1, true, false, 0, false, 1, 0, 0, {"/RETRY"}},
      {2, true, false, 0, false, 1, 0, 0, {"/RETRY"}},
      {1, false, false, 1, false, 0, 1, 0, {}},
      {2, false, true, 2, false, 0, 1, 0, {}},
      {3, true, true, 7, false, 0, 0, 1, {"/RETRY", "PROGRESS"}},
      {11, false, true, 7, false, 0, 0, 1, {"PROGRESS"}},
      {3, true, false, 6, false, 0, 0, 0, {"/RETRY", "PROGRESS"}},
      {11, true, false, 6, false, 0, 0, 0, {"/RETRY", "PROGRESS"}},
      {3, false, false, 3, true, 0, 1, 0, {}},
      {11, false, false, 11, true, 0, 1, 0, {}},
      {7, false, true, 9, false, 0, 0, 1, {}},
      {9, false, true, 11, false, 0, 1, 0, {"ERROR"}},
      {9, true, true, 11, false, 0, 1, 0, {"/RETRY", "ERROR"}},
      {12, false, true, 12, false, 0, 0, 0, {}},
  };
  for (const RetryRow& row : rows) {
    SCOPED_TRACE("state " + std::to_string(row.state) + (row.sender ? ", button" : ", failure") +
                 (row.complete ? ", package complete" : ", package incomplete"));
    TestAppDelegate* d = Load();
    ASSERT_TRUE(d);
    d->countCopiesOnly = true;
    steps_->downloaded = row.complete;
    d->setState(row.state);
    const int attentionBefore = application()->userAttentionRequestCount();
    // No timer may be pending beforehand, so any timer seen afterwards comes from this retry step.
    ASSERT_TRUE(NoTimerWithin(base::Seconds(60)));
    d->retryInstallingKelvo(row.sender ? d->tryAgainButton() : nullptr);
    EXPECT_EQ(d->state(), row.next);
    EXPECT_EQ(steps_->retries, row.retriesNow);
    EXPECT_EQ(application()->userAttentionRequestCount() - attentionBefore, row.attention);
    EXPECT_EQ(d->copies, row.copies);
    if (row.later) {
      EXPECT_TRUE(NextTimerIn(base::Seconds(6)));
      // The attempt runs when its time comes, not before.
      clock_.Advance(base::Seconds(5));
      loop_.RunReadyTasks();
      EXPECT_EQ(steps_->retries, row.retriesNow);
      clock_.Advance(base::Seconds(1));
      loop_.RunReadyTasks();
      // At the sixth second exactly one more attempt has run.
      EXPECT_EQ(steps_->retries, row.retriesNow + 1);
    } else {
      EXPECT_TRUE(NoTimerWithin(base::Seconds(60)));
    }
    // The button retry from state 3 with an incomplete package must leave the bar indeterminate.
    if (row.state == 3 && row.sender && !row.complete) {
      EXPECT_TRUE(d->progressBar()->isIndeterminate());
    }
    // Load's Unload then tears this row's controller down before the next row.
    EXPECT_EQ(Pages(Quit()), row.pages);
  }
}

// A non-admin install for all users. The authority is asked once; the first copy fails, and the
// retried copy without rights succeeds. The dock injection then fails, and the run ends on state
// 11 with a failure report.
TEST_F(AppDelegateInstallationTest, StatisticsOfTheBackgroundCopyReachTheMainThreadInOrder) {
  accounts_.admin = false;
  FakeAuthority authority;
  security::ScopedAuthorityForTesting scopedAuthority(&authority);
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  d->setState(4);
  // With type 1 the copies go to all users, as the copy events' suffix shows.
  d->setType(1);
  steps_->downloaded = true;
  // The first copy fails and the second returns the installed path.
  steps_->copyResults = {std::nullopt, std::string(kInstalled)};
  steps_->dockResults = {false};
  std::promise<void> gate;
  // Holds the first copy on the queue, so the unpack statistics can be seen arriving before it
  // returns.
  steps_->copyGate = gate.get_future().share();

  d->installKelvo(d->installButton());
  EXPECT_EQ(authority.requests, 1);
  EXPECT_EQ(d->state(), 7);
  // While the job runs, the window has no close button.
  EXPECT_EQ(d->window()->styleMask() & appkit::kWindowStyleMaskClosable, 0u);
  // The unpack statistics arrive while the copy still runs.
  ASSERT_TRUE(RunUntil([&] { return steps_->HasEvent("stat unpack_end_time@main"); }));
  EXPECT_EQ(d->state(), 7);
  gate.set_value();
  ASSERT_TRUE(RunUntil([&] { return d->state() == 11; }));

  // Each thread's calls in order; the statistics only ever on the main thread.
  std::vector<std::string> onQueue, onMain;
  // Split by tag; each list keeps its own thread's order.
  for (const std::string& event : steps_->Events())
    (event.ends_with("@main") ? onMain : onQueue).push_back(event);
  EXPECT_EQ(onQueue, (std::vector<std::string>{
                         "unpack@queue",
                         "copy /unpacked/Kelvo.app all users@queue",
                         "unpack@queue",
                         "copy /unpacked/Kelvo.app all users@queue",
                         "dock /Applications/Kelvo.app@queue",
                     }));
  EXPECT_EQ(onMain, (std::vector<std::string>{
                        "stat installation_unpack_complete_time@main",
                        "stat unpack_end_time@main",
                        "stat Copying package failed@main",
                        "stat installation_unpack_complete_time@main",
                        "stat unpack_end_time@main",
                        "stat Injecting into Dock failed@main",
                    }));
  // 7, then 9, then the failure page.
  EXPECT_EQ(d->retriedIn, (std::vector<int64_t>{7, 9}));
  // The rights went with the first copy only.
  ASSERT_EQ(steps_->copyAuthorizations.size(), 2u);
  EXPECT_NE(steps_->copyAuthorizations[0], nullptr);
  EXPECT_EQ(steps_->copyAuthorizations[1], nullptr);
  EXPECT_EQ(authority.requests, 1);
  EXPECT_NE(d->window()->styleMask() & appkit::kWindowStyleMaskClosable, 0u);
  EXPECT_EQ(d->progressBar()->doubleValue(), 75.0);
  EXPECT_FALSE(d->tryAgainButton()->isHidden());

  const nlohmann::json report = Quit();
  EXPECT_EQ(Pages(report), (std::vector<std::string>{"/ACCEPT", "PROGRESS", "ERROR"}));
  EXPECT_EQ(report["failure_reason"], "Injecting into Dock failed");
  EXPECT_EQ(report["using_privileged_installation_folder"], 1);
  EXPECT_TRUE(report.contains("installation_unpack_complete_time"));
  EXPECT_EQ(report["installation_success"], 0);
  EXPECT_EQ(report["installation_cancelled"], 1);
}

// The install from state 5 waits in state 6 for the package until downloadDidFinish starts it. The
// unpack failure retries from 7, and the launch failure retries from 9, ending on state 11.
TEST_F(AppDelegateInstallationTest, UnpackAndLaunchFailuresGoToTheRetryStep) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  d->setState(5);
  d->setType(1);
  // The first attempt cannot unpack, the second cannot launch.
  steps_->bundlePaths = {std::nullopt};
  steps_->copyResults = {std::string(kInstalled)};
  steps_->launchResult = false;
  d->installKelvo(d->installButton());
  EXPECT_EQ(d->state(), 6) << "the package is not complete yet";
  steps_->downloaded = true;
  d->downloadDidFinish();
  ASSERT_TRUE(RunUntil([&] { return d->state() == 11; }));
  EXPECT_EQ(d->retriedIn, (std::vector<int64_t>{7, 9}));
  EXPECT_TRUE(steps_->HasEvent("launch /Applications/Kelvo.app@queue"));
  // Only one copy runs, without rights, because the first attempt stopped at unpack and the
  // accounts are admin.
  EXPECT_EQ(steps_->copyAuthorizations, (std::vector<security::AuthorizationRef>{nullptr}));
  const nlohmann::json report = Quit();
  EXPECT_EQ(report["failure_reason"], "Running Kelvo failed");
}

// A single-user install that succeeds. The checkbox states are stored as options, and the welcome
// URL and country are stored on the main thread just before the queued launch. The application
// then quits by itself in state 12, posting one success report.
TEST_F(AppDelegateInstallationTest, SuccessfulInstallationHandsOverThePreferencesAndQuits) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  d->setState(5);
  d->setType(0);
  d->enableStatsCheckbox()->setState(1);
  d->importBrowserDataCheckbox()->setState(0);
  d->defaultBrowserCheckbox()->setState(1);
  d->sendCrashReportsCheckbox()->setState(0);
  steps_->downloaded = true;
  steps_->copyResults = {std::string(kInstalled)};
  d->installKelvo(d->installButton());
  // No Quit here: the controller terminates the application itself after success.
  ASSERT_TRUE(RunUntil([this] { return application()->isTerminated(); }));
  EXPECT_EQ(d->state(), 12);
  EXPECT_EQ(steps_->options, (std::vector<std::pair<std::string, bool>>{
                                 {"enable_stats", true},
                                 {"import_browser_data", false},
                                 {"make-default-browser", true},
                                 {"enable-crash-reporting", false}}));
  const std::vector<std::string> events = steps_->Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{"welcome-url@main", "country@main",
                                      "launch /Applications/Kelvo.app@queue"}));
  EXPECT_TRUE(steps_->HasEvent("copy /unpacked/Kelvo.app this user@queue"));
  // Reports are read directly, since Quit would demand an extra report.
  ASSERT_EQ(Reports().size(), 1u);
  const nlohmann::json report = nlohmann::json::parse(Reports()[0].body);
  EXPECT_EQ(report["installation_success"], 1);
  EXPECT_EQ(report["installation_cancelled"], 0);
  EXPECT_EQ(report["make_default"], 1);
  EXPECT_EQ(report["using_privileged_installation_folder"], 0);
}

// A cancelled and a denied rights request both leave state 10 with type and radio row reset to 0.
// Each shows the authentication retry text, starts no copy, and posts a report with no pages and
// no privileged-folder flag.
TEST_F(AppDelegateInstallationTest, RefusedOrCancelledRightsKeepTheWelcomePage) {
  accounts_.admin = false;
  for (security::OSStatus answer :
       {security::errAuthorizationCanceled, security::errAuthorizationDenied}) {
    SCOPED_TRACE(answer);
    // Each iteration installs its own authority for the scope of that iteration.
    FakeAuthority authority;
    authority.answer = answer;
    security::ScopedAuthorityForTesting scopedAuthority(&authority);
    TestAppDelegate* d = Load();
    ASSERT_TRUE(d);
    d->setInstallationTypeToApplications(nullptr);
    EXPECT_EQ(d->state(), 5);
    EXPECT_EQ(d->type(), 1);
    steps_->downloaded = true;
    d->installKelvo(d->installButton());
    EXPECT_EQ(authority.requests, 1);
    EXPECT_EQ(d->state(), 10);
    EXPECT_EQ(d->type(), 0);
    EXPECT_EQ(d->installationTypeRadioGroup()->selectedRow(), 0);
    EXPECT_FALSE(d->authenticationTryAgainText()->isHidden());
    EXPECT_EQ(d->copies, 0);
    const nlohmann::json report = Quit();
    EXPECT_EQ(Pages(report), std::vector<std::string>{});
    EXPECT_FALSE(report.contains("using_privileged_installation_folder"));
  }
}

// A small program in place of the browser the links open: it writes its arguments to a file.
void InstallLinkOpener(const fs::path& applications, const fs::path& record) {
  // Builds a minimal bundle in the temporary applications directory: an Info.plist naming a
  // browser identifier and executable, and a script that appends each argument as one line to
  // record.
  const fs::path contents = applications / "Safari.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  ASSERT_TRUE(base::WriteFile(contents / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.apple.Safari</string>
<key>CFBundleExecutable</key><string>Safari</string>
</dict></plist>)"));
  // Each argument becomes one newline-terminated line, so two opened links give two lines.
  ASSERT_TRUE(base::WriteFile(contents / "MacOS" / "Safari",
                              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                  record.string() + "'\n"));
  // The script must be executable to be launched as the bundle's binary.
  ASSERT_EQ(chmod((contents / "MacOS" / "Safari").c_str(), 0755), 0);
}

// From state 11, the full-installer button keeps the state and opens the download page; help opens
// the help page. Both appear as recorded lines, and the report carries /FULL_PACKAGE.
TEST_F(AppDelegateInstallationTest, LinksOpenTheVendorPagesAndTheFullInstallerKeepsItsCancellation) {
  const fs::path record = applications_.GetPath() / "opened.txt";
  ASSERT_NO_FATAL_FAILURE(InstallLinkOpener(applications_.GetPath(), record));
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  d->setState(11);
  d->downloadFullInstaller(d->downloadFullInstallerButton());
  EXPECT_EQ(d->state(), 11);
  d->showHelp(nullptr);
  std::string opened;
  ASSERT_TRUE(RunUntil([&] {
    return base::ReadFileToString(record, &opened) &&
           std::count(opened.begin(), opened.end(), '\n') == 2;
  }));
  // Each page opens in a process of its own, so the two lines may come in either order.
  std::multiset<std::string> lines;
  // Splits on newlines; a trailing fragment without a newline is dropped, which the wait for two
  // newlines already rules out.
  for (size_t start = 0, end; (end = opened.find('\n', start)) != std::string::npos; start = end + 1)
    lines.insert(opened.substr(start, end - start));
  EXPECT_EQ(lines, (std::multiset<std::string>{
                       "https://" KELVO_WEB_HOST
                       "/download/get/?partner=www&opsys=MacOS&product=Kelvo%20ZQ&fallback=netinstaller",
                       "https://" KELVO_WEB_HOST "/help/computer"}));
  const nlohmann::json report = Quit();
  EXPECT_EQ(report["installation_cancelled"], 2);
  EXPECT_EQ(Pages(report), std::vector<std::string>{"/FULL_PACKAGE"});
}

// Quitting while a copy is held must post the report but keep the application running until the
// copy returns. It must then terminate without reaching the launch step.
TEST_F(AppDelegateInstallationTest, QuitDuringTheCopyWaitsForItsJob) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  d->setState(5);
  steps_->downloaded = true;
  steps_->copyResults = {std::string(kInstalled)};
  std::promise<void> gate;
  steps_->copyGate = gate.get_future().share();
  d->installKelvo(d->installButton());
  // The copy is now blocked on the gate with the job out.
  ASSERT_TRUE(RunUntil([&] { return steps_->HasEvent("copy /unpacked/Kelvo.app all users@queue"); }));

  application()->terminate(nullptr);
  // A second request while the first waits is not asked again.
  application()->terminate(nullptr);
  // The first terminate posts the report while the copy still waits.
  ASSERT_TRUE(RunUntil([&] { return !Reports().empty(); }));
  // The upload completes on its own queue (from then on a send answers that none is to come)
  // and hands its completion to the main loop, which runs it before a task posted after it.
  ASSERT_TRUE(RunUntil([&] { return !d->statsForTesting()->sendStats(); }));
  bool completionHandled = false;
  // Posted after the upload's completion, so by the time it runs, that completion has run as well.
  loop_.task_runner()->PostTask(FROM_HERE, [&] { completionHandled = true; });
  ASSERT_TRUE(RunUntil([&] { return completionHandled; }));
  // The job still has the engine.
  EXPECT_FALSE(application()->isTerminated());
  gate.set_value();
  ASSERT_TRUE(RunUntil([this] { return application()->isTerminated(); }));
  // The run went no further than the job that was out.
  EXPECT_EQ(d->state(), 7);
  EXPECT_FALSE(steps_->HasEvent("launch /Applications/Kelvo.app@queue"));
  ASSERT_EQ(Reports().size(), 1u);
  const nlohmann::json report = nlohmann::json::parse(Reports()[0].body);
  EXPECT_EQ(report["installation_success"], 0);
  EXPECT_EQ(report["installation_cancelled"], 1);
}

// After the report is out, only states 7 and 9 refuse termination, while 0, 4, 6, 11 and 12
// terminate at once. No second report is posted.
TEST_F(AppDelegateInstallationTest, WithoutAReportOnlyACopyRefusesToQuit) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  // The report has gone out already: sendStats answers no from now on.
  ASSERT_TRUE(d->statsForTesting()->sendStats());
  ASSERT_TRUE(RunUntil([&] { return !Reports().empty(); }));
  // The upload's completion comes on its own queue; until then a quit would still wait for it.
  ASSERT_TRUE(RunUntil([&] { return !d->statsForTesting()->sendStats(); }));
  for (int64_t state : {7, 9}) {
    d->setState(state);
    EXPECT_EQ(d->applicationShouldTerminate(application()), appkit::TerminateReply::kTerminateCancel)
        << state;
  }
  for (int64_t state : {0, 4, 6, 11, 12}) {
    d->setState(state);
    EXPECT_EQ(d->applicationShouldTerminate(application()), appkit::TerminateReply::kTerminateNow)
        << state;
  }
  EXPECT_EQ(Reports().size(), 1u);
  // Closing the last window also ends the application.
  EXPECT_TRUE(d->applicationShouldTerminateAfterLastWindowClosed(application()));
}

// The label and the disclosure button both toggle the options, with the button's own state change
// taken into account. The two installation-type actions move between states 4 and 5 and set type
// and radio row.
TEST_F(AppDelegateInstallationTest, OptionsLabelTogglesTheDisclosureAndTheRadioCellsSetTheType) {
  accounts_.admin = false;
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  d->setState(4);
  // With the button at 0, a click on the label flips it to 1 and shows the options.
  d->optionsButton()->setState(0);
  d->toggleOptions(d->optionsLabelButton());
  EXPECT_EQ(d->optionsButton()->integerValue(), 1);
  EXPECT_FALSE(d->enableStatsCheckbox()->isHidden());
  // The disclosure button has changed its own state before it sends.
  d->optionsButton()->setState(0);
  // The button is at 0 again, as it would be after toggling itself, and its own click hides the
  // options.
  d->toggleOptions(d->optionsButton());
  EXPECT_EQ(d->optionsButton()->integerValue(), 0);
  EXPECT_TRUE(d->enableStatsCheckbox()->isHidden());
  // Choosing Applications from state 4 moves to 5 with type 1; choosing user applications returns
  // to 4 with type 0 and radio row 0.
  d->setInstallationTypeToApplications(nullptr);
  EXPECT_EQ(d->state(), 5);
  EXPECT_EQ(d->type(), 1);
  d->setInstallationTypeToUserApplications(nullptr);
  EXPECT_EQ(d->state(), 4);
  EXPECT_EQ(d->type(), 0);
  EXPECT_EQ(d->installationTypeRadioGroup()->selectedRow(), 0);
}

// Opening a second document panel releases the first. The first panel shows the EULA text from the
// bundle and clears the window's first responder; the second shows the policy text.
TEST_F(AppDelegateInstallationTest, ASecondDocumentClickReplacesThePanel) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  // Shows the windows marked visible at launch and lets their events run before any panel is
  // requested.
  objects_->showWindowsVisibleAtLaunch();
  ProcessEvents();
  d->setState(4);
  d->window()->makeFirstResponder(d->termsAndConditionsTextView());
  d->maybeShowPanel(kLinkTypeEula);
  SingleItemPreviewPanel* first = d->previewPanelForTesting();
  ASSERT_TRUE(first);
  std::string eula;
  ASSERT_TRUE(base::ReadFileToString(
      foundation::MainBundle()->pathForResource("eula_desktop", "txt"), &eula));
  EXPECT_EQ(first->text(), eula);
  EXPECT_EQ(d->window()->firstResponder(), nullptr);
  // A weak handle watches the first panel without keeping it alive, so expired means the
  // controller dropped its last reference.
  std::weak_ptr<SingleItemPreviewPanel> firstHandle = first->weak_from_this();
  d->maybeShowPanel(kLinkTypePrivacyStatement);
  EXPECT_TRUE(firstHandle.expired()) << "the previous panel is let go";
  std::string policy;
  ASSERT_TRUE(base::ReadFileToString(foundation::MainBundle()->pathForResource("policy", "txt"),
                                     &policy));
  EXPECT_EQ(d->previewPanelForTesting()->text(), policy);
}

}  // namespace
