/*
 * Checks the installer window's controller by loading the real main interface file with a subclass
 * that records retries, copies, panel requests and termination requests instead of carrying them
 * out. Each test runs against a local fake server whose update request fails at once, a temporary
 * all-users applications folder and a fake accounts database. Load and Unload bracket each run,
 * and Unload waits until the engine's own request has failed before dropping the objects, so no
 * request outlives the test. The tests cover which controls each state shows, window growth and
 * layout, failure handling by state and error, link clicks, administrator detection, localisation
 * through a copied bundle, text contrast, what a screen reader finds and keyboard shortcuts.
 */
#include "desktop/mac/net_installer/AppDelegate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/box.h"
#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/interface_loader.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/search_paths.h"
#include "platform/foundation/user_defaults.h"

namespace {

namespace fs = std::filesystem;
using testing::FakeReply;

// The route the engine posts its update request to. SetUp makes it fail, and the set-up test waits
// until a request has reached it.
constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
constexpr char kFeedbackPath[] = "/netinstaller/feedback";
// The only uid FakeAccounts gives a name to. Any other uid has no user record.
constexpr uid_t kTesterUID = 4242;

// A user and group database of the test's own; writability follows the owner's write bit, so
// that a chmod counts even for a test run as root.
class FakeAccounts : public AppDelegate::AccountsDatabase {
 public:
  // By default the tester exists and is in the admin group, so a plain Load gives an
  // administrator. Tests change both fields before loading.
  std::optional<std::string> user = "tester";
  // nullopt stands for a system with no admin group at all.
  std::optional<std::vector<std::string>> admins = std::vector<std::string>{"staff", "tester"};

  uid_t effectiveUserID() const override { return kTesterUID; }
  std::optional<std::string> userName(uid_t uid) const override {
    return uid == kTesterUID ? user : std::nullopt;
  }
  std::optional<std::vector<std::string>> groupMembers(const std::string& name) const override {
    return name == "admin" ? admins : std::nullopt;
  }
  bool isWritableFileAtPath(const std::string& path) const override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
  }
};

// The controller with what the next steps of the run do recorded instead of done.
class TestAppDelegate : public AppDelegate {
 public:
  // Each retry's sender. The failure path passes nullptr, while the Return key passes the
  // try-again button.
  std::vector<appkit::Object*> retries;
  int copies = 0;
  std::vector<LinkType> panels;
  // kTerminateNow lets a terminate request end the run at once. SendReport switches to
  // kTerminateLater so the report can go out first.
  appkit::TerminateReply terminateReply = appkit::TerminateReply::kTerminateNow;
  int terminateRequests = 0;

  // Set once the engine's own request has failed: it then has nothing in flight, as nothing
  // retries it. The engine's callbacks arrive only while a test lets the main loop run, and its
  // failure comes after its update request went out.
  bool engineQuiet = false;
  // Failures injected by a test before the engine's request went out do not count, so engineQuiet
  // marks only the engine's own failure.
  bool engineRequestSent = false;

  void didStartDownloadURLFetch() override {
    engineRequestSent = true;
    AppDelegate::didStartDownloadURLFetch();
  }
  void downloadDidFailWithError(foundation::ErrorRef error) override {
    if (engineRequestSent) engineQuiet = true;
    AppDelegate::downloadDidFailWithError(std::move(error));
  }
  // Overridden so that no test starts a real retry, copy or panel. The counts and lists let the
  // tests check that each was asked for.
  void retryInstallingKelvo(appkit::Object* sender) override { retries.push_back(sender); }
  void startCopyingInBackground() override { ++copies; }
  void maybeShowPanel(LinkType type) override { panels.push_back(type); }
  // Counts every request, so the keyboard test can tell whether a key press reached the
  // application's termination.
  appkit::TerminateReply applicationShouldTerminate(appkit::Application*) override {
    ++terminateRequests;
    return terminateReply;
  }

  using AppDelegate::finalProgressBarForTesting;
  using AppDelegate::installerForTesting;
  using AppDelegate::isAdminForTesting;
  using AppDelegate::linkRangesForTesting;
  using AppDelegate::numberOfRetriesForTesting;
  using AppDelegate::statsForTesting;
};

// Everything the log file got while the object lived.
class LogCapture {
 public:
  // EXPECT rather than ASSERT, because a constructor cannot return early on failure.
  LogCapture() {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    EXPECT_TRUE(logging::InitLogging({(dir_.GetPath() / "log").string(), true}));
  }
  // Closes the log file, so that a LogCapture made later starts a new file.
  ~LogCapture() { logging::CloseLogFile(); }
  std::string Text() const {
    std::string text;
    EXPECT_TRUE(base::ReadFileToString(dir_.GetPath() / "log", &text));
    return text;
  }
  // The messages of the log, without their prefixes.
  std::vector<std::string> Messages() const {
    // Each line is cut after its first "] ", so "prefix] Download did start" becomes "Download did
    // start". A line without "] " is kept whole.
    std::vector<std::string> messages;
    std::string text = Text();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // The last line may lack its newline and is still kept. A trailing newline adds no empty
      // line, because start then reaches the size of the text.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const size_t bracket = line.find("] ");
      messages.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
      start = end + 1;
    }
    return messages;
  }

 private:
  base::ScopedTempDir dir_;
};

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class AppDelegateTest : public appkit::AppKitTest {
 protected:
  // The fake server routes every request the engine and the collector make in these tests. Its
  // replies keep the engine from reaching the download.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rig_.Start());
    rig_.server().Route("GET", "/me/", FakeReply::Json(R"({"country":"DE"})"));
    // The update request fails at once; its failure reaches the controller only when a test
    // lets the main loop run, and leaves the engine with nothing in flight.
    rig_.server().Route("POST", kUpdatePath, FakeReply::Error(500, ""));
    rig_.server().Route("POST", "/v1/binary", FakeReply::Error(201, ""));
    rig_.server().Route("POST", kFeedbackPath, FakeReply::Json("{}"));
    ASSERT_TRUE(applications_.CreateUniqueTempDir());
    // The all-users applications folder becomes a fresh temporary directory, which the
    // administrator test fills and changes permissions on.
    foundation::SetLocalApplicationsDirectoryForTesting(applications_.GetPath().string());
    // The controller's administrator test reads the fake accounts from now on, until TearDown
    // restores the system database.
    AppDelegate::SetAccountsDatabaseForTesting(&accounts_);
  }

  void TearDown() override {
    // Unload comes first, since it still needs the engine and the delegate, and only then are the
    // testing hooks reset.
    Unload();
    appkit::ProgressIndicator::SetAnimationsFrozenForTesting(false);
    AppDelegate::SetAccountsDatabaseForTesting(nullptr);
    foundation::SetLocalApplicationsDirectoryForTesting("");
  }

  // Loads the main interface file of the main bundle, which sets the controller up.
  TestAppDelegate* Load() {
    // A new registry each time, holding the recording subclass, keeps the shared registry
    // untouched. The load runs awakeFromNib, so the run starts here.
    Unload();
    appkit::ClassRegistry registry;
    AppDelegate::RegisterClass(registry, [] { return std::make_unique<TestAppDelegate>(); });
    std::string error;
    objects_ = appkit::LoadInterfaceFile(
        foundation::MainBundle()->pathForResource("MainMenu", "json"), application(), registry,
        &error);
    EXPECT_TRUE(objects_) << error;
    if (!objects_) return nullptr;
    // The interface file's object with ID "delegate". dynamic_cast returns null if the factory
    // made some other class.
    delegate_ = dynamic_cast<TestAppDelegate*>(objects_->objectWithID("delegate"));
    return delegate_;
  }

  // Does nothing if nothing is loaded, so TearDown and Load can both call it.
  void Unload() {
    if (!objects_) return;
    // No request of the engine may outlive the test: it would still be on the network thread
    // when the process ends.
    if (delegate_ && delegate_->installerForTesting()) {
      // Waits only when an engine exists; a run that ended before creating one has nothing in
      // flight.
      EXPECT_TRUE(RunUntil([this] { return delegate_->engineQuiet; }));
    }
    application()->setDelegate(nullptr);
    objects_.reset();
    delegate_ = nullptr;
    // A run that ended leaves a terminated application: the next load gets a fresh one.
    if (application()->isTerminated()) appkit::Application::destroySharedApplication();
  }

  // Lets the toolkit and the main loop run until |done|, or until a minute has gone (a guard
  // against a hang: the report after 600 failures first flushes 600 telemetry events, which
  // takes seconds on a loaded machine).
  bool RunUntil(const std::function<bool()>& done) {
    // Each pass handles the toolkit's events, runs the main loop's ready tasks and sleeps 2 ms.
    // The condition is checked before the first pass, so a condition already true returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ProcessEvents();
      base::MainLoop::Current()->RunReadyTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // The feedback report of the run: sent at the end, as a quit does.
  nlohmann::json SendReport() {
    // kTerminateLater keeps the application alive while the collector sends. The finished upload
    // then ends the pending termination, as the test for that shows.
    delegate_->terminateReply = appkit::TerminateReply::kTerminateLater;
    application()->terminate(nullptr);
    EXPECT_TRUE(delegate_->statsForTesting()->sendStats());
    EXPECT_TRUE(RunUntil([this] { return application()->isTerminated(); }));
    std::vector<testing::RecordedRequest> posted = rig_.server().RequestsTo(kFeedbackPath);
    // The server keeps every request made during a test, so the count of reports sent so far is
    // compared with the whole list, and the newest report is read.
    EXPECT_EQ(posted.size(), ++reports_);
    // Parsed without exceptions: a body that is not JSON gives a discarded value, so the checks
    // that follow fail instead of the test aborting.
    return posted.empty() ? nlohmann::json() : nlohmann::json::parse(posted.back().body, nullptr, false);
  }

  static std::vector<std::string> Pages(const nlohmann::json& report) {
    // The page types in the order the report lists them under ui.page_sequence.
    std::vector<std::string> pages;
    for (const auto& page : report["ui"]["page_sequence"]) pages.push_back(page["page_type"]);
    return pages;
  }

  // Puts a browser installation into the all-users folder.
  void InstallBrowserForAllUsers() {
    // A minimal bundle with an information file whose identifier and version the installer can
    // read, placed in the temporary all-users folder.
    const fs::path contents = applications_.GetPath() / "Kelvo.app" / "Contents";
    fs::create_directories(contents);
    ASSERT_TRUE(base::WriteFile(contents / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.kelvo.zq</string>
<key>CFBundleShortVersionString</key><string>131.0.5877.111</string>
</dict></plist>)"));
  }

  appkit::Window* window() const { return delegate_->window(); }
  double WindowHeight() const { return delegate_->window()->frame().size.height; }

  // Declared first, so it is destroyed last, after the other members that were set up against it.
  InstallerTestRig rig_;
  base::ScopedTempDir applications_;
  FakeAccounts accounts_;
  std::unique_ptr<appkit::InterfaceObjects> objects_;
  TestAppDelegate* delegate_ = nullptr;
  // How many feedback reports this test has sent, for SendReport's count check.
  size_t reports_ = 0;
};

// Every control the display rules show or hide, by name.
std::map<std::string, appkit::View*> Controls(AppDelegate* d) {
  // Only outlets appear here. The copy's bar is made in code and is checked on its own.
  return {
      {"preparingText", d->preparingText()},
      {"spinner", d->spinner()},
      {"couldNotInstallText", d->couldNotInstallText()},
      {"failedText", d->failedText()},
      {"downloadFullInstallerButton", d->downloadFullInstallerButton()},
      {"tryAgainButton", d->tryAgainButton()},
      {"failedImage", d->failedImage()},
      {"networkTryAgainText", d->networkTryAgainText()},
      {"noNetworkText", d->noNetworkText()},
      {"installButton", d->installButton()},
      {"optionsButton", d->optionsButton()},
      {"optionsLabelButton", d->optionsLabelButton()},
      {"termsAndConditionsTextView", d->termsAndConditionsTextView()},
      {"installationTypeRadioGroup", d->installationTypeRadioGroup()},
      {"medianHorizontalLine", d->medianHorizontalLine()},
      {"defaultBrowserCheckbox", d->defaultBrowserCheckbox()},
      {"enableStatsCheckbox", d->enableStatsCheckbox()},
      {"sendCrashReportsCheckbox", d->sendCrashReportsCheckbox()},
      {"importBrowserDataCheckbox", d->importBrowserDataCheckbox()},
      {"authenticationTryAgainText", d->authenticationTryAgainText()},
      {"progressBar", d->progressBar()},
      {"downloadingText", d->downloadingText()},
      {"needAFewMomentsText", d->needAFewMomentsText()},
      {"installingText", d->installingText()},
      {"somethingWentWrongText", d->somethingWentWrongText()},
      {"thankYouText", d->thankYouText()},
      {"descriptionText", d->descriptionText()},
      {"discoverText", d->discoverText()},
      {"kelvoImage", d->kelvoImage()},
      {"backgroundImage", d->backgroundImage()},
  };
}

// The controls each state shows; "W" marks the welcome-page controls, "R" the radio group
// (non-administrators), "L" the separator (options collapsed), "O" the options.
const std::map<int64_t, std::set<std::string>> kShownByState = {
    {0, {"preparingText", "spinner"}},
    {1, {"couldNotInstallText", "failedText", "downloadFullInstallerButton", "tryAgainButton",
         "failedImage"}},
    {2, {"tryAgainButton", "failedImage", "networkTryAgainText", "noNetworkText"}},
    {3, {"tryAgainButton", "failedImage", "networkTryAgainText", "noNetworkText"}},
    {4, {"W"}},
    {5, {"W"}},
    {6, {"progressBar", "downloadingText", "needAFewMomentsText"}},
    {7, {"needAFewMomentsText", "installingText", "finalProgressBar"}},
    {8, {"progressBar", "downloadingText", "needAFewMomentsText"}},
    {9, {"installingText", "finalProgressBar", "somethingWentWrongText"}},
    {10, {"W", "authenticationTryAgainText"}},
    {11, {"couldNotInstallText", "failedText", "downloadFullInstallerButton", "tryAgainButton",
          "failedImage"}},
    {12, {"finalProgressBar"}},
};

// For every state in kShownByState, each control must be shown exactly when the table lists it.
// "W" expands to the welcome controls, plus the radio group for non-administrators, the separator
// while the options are closed and the four check boxes while they are open. The background is
// always shown.
TEST_F(AppDelegateTest, EveryStateShowsExactlyItsControls) {
  for (bool admin : {false, true}) {
    // An empty member list makes the tester a non-administrator; a list with the tester makes them
    // one.
    accounts_.admins = admin ? std::vector<std::string>{"tester"} : std::vector<std::string>{};
    TestAppDelegate* d = Load();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->isAdminForTesting(), admin);
    for (bool options : {false, true}) {
      for (const auto& [state, listed] : kShownByState) {
        d->optionsButton()->setState(options ? 1 : 0);
        d->setState(state);
        // A copy, since "W" is erased and expanded for each admin and options combination.
        std::set<std::string> shown = listed;
        if (shown.count("W")) {
          shown.erase("W");
          shown.insert({"installButton", "optionsButton", "optionsLabelButton",
                        "termsAndConditionsTextView"});
          if (!admin) shown.insert("installationTypeRadioGroup");
          if (!options) shown.insert("medianHorizontalLine");
          if (options)
            shown.insert({"defaultBrowserCheckbox", "enableStatsCheckbox",
                          "sendCrashReportsCheckbox", "importBrowserDataCheckbox"});
        }
        shown.insert("backgroundImage");
        const std::string row = "state " + std::to_string(state) + (admin ? ", admin" : "") +
                                (options ? ", options on" : "");
        for (const auto& [name, view] : Controls(d))
          EXPECT_EQ(!view->isHidden(), shown.count(name) == 1) << name << " in " << row;
        EXPECT_EQ(!d->finalProgressBarForTesting()->isHidden(), shown.count("finalProgressBar") == 1)
            << "finalProgressBar in " << row;
        EXPECT_EQ(d->backgroundImage()->image(), appkit::Image::imageNamed("bg")) << row;
      }
    }
  }
  // In state 12 nothing but the background and the copy's bar is left in the window.
  delegate_->setState(12);
  // The last load was the administrator one. State 12 must leave every other subview of the
  // content view hidden, including any that are not outlets.
  for (const std::unique_ptr<appkit::View>& view : window()->contentView()->subviews()) {
    if (view.get() == delegate_->backgroundImage() ||
        view.get() == delegate_->finalProgressBarForTesting())
      EXPECT_FALSE(view->isHidden());
    else
      EXPECT_TRUE(view->isHidden()) << "a " << typeid(*view).name() << " at " << view->frame();
  }
}

TEST_F(AppDelegateTest, WindowGrowsAndShrinksOncePerChangeOfOptionsAndRadioGroup) {
  // A non-administrator, so the welcome page is state 4 and brings the radio group.
  accounts_.admins = std::vector<std::string>{};
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  const double preparing = WindowHeight();
  const double top = window()->frame().maxY();
  // A non-administrator's welcome page brings the radio group: 65 more, once.
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  ASSERT_EQ(d->state(), 4);
  EXPECT_EQ(WindowHeight(), preparing + 65);
  // A repeated updateUI must not add the 65 points a second time.
  d->updateUI();
  EXPECT_EQ(WindowHeight(), preparing + 65);
  EXPECT_EQ(window()->frame().maxY(), top) << "the top edge stays";
  const appkit::Point radio = d->installationTypeRadioGroup()->frame().origin;
  const appkit::Point terms = d->termsAndConditionsTextView()->frame().origin;
  EXPECT_EQ(terms.y, -30);

  // The options: 85 more, the radio group 85 lower, the terms text where it was.
  d->optionsButton()->setState(1);
  d->updateUI();
  // Calling updateUI twice with the options open proves they add 85 points only once.
  d->updateUI();
  EXPECT_EQ(WindowHeight(), preparing + 65 + 85);
  EXPECT_EQ(d->installationTypeRadioGroup()->frame().origin.y, radio.y);
  EXPECT_EQ(d->termsAndConditionsTextView()->frame().origin, terms);
  d->optionsButton()->setState(0);
  d->updateUI();
  EXPECT_EQ(WindowHeight(), preparing + 65);
  EXPECT_EQ(d->installationTypeRadioGroup()->frame().origin, radio);

  // Leaving the welcome page with the options shown hides them: the radio group moves back up,
  // the window keeps its height.
  d->optionsButton()->setState(1);
  d->updateUI();
  const double withOptions = WindowHeight();
  // Moving from the welcome page to downloading hides the options and the radio group, but the
  // window keeps its height.
  d->setState(6);
  EXPECT_EQ(WindowHeight(), withOptions);
  EXPECT_TRUE(d->installationTypeRadioGroup()->isHidden());
  d->setState(7);
  EXPECT_EQ(WindowHeight(), withOptions);
  EXPECT_EQ(window()->frame().maxY(), top);
}

TEST_F(AppDelegateTest, AdministratorOptionsMoveTheHiddenRadioGroup) {
  // The default fake accounts make an administrator, so the welcome page is state 5 and the radio
  // group stays hidden.
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->isAdminForTesting());
  const double preparing = WindowHeight();
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  ASSERT_EQ(d->state(), 5);
  EXPECT_EQ(WindowHeight(), preparing);
  const double groupY = d->installationTypeRadioGroup()->frame().origin.y;
  // The group's place measured from the top edge, so it can be compared across windows of
  // different heights.
  const double groupInWindow = groupY - WindowHeight();
  d->optionsButton()->setState(1);
  d->updateUI();
  EXPECT_EQ(WindowHeight(), preparing + 85);
  EXPECT_TRUE(d->installationTypeRadioGroup()->isHidden());
  // 85 lower than the top-anchored place the taller window gave it.
  EXPECT_EQ(d->installationTypeRadioGroup()->frame().origin.y - WindowHeight(),
            groupInWindow - 85);
  d->optionsButton()->setState(0);
  d->updateUI();
  EXPECT_EQ(WindowHeight(), preparing);
  EXPECT_EQ(d->installationTypeRadioGroup()->frame().origin.y, groupY);
}

TEST_F(AppDelegateTest, LongMessageIsClampedToTheMarginsOnceAndButtonsAreCentred) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  const double width = window()->contentView()->frame().size.width;
  // A text long enough to need two lines, so the layout has to clamp it and turn on wrapping.
  d->needAFewMomentsText()->setStringValue(std::string(
      "This message is far too long to stand on one line of the installer window, so it wraps "
      "onto a second line"));
  d->setState(6);
  const appkit::Rect clamped = d->needAFewMomentsText()->frame();
  // Clamped to 15 points from each side of the content view: x 15, width the content width less
  // 30.
  EXPECT_EQ(clamped.origin.x, 15);
  EXPECT_EQ(clamped.size.width, width - 30);
  EXPECT_TRUE(d->needAFewMomentsText()->wraps());
  d->updateUI();
  d->setState(8);
  EXPECT_EQ(d->needAFewMomentsText()->frame(), clamped) << "a second pass changes nothing";
  // The floor lies 17 above the message's top edge.
  EXPECT_EQ(d->backgroundImage()->frame().origin.y, std::trunc(clamped.maxY()) + 17);

  // The full-installer and try-again buttons form one centred pair.
  d->setState(11);
  const appkit::Rect full = d->downloadFullInstallerButton()->frame();
  const appkit::Rect tryAgain = d->tryAgainButton()->frame();
  // The pair touches edge to edge, with equal margins left and right.
  EXPECT_EQ(full.maxX(), tryAgain.minX());
  EXPECT_DOUBLE_EQ(full.minX(), width - tryAgain.maxX());
  // Alone, the try-again button is centred.
  d->setState(2);
  EXPECT_DOUBLE_EQ(d->tryAgainButton()->frame().minX() + d->tryAgainButton()->frame().size.width / 2,
                   width / 2);
  // The install button keeps 15 points from the right edge.
  d->setState(4);
  EXPECT_EQ(d->installButton()->frame().maxX(), width - 15);
}

// One failure callback row: the state it arrives in, how many arrive, with which error, and
// what must follow.
struct FailureRow {
  // The row's name, shown through SCOPED_TRACE when a check fails.
  const char* name;
  int64_t state;
  int failures;
  // The error's code in the installer's downloader error domain.
  std::optional<int> code;  // none: a null error
  int64_t expectedState;
  // What numberOfRetriesForTesting must read after the last failure. The retries list, by
  // contrast, gets one entry for every failure in every row.
  uint64_t expectedRetries;
  std::vector<std::string> logLines;
  std::vector<std::string> pages;
  // Whether the row also sends the feedback report to read the pages from it (each failure
  // queues a telemetry event, which the report's send flushes first).
  bool readReport = true;
};

TEST_F(AppDelegateTest, FailureCallbacksByStateAndCode) {
  // Traced examples: "first download failure" starts in state 6 and one failure moves it to 8 with
  // one retry. "download failure 600, checksum" moves to 8 with its first 599 failures, and the
  // 600th ends in 11 with 600 retries. The welcome-page rows keep their state and count no
  // retries.
  const std::vector<FailureRow> rows = {
      {"preparing, sixth lost connection", 0, 6, 1, 2, 6,
       {"Download did fail during preparing (connection fail)", "State: preparing no network"},
       {"ERROR"}},
      {"preparing, sixth bad reply", 0, 6, 3, 1, 6,
       {"Download did fail during preparing", "State: preparing failed"}, {"ERROR"}},
      {"preparing, sixth null error", 0, 6, std::nullopt, 1, 6,
       {"Download did fail during preparing", "State: preparing failed"}, {"ERROR"}},
      {"first download failure", 6, 1, 1, 8, 1, {"State: reattempting downloading"}, {}},
      {"download failure 600, lost connection", 6, 600, 1, 3, 600,
       {"Download did fail (connection fail)", "State: no network"}, {"ERROR"}, false},
      {"download failure 600, checksum", 6, 600, 4, 11, 600, {"Download did fail", "State: failed"},
       {"ERROR"}},
      {"download failure 600, null error", 6, 600, std::nullopt, 11, 600,
       {"Download did fail", "State: failed"}, {"ERROR"}, false},
      {"welcome page", 4, 3, 1, 4, 0, {"Download did fail (state: 4)"}, {}},
      {"failed page", 11, 2, 3, 11, 0, {"Download did fail (state: 11)"}, {}},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    TestAppDelegate* d = Load();
    ASSERT_TRUE(d);
    d->setState(row.state);
    // The capture starts after Load, so only the failures' log lines are searched.
    LogCapture log;
    const foundation::ErrorRef error =
        row.code ? foundation::MakeError("NetInstallerDownloaderError", *row.code) : nullptr;
    // All but the last failure, so the state can be checked just before the failure that decides
    // the outcome.
    for (int i = 0; i < row.failures - 1; ++i) d->downloadDidFailWithError(error);
    // Up to the last failure the run keeps trying in the state the first one left it in.
    EXPECT_EQ(d->state(), row.state == 6 && row.failures > 1 ? 8 : row.state);
    // No page before the last failure offers the try-again button, except the failed page, which
    // already shows it.
    EXPECT_TRUE(d->tryAgainButton()->isHidden() || row.state == 11);
    d->downloadDidFailWithError(error);
    EXPECT_EQ(d->state(), row.expectedState);
    EXPECT_EQ(d->numberOfRetriesForTesting(), row.expectedRetries);
    // Every failure ends in the retry step, without a sender.
    EXPECT_EQ(d->retries, std::vector<appkit::Object*>(row.failures, nullptr));
    const std::vector<std::string> messages = log.Messages();
    for (const std::string& line : row.logLines) EXPECT_TRUE(Contains(messages, line)) << line;
    // A run that gave up offers the try-again button.
    EXPECT_EQ(!d->tryAgainButton()->isHidden(), !row.pages.empty() || row.state == 11);
    // The report is skipped for the rows that would have to flush 600 queued events first.
    if (!row.readReport) continue;
    nlohmann::json report = SendReport();
    EXPECT_EQ(Pages(report), row.pages) << report["ui"].dump();
  }
}

TEST_F(AppDelegateTest, OtherDownloadCallbacksByState) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  // A download that starts again later changes no state.
  d->setState(8);
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  EXPECT_EQ(d->state(), 8);
  // A finished download starts the copy only once the installation was accepted.
  for (int64_t state : {4, 5, 0, 11}) {
    d->setState(state);
    d->downloadDidFinish();
    EXPECT_EQ(d->state(), state);
  }
  EXPECT_EQ(d->copies, 0);
  for (int64_t state : {6, 8}) {
    d->setState(state);
    d->downloadDidFinish();
    EXPECT_EQ(d->state(), 7);
  }
  EXPECT_EQ(d->copies, 2);
  // Progress without a known package size leaves the bar's value alone but makes it determinate.
  d->progressBar()->setIndeterminate(true);
  // 500 bytes with no package size: the bar turns determinate but its value stays 0.
  d->downloadDidAdvanceWithCurrentSize(500);
  EXPECT_FALSE(d->progressBar()->isIndeterminate());
  EXPECT_EQ(d->progressBar()->doubleValue(), 0);

  // The collector's questions.
  EXPECT_FALSE(d->useCurrentQueue());
  EXPECT_FALSE(d->isSilent());
  EXPECT_EQ(d->trackingDataString(), d->installerForTesting()->trackingDataString());
}

TEST_F(AppDelegateTest, DownloadStartShowsTheWelcomePageOnlyWhilePreparing) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  // Captures from after the load, so the set-up's own lines are not counted.
  LogCapture log;
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  d->downloadDidResumeFrom(10);
  EXPECT_EQ(d->state(), 5);
  const std::vector<std::string> messages = log.Messages();
  // Both starts are logged, but only the first changes the state, so the welcome page's line
  // appears once.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Download did start"), 2);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "State: ready to install to /Applications"),
            1);
  EXPECT_TRUE(Contains(messages, "Download did resume"));
  nlohmann::json report = SendReport();
  // The welcome page appears in the report once, despite the second start.
  EXPECT_EQ(Pages(report), std::vector<std::string>{"WELCOME"});
  EXPECT_EQ(report["download_url"], "https://dl.kelvo.test/zq/kelvo.tar.xz");
}

TEST_F(AppDelegateTest, DarkModeFollowsTheUsersInterfaceStyle) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  base::ScopedTempDir home;
  ASSERT_TRUE(home.CreateUniqueTempDir());
  // HOME is saved before the change and restored at the end, so the defaults written here stay in
  // a temporary directory.
  const char* savedHome = getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  setenv("HOME", home.GetPath().c_str(), 1);
  // No global domain has been written yet under the new HOME, so darkMode must report false.
  EXPECT_FALSE(d->darkMode()) << "no global domain";
  for (const char* style : {"Light", "Dark"}) {
    foundation::PlistDictionary global;
    global["AppleInterfaceStyle"] = foundation::PlistValue(style);
    ASSERT_TRUE(foundation::UserDefaults().setPersistentDomain(global, ".GlobalPreferences"));
    EXPECT_EQ(d->darkMode(), std::string(style) == "Dark") << style;
  }
  if (savedHome) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

TEST_F(AppDelegateTest, FinishedUploadEndsThePendingTerminationOnTheMainThread) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  // The first terminate request is deferred, so the application waits for the upload to finish.
  d->terminateReply = appkit::TerminateReply::kTerminateLater;
  application()->terminate(nullptr);
  ASSERT_FALSE(application()->isTerminated());
  // The finish callback arrives on another thread, as an upload's would. join makes sure it has
  // returned before the check below.
  std::thread upload([d] { d->didFinish(); });
  upload.join();
  // Handed to the main thread: nothing happens until it runs its tasks.
  EXPECT_FALSE(application()->isTerminated());
  EXPECT_TRUE(RunUntil([this] { return application()->isTerminated(); }));
}

TEST_F(AppDelegateTest, ClicksOnLinkLabelsOpenTheirDocuments) {
  // The default bundle's strings give three labels, each present once in the terms text.
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  const std::map<LinkType, appkit::Range>& ranges = d->linkRangesForTesting();
  ASSERT_EQ(ranges.size(), 3u);
  appkit::TextView* terms = d->termsAndConditionsTextView();
  const std::string text = terms->string();
  EXPECT_EQ(text, "By clicking Install, you accept the License Agreement, the Terms of Service and "
                  "the Privacy Statement.");
  EXPECT_EQ(ranges.at(kLinkTypeEula), terms->textStorage().rangeOfString("License Agreement"));
  // Each label coloured and underlined.
  for (const auto& [type, range] : ranges) {
    bool coloured = false, underlined = false;
    for (const appkit::AttributedString::Run& run : terms->textStorage().runs()) {
      if (run.range != range) continue;
      // A run must match the label's range exactly and carry both the link colour and an
      // underline.
      coloured |= run.foreground == appkit::Color::colorWithRGBA(250 / 255.0, 30 / 255.0, 78 / 255.0, 1);
      underlined |= run.underline;
    }
    EXPECT_TRUE(coloured && underlined) << type;
  }
  EXPECT_EQ(terms->frame().size.height, 80);
  EXPECT_EQ(terms->delegate(), d);

  const appkit::Range eula = ranges.at(kLinkTypeEula);
  const appkit::Range privacy = ranges.at(kLinkTypePrivacyStatement);
  // While preparing, clicks open nothing.
  EXPECT_EQ(d->textViewWillChangeSelectionFromCharacterRange(terms, {}, {eula.location, 0}),
            (appkit::Range{eula.location, 0}));
  EXPECT_TRUE(d->panels.empty());
  d->setState(4);
  d->textViewWillChangeSelectionFromCharacterRange(terms, {}, {eula.location, 0});
  // The last character inside a label still counts as a click on it.
  d->textViewWillChangeSelectionFromCharacterRange(terms, {}, {privacy.end() - 1, 0});
  // The end of a label, a drag over a label, and plain text open nothing.
  d->textViewWillChangeSelectionFromCharacterRange(terms, {}, {eula.end(), 0});
  EXPECT_EQ(d->textViewWillChangeSelectionFromCharacterRange(terms, {}, {eula.location, 3}),
            (appkit::Range{eula.location, 3}));
  d->textViewWillChangeSelectionFromCharacterRange(terms, {}, {0, 0});
  EXPECT_EQ(d->panels, (std::vector<LinkType>{kLinkTypeEula, kLinkTypePrivacyStatement}));

  EXPECT_EQ(AppDelegate::filenameForLink(kLinkTypeEula), "eula_desktop");
  EXPECT_EQ(AppDelegate::filenameForLink(kLinkTypeTermsOfService), "tos");
  EXPECT_EQ(AppDelegate::filenameForLink(kLinkTypePrivacyStatement), "policy");
  // 7 is none of the three types, so it gets the licence's file name.
  EXPECT_EQ(AppDelegate::filenameForLink(7), "eula_desktop");
  EXPECT_EQ(d->labelFromLinkType(1), "Terms of Service");
  EXPECT_EQ(d->labelFromLinkType(3), std::nullopt);
}

// Administrator test and preselected type, by the user's groups and the folders' permissions.
TEST_F(AppDelegateTest, AdministratorAndTypeFollowGroupAndWritability) {
  // Each row sets the group, the user record, the installation and the permissions, then loads and
  // compares the result. For example, "administrator, installation read-only" finds the browser
  // installed and not writable, so the tester is not counted as an administrator, but the type is
  // still 1.
  const struct {
    const char* name;
    bool inAdminGroup;
    bool adminGroupExists;
    bool userExists;
    bool installed;
    bool folderWritable;
    bool installationWritable;
    bool admin;
    int64_t type;
  } rows[] = {
      {"administrator", true, true, true, false, true, true, true, 1},
      {"administrator, folder read-only", true, true, true, false, false, true, false, 0},
      {"not in the group", false, true, true, false, true, true, false, 0},
      {"no admin group", false, false, true, false, true, true, false, 0},
      {"no user record", true, true, false, false, true, true, false, 0},
      {"administrator, installed", true, true, true, true, false, true, true, 1},
      {"administrator, installation read-only", true, true, true, true, true, false, false, 1},
      {"not in the group, installed", false, true, true, true, true, true, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with no installation, whatever the previous row left behind.
    fs::remove_all(applications_.GetPath() / "Kelvo.app");
    accounts_.user = row.userExists ? std::optional<std::string>("tester") : std::nullopt;
    accounts_.admins = std::vector<std::string>{"staff"};
    if (row.inAdminGroup) accounts_.admins->push_back("tester");
    // No admin group at all, which overrides the member list set above.
    if (!row.adminGroupExists) accounts_.admins = std::nullopt;
    if (row.installed) {
      ASSERT_NO_FATAL_FAILURE(InstallBrowserForAllUsers());
      fs::permissions(applications_.GetPath() / "Kelvo.app",
                      row.installationWritable ? fs::perms(0755) : fs::perms(0555));
    }
    // The folder's permissions are set last, after the installation is made inside it.
    fs::permissions(applications_.GetPath(), row.folderWritable ? fs::perms(0755) : fs::perms(0555));
    LogCapture log;
    TestAppDelegate* d = Load();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->isAdminForTesting(), row.admin);
    EXPECT_EQ(d->type(), row.type);
    EXPECT_EQ(d->installationTypeRadioGroup()->selectedRow(), row.type);
    EXPECT_EQ(d->state(), 0);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_TRUE(Contains(messages, std::string("Run as admin: ") + (row.admin ? "1" : "0")));
    // Write access is restored, so the next row and the temporary directory's cleanup can change
    // the folder.
    fs::permissions(applications_.GetPath(), fs::perms(0755));
  }
}

TEST_F(AppDelegateTest, SetUpLogsItsSettingsAndStartsTheDownload) {
  LogCapture log;
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  std::vector<std::string> messages = log.Messages();
  const std::vector<std::string> expected = {
      "State: preparing",       "Initial settings:",     "Run as admin: 1",
      "Enable stats: 0",        "Import browser data: 1", "Set as default browser: 1",
      "Send crash reports: 0",  "Download will start...",
  };
  // The run of lines starting at the first "State: preparing" must be exactly these. min keeps the
  // slice inside the log if it ends early.
  auto at = std::find(messages.begin(), messages.end(), expected[0]);
  ASSERT_NE(at, messages.end());
  EXPECT_EQ(std::vector<std::string>(at, at + std::min<ptrdiff_t>(expected.size(), messages.end() - at)),
            expected);
  // The check boxes from the bundle's information keys; the spinner spins; the dark appearance.
  EXPECT_EQ(d->defaultBrowserCheckbox()->state(), 1);
  EXPECT_EQ(d->enableStatsCheckbox()->state(), 0);
  EXPECT_EQ(d->importBrowserDataCheckbox()->state(), 1);
  EXPECT_EQ(d->sendCrashReportsCheckbox()->state(), 0);
  EXPECT_TRUE(d->spinner()->isAnimating());
  EXPECT_TRUE(application()->appearance().isDark());
  // The background keeps its picture's top edge under the menu whatever the window's height.
  EXPECT_EQ(d->backgroundImage()->imageAlignment(), appkit::ImageAlignment::kTop);
  // The copy's bar lies over the download's.
  EXPECT_EQ(d->finalProgressBarForTesting()->frame(), d->progressBar()->frame());
  EXPECT_EQ(d->finalProgressBarForTesting()->superview(), d->progressBar()->superview());
  EXPECT_EQ(d->finalProgressBarForTesting()->autoresizingMask(), d->progressBar()->autoresizingMask());
  // The engine asks the update server.
  EXPECT_TRUE(RunUntil([this] { return !rig_.server().RequestsTo(kUpdatePath).empty(); }));
}

// A strings table whose every value names its key, with an ampersand and markup that must show
// as they are.
std::string PseudoValue(const std::string& key) { return "[" + key + "] & <b>"; }

// An identifier of this test process's own: tests run in parallel, and the programs that one of
// them starts inside its copy of the bundle must not count as another installer for the others.
std::string PseudoBundleIdentifier() {
  // The identifier includes the process ID, so copies made by tests running in parallel differ.
  return "com.kelvo.zq.installer.pseudo." + std::to_string(getpid());
}

class AppDelegateLocalisationTest : public AppDelegateTest {
 protected:
  // A copy of the installer bundle with |strings| as its English table and |info| keys.
  void UseBundleWithStrings(const std::string& strings, const std::string& infoKeys) {
    // The bundle gets the interface file, the background picture and the logo from the built
    // installer, plus the given strings table and information file.
    ASSERT_TRUE(bundleDir_.CreateUniqueTempDir());
    const fs::path contents = bundleDir_.GetPath() / "Kelvo Installer.app" / "Contents";
    fs::create_directories(contents / "Resources" / "en.lproj");
    const fs::path built = fs::path(KELVO_INSTALLER_BUNDLE_PATH) / "Contents" / "Resources";
    for (const char* file : {"MainMenu.json", "bg.png", "product_logo_32.png"})
      fs::copy_file(built / file, contents / "Resources" / file);
    ASSERT_TRUE(base::WriteFile(contents / "Resources" / "en.lproj" / "Localizable.strings", strings));
    ASSERT_TRUE(base::WriteFile(contents / "Info.plist", std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)") + PseudoBundleIdentifier() + R"(</string>
<key>KelvoBundleID</key><string>com.kelvo.zq</string>
<key>KelvoBundleName</key><string>Kelvo.app</string>
)" + infoKeys + "</dict></plist>"));
    // From here on, the main bundle is this copy, for the lookups, the interface file and the
    // information keys.
    ASSERT_TRUE(foundation::SetMainBundlePathForTesting(
        (bundleDir_.GetPath() / "Kelvo Installer.app").string()));
  }

  base::ScopedTempDir bundleDir_;
};

// The keys the pseudo table fills. The fragment's key is left out of the loop and given a value of
// its own.
const char* const kControlKeys[] = {
    "IDS_KELVO_INSTALLER_WINDOW_TITLE", "IDS_INSTALL_FOR_MY_USER", "IDS_INSTALL_FOR_ALL_USERS",
    "IDS_AUTHENTICATION_TRY_AGAIN", "IDS_COULD_NOT_INSTALL", "IDS_DEFAULT_BROWSER",
    "IDS_DESCRIPTION", "IDS_DOWNLOAD_FULL_INSTALLER", "IDS_DOWNLOADING", "IDS_ENABLE_STATS",
    "IDS_FAILED", "IDS_IMPORT_BROWSER_DATA", "IDS_INSTALL", "IDS_INSTALLING",
    "IDS_NEED_A_FEW_MOMENTS", "IDS_NETWORK_TRY_AGAIN", "IDS_NO_NETWORK", "IDS_OPTIONS",
    "IDS_PREPARING", "IDS_SEND_CRASH_REPORTS", "IDS_SOMETHING_WENT_WRONG", "IDS_THANK_YOU",
    "IDS_TRY_AGAIN", "IDS_KELVO_SUBSTRING", "IDS_EULA", "IDS_TERMS_OF_SERVICE",
    "IDS_KELVO_INSTALLER", "IDS_HIDE_KELVO_INSTALLER", "IDS_HIDE_OTHERS", "IDS_SHOW_ALL",
    "IDS_QUIT_KELVO_INSTALLER", "IDS_WINDOW", "IDS_MINIMIZE", "IDS_BRING_ALL_TO_FRONT",
    "IDS_HELP", "IDS_KELVO_INSTALLER_HELP",
};

// The text each localised control shows, by its key.
std::map<std::string, std::string> ShownTexts(AppDelegate* d, appkit::InterfaceObjects* objects) {
  // A menu item found by its ID in the loaded interface file.
  auto item = [objects](const char* id) {
    return static_cast<appkit::MenuItem*>(objects->objectWithID(id))->title();
  };
  // The fragment's key maps to the promotional line, whose text contains more than the fragment,
  // so the comparison below skips it.
  return {
      {"IDS_KELVO_INSTALLER_WINDOW_TITLE", d->window()->title()},
      {"IDS_INSTALL_FOR_MY_USER", d->installationTypeRadioGroup()->cellAtRow(0, 0)->title()},
      {"IDS_INSTALL_FOR_ALL_USERS", d->installationTypeRadioGroup()->cellAtRow(1, 0)->title()},
      {"IDS_AUTHENTICATION_TRY_AGAIN", d->authenticationTryAgainText()->stringValue()},
      {"IDS_COULD_NOT_INSTALL", d->couldNotInstallText()->stringValue()},
      {"IDS_DEFAULT_BROWSER", d->defaultBrowserCheckbox()->title()},
      {"IDS_DESCRIPTION", d->descriptionText()->stringValue()},
      {"IDS_DOWNLOAD_FULL_INSTALLER",
       static_cast<appkit::Button*>(d->downloadFullInstallerButton())->title()},
      {"IDS_DOWNLOADING", d->downloadingText()->stringValue()},
      {"IDS_ENABLE_STATS", d->enableStatsCheckbox()->title()},
      {"IDS_FAILED", d->failedText()->stringValue()},
      {"IDS_IMPORT_BROWSER_DATA", d->importBrowserDataCheckbox()->title()},
      {"IDS_INSTALL", d->installButton()->title()},
      {"IDS_INSTALLING", d->installingText()->stringValue()},
      {"IDS_NEED_A_FEW_MOMENTS", d->needAFewMomentsText()->stringValue()},
      {"IDS_NETWORK_TRY_AGAIN", d->networkTryAgainText()->stringValue()},
      {"IDS_NO_NETWORK", d->noNetworkText()->stringValue()},
      {"IDS_OPTIONS", d->optionsLabelButton()->title()},
      {"IDS_PREPARING", d->preparingText()->stringValue()},
      {"IDS_SEND_CRASH_REPORTS", d->sendCrashReportsCheckbox()->title()},
      {"IDS_SOMETHING_WENT_WRONG", d->somethingWentWrongText()->stringValue()},
      {"IDS_THANK_YOU", d->thankYouText()->stringValue()},
      {"IDS_TRY_AGAIN", d->tryAgainButton()->title()},
      {"IDS_KELVO_SUBSTRING", d->discoverText()->stringValue()},
      {"IDS_EULA", *d->labelFromLinkType(kLinkTypeEula)},
      {"IDS_TERMS_OF_SERVICE", *d->labelFromLinkType(kLinkTypeTermsOfService)},
      {"IDS_KELVO_INSTALLER", item("appMenuItem")},
      {"IDS_HIDE_KELVO_INSTALLER", item("hideItem")},
      {"IDS_HIDE_OTHERS", item("hideOthersItem")},
      {"IDS_SHOW_ALL", item("showAllItem")},
      {"IDS_QUIT_KELVO_INSTALLER", item("quitItem")},
      {"IDS_WINDOW", item("windowMenuItem")},
      {"IDS_MINIMIZE", item("minimizeItem")},
      {"IDS_BRING_ALL_TO_FRONT", item("bringAllToFrontItem")},
      {"IDS_HELP", item("helpMenuItem")},
      {"IDS_KELVO_INSTALLER_HELP", item("helpItem")},
  };
}

TEST_F(AppDelegateLocalisationTest, EveryControlGetsItsKeyAndAMissingLabelShowsItsKey) {
  // Each value encloses its key in brackets and adds an ampersand and markup, which must show as
  // they are.
  std::string strings = "/* Pseudo-locale: every value names its key. */\n";
  for (const char* key : kControlKeys) {
    if (std::string(key) == "IDS_KELVO_SUBSTRING") continue;
    strings += std::string("\"") + key + "\" = \"" + PseudoValue(key) + "\";\n";
  }
  strings += "\"IDS_KELVO_SUBSTRING\" = \"Kelvo & <b>\";\n";
  // Two placeholders, so the fragment appears twice and only its first copy turns black.
  strings += "\"IDS_KELVO_DO_MORE\" = \"[IDS_KELVO_DO_MORE] %@ %@\";\n";
  strings += "\"IDS_TERMS_OF_SERVICE_AGREEMENT\" = \"[IDS_TERMS_OF_SERVICE_AGREEMENT] %@0, %@1, "
             "%@2; %@0\";\n";
  // "IDS_PRIVACY_STATEMENT" is missing.
  ASSERT_NO_FATAL_FAILURE(UseBundleWithStrings(
      strings, "<key>KelvoAsDefaultBrowser</key><string>YES</string>"
               "<key>KelvoEnableStats</key><integer>2</integer>"
               "<key>KelvoSendCrashReports</key><string>no</string>"));
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  std::map<std::string, std::string> shown = ShownTexts(d, objects_.get());
  for (const auto& [key, text] : shown) {
    if (key == "IDS_KELVO_SUBSTRING") continue;
    EXPECT_EQ(text, PseudoValue(key)) << key;
  }
  // Submenus carry their item's title.
  EXPECT_EQ(static_cast<appkit::MenuItem*>(objects_->objectWithID("appMenuItem"))->submenu()->title(),
            PseudoValue("IDS_KELVO_INSTALLER"));
  // The promotional line: every "%@" replaced, the first fragment in black.
  EXPECT_EQ(d->discoverText()->stringValue(), "[IDS_KELVO_DO_MORE] Kelvo & <b> Kelvo & <b>");
  const auto& runs = d->discoverText()->attributedStringValue().runs();
  ASSERT_EQ(runs.size(), 1u);
  // 20 is the length of the bracketed key plus its space, and 11 is the fragment's length.
  EXPECT_EQ(runs[0].range, (appkit::Range{20, 11}));
  EXPECT_EQ(runs[0].foreground, appkit::Color::blackColor());
  // The terms text: the missing privacy label is its key; a label twice is linked once, first.
  const std::string eula = PseudoValue("IDS_EULA");
  const std::string terms = "[IDS_TERMS_OF_SERVICE_AGREEMENT] " + eula + ", " +
                            PseudoValue("IDS_TERMS_OF_SERVICE") + ", IDS_PRIVACY_STATEMENT; " + eula;
  EXPECT_EQ(d->termsAndConditionsTextView()->string(), terms);
  EXPECT_EQ(d->labelFromLinkType(kLinkTypePrivacyStatement), "IDS_PRIVACY_STATEMENT");
  // 33 is the length of the bracketed terms key plus its space, so the licence is linked at its
  // first place, not its second.
  EXPECT_EQ(d->linkRangesForTesting().at(kLinkTypeEula),
            (appkit::Range{33, appkit::Utf16Length(eula)}));
  EXPECT_EQ(d->linkRangesForTesting().size(), 3u);
  // The check boxes read the information keys as booleans; a missing one is off.
  EXPECT_EQ(d->defaultBrowserCheckbox()->state(), 1);
  EXPECT_EQ(d->enableStatsCheckbox()->state(), 1);
  EXPECT_EQ(d->importBrowserDataCheckbox()->state(), 0);
  EXPECT_EQ(d->sendCrashReportsCheckbox()->state(), 0);

  // The bold-prefix styling of a check box title.
  d->setCheckboxWithBoldPrefixLocalizationKey(d->enableStatsCheckbox(), "IDS_INSTALL");
  EXPECT_EQ(d->enableStatsCheckbox()->title(), PseudoValue("IDS_INSTALL"));
  EXPECT_TRUE(d->enableStatsCheckbox()->attributedTitle().runs().empty());
  // Not a key, so the title is the key's own text, and its part before the first " - " is bold:
  // "Fast", 4 units.
  d->setCheckboxWithBoldPrefixLocalizationKey(d->enableStatsCheckbox(), "Fast - and - private");
  ASSERT_EQ(d->enableStatsCheckbox()->attributedTitle().runs().size(), 1u);
  EXPECT_EQ(d->enableStatsCheckbox()->attributedTitle().runs()[0].range, (appkit::Range{0, 4}));
  EXPECT_EQ(d->enableStatsCheckbox()->attributedTitle().runs()[0].font,
            appkit::Font::boldSystemFontOfSize(12));
}

TEST_F(AppDelegateLocalisationTest, UnparsableStringsLeaveTheInterfaceFileTexts) {
  // A table that cannot be parsed counts as no table.
  ASSERT_NO_FATAL_FAILURE(
      UseBundleWithStrings("\"IDS_INSTALL\" = \"Installieren\"\n\"IDS_OPTIONS\" = ;", ""));
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->window()->title(), "Kelvo Installer");
  EXPECT_EQ(d->installButton()->title(), "Install");
  EXPECT_EQ(d->optionsLabelButton()->title(), "Options");
  EXPECT_EQ(d->preparingText()->stringValue(), "Preparing...");
  EXPECT_EQ(d->installationTypeRadioGroup()->cellAtRow(0, 0)->title(), "Install for me only");
  EXPECT_EQ(static_cast<appkit::MenuItem*>(objects_->objectWithID("quitItem"))->title(),
            "Quit Kelvo Installer");
  // The labels were read with an empty fallback, so they show their own keys inside the interface
  // file's terms text.
  EXPECT_EQ(d->termsAndConditionsTextView()->string(),
            "By installing, you accept the IDS_EULA, the IDS_TERMS_OF_SERVICE and the "
            "IDS_PRIVACY_STATEMENT.");
  EXPECT_EQ(d->discoverText()->stringValue(), "Do more with Kelvo ZQ");
  // No information keys: every check box off.
  EXPECT_EQ(d->defaultBrowserCheckbox()->state(), 0);
  EXPECT_EQ(d->importBrowserDataCheckbox()->state(), 0);
}

// The program's graphical main routine with the class registered: the window comes up
// preparing and turns to the welcome page once the package download starts.
TEST_F(AppDelegateTest, ApplicationMainShowsTheWelcomePage) {
  // This test answers the update request with a package, so the engine goes on to download it.
  rig_.server().Route("POST", kUpdatePath,
                      FakeReply::Json(nlohmann::json(
                                          {{"installer", "https://" KELVO_UPDATE_HOST "/zq/kelvo.tar.xz"},
                                           {"installer_filename", "kelvo.tar.xz"},
                                           {"installer_checksum", std::string(64, '0')},
                                           {"installer_size", 100000},
                                           {"url_welcome", "https://www.kelvo.test/welcome"}})
                                          .dump()));
  rig_.server().Route("GET", "/v0/config", FakeReply::Json("[]"));
  // The transfer breaks off: the engine's failure leaves nothing in flight.
  FakeReply package;
  package.body = std::string(100000, 'k');
  package.cut_after = 10;
  rig_.server().Route("GET", "/zq/kelvo.tar.xz", package);
  // Registered in the shared registry, since ApplicationMain loads the interface file through that
  // registry.
  AppDelegate::RegisterClass(appkit::ClassRegistry::shared(),
                             [] { return std::make_unique<TestAppDelegate>(); });
  // A non-administrator, so the welcome page is state 4.
  accounts_.admins = std::vector<std::string>{};

  std::vector<int64_t> states;
  bool visible = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 20 ms, records each change of state, and terminates the application once state 4
  // is reached and the engine is quiet, or once the deadline passes.
  std::function<void()> check = [&] {
    auto* d = dynamic_cast<TestAppDelegate*>(application()->delegate());
    if (d) {
      if (states.empty() || states.back() != d->state()) states.push_back(d->state());
      visible = d->window()->isVisible();
    }
    if ((d && d->state() == 4 && d->engineQuiet) || std::chrono::steady_clock::now() > deadline) {
      if (d) appkit::WritePicture(d->window()->qtWidget(), "installer_application_main");
      application()->terminate(nullptr);
      return;
    }
    base::GetCurrentTaskRunner()->PostDelayedTask(FROM_HERE, [&] { check(); },
                                                  base::Milliseconds(20));
  };
  base::GetCurrentTaskRunner()->PostTask(FROM_HERE, [&] { check(); });
  char program[] = "KelvoInstaller";
  char* argv[] = {program, nullptr};
  // Returns only after the check above has terminated the application.
  EXPECT_EQ(appkit::ApplicationMain(1, argv), 0);
  EXPECT_TRUE(visible);
  // The window went straight from preparing to the welcome page.
  EXPECT_EQ(states, (std::vector<int64_t>{0, 4}));
}

TEST_F(AppDelegateLocalisationTest, AnotherRunningInstallerEndsTheRunBeforeTheEngineExists) {
  ASSERT_NO_FATAL_FAILURE(UseBundleWithStrings("", ""));
  // Two programs inside the installer's bundle: another installer runs.
  const fs::path macos = bundleDir_.GetPath() / "Kelvo Installer.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  std::vector<base::Process> others;
  for (const char* name : {"first", "second"}) {
    ASSERT_TRUE(fs::copy_file("/bin/sleep", macos / name));
    // Each copy sleeps 60 seconds, long enough to still be running when Load checks for another
    // installer.
    others.push_back(base::Process::Launch({(macos / name).string(), "60"}, {}));
    ASSERT_TRUE(others.back().IsValid());
  }
  TestAppDelegate* d = Load();
  // The copies are killed and reaped before the checks, so no process is left behind even if a
  // check fails.
  for (base::Process& other : others) {
    other.Terminate(SIGKILL);
    int ignored = 0;
    (void)other.WaitForExit(&ignored);
  }
  ASSERT_TRUE(d);
  EXPECT_TRUE(application()->isTerminated());
  EXPECT_EQ(d->installerForTesting(), nullptr);
  EXPECT_EQ(d->statsForTesting(), nullptr);
  // The window got its appearance and the copy's bar, nothing else.
  EXPECT_TRUE(application()->appearance().isDark());
  EXPECT_TRUE(d->finalProgressBarForTesting());
  // Localisation comes after the check, so the button keeps the interface file's title.
  EXPECT_EQ(d->installButton()->title(), "Install");
}

// Pictures of every state, for people to look at.
TEST_F(AppDelegateTest, PicturesOfEveryState) {
  // A non-administrator's run first, so the radio group appears in the welcome pictures.
  accounts_.admins = std::vector<std::string>{};
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  // Frozen animations make the spinner and the bars look the same in every picture.
  appkit::ProgressIndicator::SetAnimationsFrozenForTesting(true);
  objects_->showWindowsVisibleAtLaunch();
  auto picture = [&](const std::string& name) {
    ProcessEvents();
    appkit::WritePicture(window()->qtWidget(), "installer_" + name);
  };
  picture("state_00_preparing");
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  picture("state_04_welcome");
  d->optionsButton()->setState(1);
  d->updateUI();
  picture("state_04_welcome_options");
  d->setState(10);
  picture("state_10_authentication_failed_options");
  d->optionsButton()->setState(0);
  d->updateUI();
  picture("state_10_authentication_failed");
  // A determinate bar at 40, so the pages that show it show progress.
  d->progressBar()->setIndeterminate(false);
  d->progressBar()->setDoubleValue(40);
  const struct {
    int64_t state;
    const char* name;
  } states[] = {{1, "preparing_failed"}, {2, "preparing_no_network"}, {3, "no_network"},
                {5, "welcome_all_users"}, {6, "downloading"}, {7, "copying"},
                {8, "reattempting_downloading"}, {9, "reattempting_copying"}, {11, "failed"},
                {12, "installed"}};
  for (const auto& s : states) {
    d->setState(s.state);
    char number[8];
    snprintf(number, sizeof(number), "%02d", static_cast<int>(s.state));
    picture(std::string("state_") + number + "_" + s.name);
  }
  // An administrator's welcome page.
  accounts_.admins = std::vector<std::string>{"tester"};
  // A fresh load for the administrator's welcome page, in state 5.
  d = Load();
  ASSERT_TRUE(d);
  objects_->showWindowsVisibleAtLaunch();
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  picture("state_05_welcome_administrator");
  d->optionsButton()->setState(1);
  d->updateUI();
  picture("state_05_welcome_administrator_options");
}

// The rectangle of |view| in its window's picture.
QRect RectInWindow(const appkit::View* view, const appkit::Window* window) {
  // The view's top-left corner mapped into the window's widget, with the view's size.
  const QWidget* widget = view->qtWidget();
  return QRect(widget->mapTo(window->qtWidget(), QPoint(0, 0)), widget->size());
}

// Every text of every page reads on what lies behind it: 4.5:1, or 3:1 for bold text of 14
// points and more; the links of the terms text in their own colour too.
TEST_F(AppDelegateTest, EveryTextOfEveryPageReadsOnWhatLiesBehindIt) {
  accounts_.admins = std::vector<std::string>{};
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  appkit::ProgressIndicator::SetAnimationsFrozenForTesting(true);
  objects_->showWindowsVisibleAtLaunch();
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  const struct {
    int64_t state;
    bool options;
  } pages[] = {{0, false}, {1, false}, {3, false}, {4, false}, {4, true}, {6, false},
               {7, false}, {9, false}, {10, true}, {11, false}, {12, false}};
  // Each visible control with text is measured against what lies behind it in a grab of the whole
  // window.
  for (const auto& page : pages) {
    d->setState(page.state);
    d->optionsButton()->setState(page.options ? 1 : 0);
    d->updateUI();
    ProcessEvents();
    const QImage picture = window()->qtWidget()->grab().toImage();
    for (const auto& [name, view] : Controls(d)) {
      if (view->isHidden()) continue;
      double minimum = 4.5;
      QRect area = RectInWindow(view, window());
      if (auto* field = dynamic_cast<appkit::TextField*>(view)) {
        // An empty text field has nothing to read and is skipped.
        if (field->stringValue().empty()) continue;
        if (field->font().bold && field->font().pointSize >= 14) minimum = 3.0;
      } else if (auto* button = dynamic_cast<appkit::Button*>(view)) {
        // A disclosure triangle has no text, so the lower ratio for graphics applies.
        if (button->buttonType() == appkit::ButtonType::kDisclosure) minimum = 3.0;
        // A push button's title stands on its face.
        if (button->buttonType() == appkit::ButtonType::kPush) area.adjust(8, 8, -8, -8);
      } else if (!dynamic_cast<appkit::TextView*>(view) && !dynamic_cast<appkit::Matrix*>(view)) {
        continue;
      }
      const appkit::AreaContrast measured = appkit::MeasureContrast(picture, area);
      EXPECT_GE(measured.ratio, minimum)
          << "state " << page.state << (page.options ? " with options" : "") << ", " << name
          << ": " << measured.foreground.name().toStdString() << " on "
          << measured.background.name().toStdString();
      if (view == d->termsAndConditionsTextView()) {
        const QColor link(250, 30, 78);
        // The links are measured against the background found behind the terms text.
        EXPECT_GE(appkit::ContrastRatio(link, measured.background), 4.5)
            << "the links on " << measured.background.name().toStdString();
        EXPECT_GT(measured.foreground.lightness(), 160) << "the terms text is light on dark";
      }
    }
  }
}

// What a screen reader finds on the pages: every control by its title, every message, the
// progress with its value, and nothing of what is hidden.
TEST_F(AppDelegateTest, PagesReachAScreenReaderWithTheirControlsAndMessages) {
  // A non-administrator with the options open, so every welcome control is on the page.
  accounts_.admins = std::vector<std::string>{};
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  objects_->showWindowsVisibleAtLaunch();
  d->downloadDidStartWithURL("https://dl.kelvo.test/zq/kelvo.tar.xz");
  d->optionsButton()->setState(1);
  d->updateUI();
  ProcessEvents();
  using appkit::FindAccessible;
  std::vector<appkit::AccessibleNode> tree = appkit::AccessibleTree(window()->qtWidget());
  const struct {
    QAccessible::Role role;
    std::string name;
  } welcome[] = {
      {QAccessible::CheckBox, "Options"},
      {QAccessible::Button, "Options"},
      {QAccessible::CheckBox, d->defaultBrowserCheckbox()->title()},
      {QAccessible::CheckBox, d->importBrowserDataCheckbox()->title()},
      {QAccessible::CheckBox, d->enableStatsCheckbox()->title()},
      {QAccessible::CheckBox, d->sendCrashReportsCheckbox()->title()},
      {QAccessible::RadioButton, d->installationTypeRadioGroup()->cellAtRow(0, 0)->title()},
      {QAccessible::RadioButton, d->installationTypeRadioGroup()->cellAtRow(1, 0)->title()},
      {QAccessible::Button, "Install"},
  };
  for (const auto& control : welcome) {
    EXPECT_TRUE(FindAccessible(tree, control.role, control.name)) << control.name;
  }
  bool terms = false;
  for (const appkit::AccessibleNode& node : tree) {
    terms |= node.text == d->termsAndConditionsTextView()->string();
    // The failure message is hidden on the welcome page, so no node may carry its name.
    EXPECT_NE(node.name, d->failedText()->stringValue()) << "a hidden message is read";
  }
  EXPECT_TRUE(terms) << "the terms text is not read";

  d->progressBar()->setIndeterminate(false);
  d->progressBar()->setDoubleValue(40);
  d->setState(6);
  ProcessEvents();
  tree = appkit::AccessibleTree(window()->qtWidget());
  EXPECT_TRUE(FindAccessible(tree, QAccessible::StaticText, d->downloadingText()->stringValue()));
  EXPECT_TRUE(FindAccessible(tree, QAccessible::StaticText, d->needAFewMomentsText()->stringValue()));
  int bars = 0;
  for (const appkit::AccessibleNode& node : tree) {
    if (node.role != QAccessible::ProgressBar) continue;
    ++bars;
    EXPECT_TRUE(node.has_value);
    EXPECT_EQ(node.value, 40);
  }
  // Only the download's bar; the copy's bar is hidden in state 6.
  EXPECT_EQ(bars, 1) << "the hidden copy's bar is not read";
  EXPECT_FALSE(FindAccessible(tree, QAccessible::Button, "Install"));

  // One no-network page and one failed page, each with its messages and the try-again button.
  for (int64_t failure : {int64_t{3}, int64_t{11}}) {
    d->setState(failure);
    ProcessEvents();
    tree = appkit::AccessibleTree(window()->qtWidget());
    const std::vector<appkit::View*> shown =
        failure == 3 ? std::vector<appkit::View*>{d->noNetworkText(), d->networkTryAgainText()}
                     : std::vector<appkit::View*>{d->failedText(), d->couldNotInstallText()};
    for (appkit::View* view : shown) {
      const std::string text = static_cast<appkit::TextField*>(view)->stringValue();
      EXPECT_TRUE(FindAccessible(tree, QAccessible::StaticText, text)) << text;
    }
    EXPECT_TRUE(FindAccessible(tree, QAccessible::Button, d->tryAgainButton()->title()));
  }
}

// Ctrl+Q is the menu's Quit: it asks the application to terminate, as choosing the item does.
TEST_F(AppDelegateTest, CtrlQQuitsThroughTheMenusQuit) {
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  objects_->showWindowsVisibleAtLaunch();
  // Keyboard events reach only the active window, so the test waits up to a minute for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()->qtWidget(), 60000));
  appkit::MenuItem* quit = nullptr;
  for (const auto& item : application()->mainMenu()->itemArray()) {
    if (!item->hasSubmenu()) continue;
    for (const auto& entry : item->submenu()->itemArray()) {
      // The test finds the quit item by its tag, 136, in any submenu of the main menu.
      if (entry->tag() == 136) quit = entry.get();
    }
  }
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->keyEquivalent(), "q");
  QTest::keyClick(window()->qtWidget(), Qt::Key_Q);
  // Q without Control must not trigger the quit item.
  EXPECT_EQ(d->terminateRequests, 0) << "a plain Q quits";
  QTest::keyClick(window()->qtWidget(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(d->terminateRequests, 1);
  EXPECT_TRUE(application()->isTerminated());
}

// Return presses Try Again on the failure pages, wherever the focus is.
TEST_F(AppDelegateTest, ReturnPressesTryAgainOnTheFailurePages) {
  // The window must be active for the Return key to reach it.
  TestAppDelegate* d = Load();
  ASSERT_TRUE(d);
  objects_->showWindowsVisibleAtLaunch();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()->qtWidget(), 60000));
  for (int64_t failure : {int64_t{3}, int64_t{11}}) {
    d->setState(failure);
    ProcessEvents();
    // Focus goes to the full-installer button when it is shown, so Return must still press Try
    // Again instead of the focused button.
    if (!d->downloadFullInstallerButton()->isHidden())
      window()->makeFirstResponder(d->downloadFullInstallerButton());
    const size_t before = d->retries.size();
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window()->qtWidget();
    QTest::keyClick(focus, Qt::Key_Return);
    ASSERT_EQ(d->retries.size(), before + 1) << "state " << failure;
    // Try Again passes itself as the sender, unlike the failure path, which passes nullptr.
    EXPECT_EQ(d->retries.back(), d->tryAgainButton()) << "state " << failure;
  }
}

}  // namespace
