// The built installer's graphical run, end to end and used as a person uses it: the real binary
// without --silent on a private X server, clicked with the window driver, with the vendor's real
// host names sent through the CONNECT proxy to the fake vendor server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/base/file_util.h"
#include "platform/foundation/property_list.h"
#include "testing/e2e/vendor_run_test.h"
#include "testing/e2e/installer_window.h"
#include "testing/e2e/vendor_routes.h"

namespace {

namespace fs = std::filesystem;

// What the package waits for half-way.
constexpr char kPackageRelease[] = "package";

// Each page of |report| as its type, with "/" and the way the person left it.
std::vector<std::string> Pages(const nlohmann::json& report) {
  std::vector<std::string> pages;
  for (const nlohmann::json& page : report["ui"]["page_sequence"]) {
    std::string entry = page.value("page_type", "");
    if (page.contains("navigation_action"))
      entry += "/" + page["navigation_action"].get<std::string>();
    pages.push_back(entry);
  }
  return pages;
}

class GraphicalInstallTest : public e2e::GraphicalRunTest {
 protected:
  void TearDown() override {
    GraphicalRunTest::TearDown();
    if (copyRelease_ >= 0) close(copyRelease_);
  }

  // Asks |done| again and again until it holds; false when it has not within kStepLimit.
  static bool PollUntil(const std::function<bool()>& done) {
    const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + kStepLimit;
    while (!done()) {
      if (base::TickClock::Default()->NowTicks() >= deadline) return false;
      usleep(50000);
    }
    return true;
  }

  // Keeps a screenshot of |window| as |name| once it differs from |before| (the bytes of the
  // page shown earlier), since the window redraws a moment after the state's log line; the
  // bytes kept, or empty when the window had not changed within kStepLimit.
  std::string KeepChangedScreenshot(x11::WindowId window, const std::string& name,
                                    const std::string& before) {
    std::string bytes;
    const bool changed = PollUntil([&] {
      std::optional<fs::path> png = session_->KeepScreenshot(window, name);
      return png && base::ReadFileToString(*png, &bytes) && !bytes.empty() && bytes != before;
    });
    return changed ? bytes : std::string();
  }

  // Waits until the windows the display shows are what |wanted| wants.
  bool WaitForVisibleWindows(const std::function<bool(std::vector<x11::WindowId>)>& wanted) {
    return PollUntil([&] {
      std::optional<std::vector<x11::WindowId>> windows = session_->driver().VisibleWindows();
      return windows && wanted(*windows);
    });
  }

  // Waits until |window| is |height| high.
  bool WaitForHeight(x11::WindowId window, int height) {
    return PollUntil([&] {
      std::optional<x11::WindowGeometry> geometry = session_->driver().Geometry(window);
      return geometry && geometry->height == height;
    });
  }

  // Clicks |window|, which is |height| high, at |point|.
  [[nodiscard]] bool ClickAt(x11::WindowId window, e2e::BottomLeftPoint point, int height) {
    return session_->driver().Click(window, x11::FromBottomLeft(point.x, point.y, height));
  }

  // Puts a script in place of the copy tool that runs the tool only after ReleaseCopyTool(): it
  // first reads a line from a FIFO that this test holds open, so that the copying page stays
  // until its screenshot is taken (and the wait ends with the test should it end first).
  void HoldCopyTool() {
    const fs::path copyTool = sandbox_.installerBundle() / "Contents/MacOS/package_copy";
    const fs::path release = sandbox_.root() / "copy_release";
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    // Read and write, so that opening it waits for no reader.
    copyRelease_ = open(release.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(copyRelease_, 0);
    std::error_code renamed;
    fs::rename(copyTool, copyTool.string() + ".real", renamed);
    ASSERT_FALSE(renamed) << renamed.message();
    ASSERT_TRUE(base::WriteFile(copyTool, "#!/bin/sh\nread line < '" + release.string() +
                                              "'\nexec \"$0.real\" \"$@\"\n"));
    fs::permissions(copyTool, fs::perms::owner_all);
  }
  void ReleaseCopyTool() { ASSERT_EQ(write(copyRelease_, "go\n", 3), 3); }

  // Starts the installer and waits for its welcome page, whose screenshot is kept as |name|.
  void ShowWelcomePage(const std::string& name) {
    installer_ = sandbox_.Start({});
    ASSERT_TRUE(installer_.IsValid());
    x11::WindowDriver& driver = session_->driver();
    window_ = driver.WaitForWindow(x11::WindowMatch::kTitle, e2e::kInstallerWindowTitle);
    ASSERT_TRUE(window_) << driver.error();
    ASSERT_TRUE(session_->WaitForLog("State: ready to install to User/Applications", kStepLimit))
        << session_->error();
    std::optional<fs::path> png = session_->KeepScreenshot(*window_, name);
    ASSERT_TRUE(png) << session_->error();
    ASSERT_TRUE(base::ReadFileToString(*png, &welcome_));
    geometry_ = driver.Geometry(*window_);
    ASSERT_TRUE(geometry_) << driver.error();
  }

  std::optional<x11::WindowGeometry> geometry_;
  // The bytes of the welcome page's screenshot.
  std::string welcome_;
  // The writing end of the copy tool's release, or -1.
  int copyRelease_ = -1;
};

TEST_F(GraphicalInstallTest, ClickingInstallInstallsLaunchesReportsAndEnds) {
  std::string package;
  ASSERT_TRUE(e2e::BuildSignedPackage(sandbox_.root() / "package", sandbox_.browserBundleID(),
                                      sandbox_.teamIdentity(), false, &package));
  e2e::RouteVendor(&server_, package);
  // The package stops half-way and the copy tool waits, as on a slow line and disk, until the
  // downloading and the copying pages have been seen.
  testing::FakeReply slowPackage;
  slowPackage.body = package;
  slowPackage.stall_at = package.size() / 2;
  slowPackage.stall_until_released = kPackageRelease;
  server_.Route("GET", e2e::kPackagePath, slowPackage);
  ASSERT_NO_FATAL_FAILURE(HoldCopyTool());
  ASSERT_NO_FATAL_FAILURE(ShowWelcomePage("graphical_install_welcome"));
  const x11::WindowId window = *window_;
  const int height = geometry_->height;

  // The options are opened and the default-browser box is unticked, by clicks; the other three
  // stay as the installer bundle presets them: import on, statistics and crash reports off.
  ASSERT_TRUE(ClickAt(window, e2e::kOptionsButton, height))
      << session_->driver().error();
  ASSERT_TRUE(WaitForHeight(window, height + e2e::kOptionsHeight)) << "the options did not open";
  const std::string opened =
      KeepChangedScreenshot(window, "graphical_install_options", std::string());
  ASSERT_TRUE(ClickAt(window, e2e::kDefaultBrowserBox, height + e2e::kOptionsHeight))
      << session_->driver().error();
  const std::string unticked = KeepChangedScreenshot(window, "graphical_install_options", opened);
  EXPECT_FALSE(unticked.empty()) << "the check box did not change";
  ASSERT_TRUE(ClickAt(window, e2e::kInstallButton, height + e2e::kOptionsHeight))
      << session_->driver().error();
  ASSERT_TRUE(session_->WaitForLog("Installation started with admin privileges: 0", kStepLimit))
      << session_->error();
  ASSERT_TRUE(session_->WaitForLog("State: downloading", kStepLimit)) << session_->error();
  const std::string downloading =
      KeepChangedScreenshot(window, "graphical_install_downloading", unticked);
  EXPECT_FALSE(downloading.empty()) << "the window did not leave the welcome page";
  server_.Release(kPackageRelease);
  ASSERT_TRUE(session_->WaitForLog("State: copying", kStepLimit)) << session_->error();
  EXPECT_FALSE(KeepChangedScreenshot(window, "graphical_install_copying", downloading).empty())
      << "the window did not leave the downloading page";
  ASSERT_NO_FATAL_FAILURE(ReleaseCopyTool());

  int exitCode = -1;
  ASSERT_TRUE(installer_.WaitForExitWithTimeout(kStepLimit, &exitCode)) << sandbox_.ReadLog();
  EXPECT_EQ(exitCode, 0);
  // The installed state has no log line of its own: the steps that lead to it are logged, and
  // the report counts the run a success only in that state.
  const std::string log = sandbox_.ReadLog();
  const fs::path installedBundle = sandbox_.userApplications() / "Kelvo.app";
  EXPECT_NE(log.find("Kelvo copied to: " + installedBundle.string()), std::string::npos) << log;
  EXPECT_NE(log.find("Kelvo added to dock"), std::string::npos) << log;
  EXPECT_NE(log.find("Kelvo will be run from: " + installedBundle.string()), std::string::npos)
      << log;
  EXPECT_EQ(log.find("State: failed"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(installedBundle / "Contents" / "Info.plist"));
  EXPECT_EQ(sandbox_.DockTiles(), std::vector<std::string>{installedBundle.string()});
  std::optional<foundation::PlistDictionary> preferences = sandbox_.BrowserPreferences();
  ASSERT_TRUE(preferences);
  const std::pair<const char*, bool> options[] = {{"enable_stats", false},
                                                  {"import_browser_data", true},
                                                  {"make-default-browser", false},
                                                  {"enable-crash-reporting", false}};
  for (const auto& [key, ticked] : options) {
    const foundation::PlistValue* value = foundation::FindPlistKey(*preferences, key);
    ASSERT_TRUE(value && value->GetIfBoolean()) << key;
    EXPECT_EQ(*value->GetIfBoolean(), ticked) << key;
  }
  const foundation::PlistValue* welcomeURL = foundation::FindPlistKey(*preferences, "welcome-url");
  ASSERT_TRUE(welcomeURL && welcomeURL->GetIfString());
  EXPECT_EQ(*welcomeURL->GetIfString(), e2e::WelcomeURL());
  const foundation::PlistValue* country = foundation::FindPlistKey(*preferences, "country");
  ASSERT_TRUE(country && country->GetIfString());
  EXPECT_EQ(*country->GetIfString(), e2e::kCountry);
  EXPECT_FALSE(sandbox_.BrowserRuns().empty());
  const nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 1) << report.dump(1);
  EXPECT_EQ(report["installation_cancelled"], 0);
  EXPECT_EQ(report["make_default"], 0);
  EXPECT_EQ(report["installation_mode"], "current_user");
  EXPECT_FALSE(report.contains("failure_reason")) << report.dump(1);
  EXPECT_EQ(Pages(report), (std::vector<std::string>{"WELCOME/ACCEPT", "PROGRESS"}));
}

// Failed downloads are retried every 6 seconds for hundreds of attempts, so the quick way to
// the failure page is a package that arrives spoilt: its signature check fails the copy, the
// copy is tried once more, and the failure page stays until the person closes the window.
// The licence's popover is open when Install is clicked: that one click closes it.
TEST_F(GraphicalInstallTest, ClosingTheFailurePageReportsACancelledInstallationAndEnds) {
  std::string package;
  ASSERT_TRUE(e2e::BuildSignedPackage(sandbox_.root() / "package", sandbox_.browserBundleID(),
                                      sandbox_.teamIdentity(), true, &package));
  e2e::RouteVendor(&server_, package);
  // The welcome page's picture is kept under the failure page's name until that page replaces
  // it.
  ASSERT_NO_FATAL_FAILURE(ShowWelcomePage("graphical_install_failure"));
  x11::WindowDriver& driver = session_->driver();
  const x11::WindowId window = *window_;
  const int height = geometry_->height;
  // The windows shown with the welcome page (an untitled one as large as the screen among
  // them): the popover adds to them.
  std::optional<std::vector<x11::WindowId>> welcomeWindows = driver.VisibleWindows();
  ASSERT_TRUE(welcomeWindows) << driver.error();
  std::sort(welcomeWindows->begin(), welcomeWindows->end());
  ASSERT_TRUE(ClickAt(window, e2e::kLicenceLink, height)) << driver.error();
  ASSERT_TRUE(WaitForVisibleWindows([&](std::vector<x11::WindowId> windows) {
    return windows.size() > welcomeWindows->size();
  })) << "the licence's popover did not open";
  EXPECT_TRUE(driver.ScreenshotRoot(e2e::GuiSession::ScreenshotFolder() /
                                    "graphical_install_popover.png"))
      << driver.error();
  // A click outside the popover, on Install, closes it; the click that then starts the
  // installation is the next one.
  ASSERT_TRUE(ClickAt(window, e2e::kInstallButton, height)) << driver.error();
  ASSERT_TRUE(WaitForVisibleWindows([&](std::vector<x11::WindowId> windows) {
    std::sort(windows.begin(), windows.end());
    return windows == *welcomeWindows;
  })) << "the popover stayed open after a click outside it";
  ASSERT_TRUE(ClickAt(window, e2e::kInstallButton, height)) << driver.error();
  ASSERT_TRUE(session_->WaitForLog("State: reattempting copying", kStepLimit)) << session_->error();
  ASSERT_TRUE(session_->WaitForLog("State: failed", kStepLimit)) << session_->error();
  EXPECT_FALSE(KeepChangedScreenshot(window, "graphical_install_failure", welcome_).empty())
      << "the window did not leave the welcome page";
  EXPECT_TRUE(server_.RequestsTo(e2e::kFeedbackPath).empty());

  ASSERT_TRUE(driver.Close(window)) << driver.error();
  int exitCode = -1;
  ASSERT_TRUE(installer_.WaitForExitWithTimeout(kStepLimit, &exitCode)) << sandbox_.ReadLog();
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(fs::exists(sandbox_.userApplications() / "Kelvo.app"));
  EXPECT_TRUE(sandbox_.BrowserRuns().empty());
  EXPECT_FALSE(sandbox_.BrowserPreferences());
  const nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 0) << report.dump(1);
  EXPECT_EQ(report["installation_cancelled"], 1);
  EXPECT_EQ(report["failure_reason"], "Unpacking downloaded package failed");
  EXPECT_EQ(report["make_default"], 1);
  EXPECT_EQ(report["installation_mode"], "current_user");
  EXPECT_EQ(Pages(report), (std::vector<std::string>{"WELCOME/ACCEPT", "PROGRESS", "ERROR"}));
}

}  // namespace
