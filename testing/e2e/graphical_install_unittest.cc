// The built installer's graphical run, end to end and used as a person uses it: the real binary
// without --silent on a private X server, clicked with the window driver, with the vendor's real
// host names sent through the CONNECT proxy to the fake vendor server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/foundation/property_list.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/e2e/gui_session.h"
#include "testing/e2e/installer_sandbox.h"
#include "testing/e2e/vendor_routes.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"

namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;

constexpr char kWindowTitle[] = "Kelvo Installer";
constexpr base::TimeDelta kStepLimit = base::Seconds(60);
// How long the slow package stalls half-way.
constexpr base::TimeDelta kPageDwell = base::Milliseconds(1500);

// The install button's centre, from the window's bottom left: right-aligned 15 points from the
// right edge of the 600-point-wide content, 12 points up, 32 high.
constexpr int kInstallButtonX = 600 - 15 - 40;
constexpr int kInstallButtonY = 12 + 16;
// The middle of the licence link in the terms text, on its first line.
constexpr int kLicenceLinkX = 300;
constexpr int kLicenceLinkY = 39;

class GraphicalInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Create());
    ASSERT_TRUE(server_.Start());
    proxy_ = std::make_unique<testing::ConnectProxy>(server_.https_port(), server_.http_port());
    ASSERT_TRUE(proxy_->Start());
    sandbox_.UseProxy(proxy_->Url());
    session_ = std::make_unique<e2e::GuiSession>(&sandbox_);
    if (!session_->Start()) GTEST_SKIP() << session_->error();
  }

  void TearDown() override {
    session_.reset();
    proxy_->Stop();
    server_.Stop();
  }

  // Keeps a screenshot of |window| as |name| once it differs from |before| (the bytes of the
  // page shown earlier), since the window redraws a moment after the state's log line; the
  // bytes kept, or empty when the window never changed.
  std::string KeepChangedScreenshot(x11::WindowId window, const std::string& name,
                                    const std::string& before) {
    for (int i = 0; i < 40; ++i) {
      std::optional<fs::path> png = session_->KeepScreenshot(window, name);
      std::string bytes;
      if (png && base::ReadFileToString(*png, &bytes) && !bytes.empty() && bytes != before) {
        return bytes;
      }
      usleep(50000);
    }
    return std::string();
  }

  // Starts the installer and waits for its welcome page, whose screenshot is kept as |name|.
  void ShowWelcomePage(const std::string& name) {
    installer_ = sandbox_.Start({});
    ASSERT_TRUE(installer_.IsValid());
    x11::WindowDriver& driver = session_->driver();
    window_ = driver.WaitForWindow(x11::WindowMatch::kTitle, kWindowTitle);
    ASSERT_TRUE(window_) << driver.error();
    ASSERT_TRUE(session_->WaitForLog("State: ready to install to User/Applications", kStepLimit))
        << session_->error();
    std::optional<fs::path> png = session_->KeepScreenshot(*window_, name);
    ASSERT_TRUE(png) << session_->error();
    ASSERT_TRUE(base::ReadFileToString(*png, &welcome_));
    geometry_ = driver.Geometry(*window_);
    ASSERT_TRUE(geometry_) << driver.error();
  }

  // The one feedback report the server received.
  nlohmann::json Report() {
    std::vector<RecordedRequest> posted = server_.RequestsTo(e2e::kFeedbackPath);
    EXPECT_EQ(posted.size(), 1u);
    if (posted.empty()) return nlohmann::json();
    return nlohmann::json::parse(posted[0].body, nullptr, false);
  }

  e2e::InstallerSandbox sandbox_;
  testing::FakeVendorServer server_;
  std::unique_ptr<testing::ConnectProxy> proxy_;
  std::unique_ptr<e2e::GuiSession> session_;
  base::Process installer_;
  std::optional<x11::WindowId> window_;
  std::optional<x11::WindowGeometry> geometry_;
  // The bytes of the welcome page's screenshot.
  std::string welcome_;
};

TEST_F(GraphicalInstallTest, ClickingInstallInstallsLaunchesReportsAndEnds) {
  std::string package;
  ASSERT_TRUE(e2e::BuildSignedPackage(sandbox_.root() / "package", sandbox_.browserBundleID(),
                                      sandbox_.teamIdentity(), false, &package));
  e2e::RouteVendor(&server_, package);
  // The package stops half-way for a moment and the copy tool takes a second, as on a slow
  // line and disk, so that the downloading and copying pages stay long enough to be seen.
  testing::FakeReply slowPackage;
  slowPackage.body = package;
  slowPackage.stall_at = package.size() / 2;
  slowPackage.stall_for = kPageDwell;
  server_.Route("GET", e2e::kPackagePath, slowPackage);
  const fs::path copyTool = sandbox_.installerBundle() / "Contents/MacOS/package_copy";
  std::error_code renamed;
  fs::rename(copyTool, copyTool.string() + ".real", renamed);
  ASSERT_FALSE(renamed) << renamed.message();
  ASSERT_TRUE(base::WriteFile(copyTool, "#!/bin/sh\nsleep 1\nexec \"$0.real\" \"$@\"\n"));
  fs::permissions(copyTool, fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(ShowWelcomePage("graphical_install_welcome"));
  x11::WindowDriver& driver = session_->driver();
  const std::optional<x11::WindowId> window = window_;
  const std::optional<x11::WindowGeometry> geometry = geometry_;

  // A click on the licence link opens its popover over the window; the install button below it
  // is then clicked.
  ASSERT_TRUE(driver.Click(*window, x11::FromBottomLeft(kLicenceLinkX, kLicenceLinkY,
                                                        geometry->height)))
      << driver.error();
  bool popoverShown = false;
  for (int i = 0; i < 100 && !popoverShown; ++i) {
    std::optional<std::vector<x11::WindowId>> windows = driver.VisibleWindows();
    popoverShown = windows && windows->size() > 1;
    if (!popoverShown) usleep(50000);
  }
  EXPECT_TRUE(popoverShown) << driver.error();
  (void)driver.ScreenshotRoot(e2e::GuiSession::ScreenshotFolder() / "graphical_install_popover.png");
  ASSERT_TRUE(driver.Click(*window, x11::FromBottomLeft(kInstallButtonX, kInstallButtonY,
                                                        geometry->height)))
      << driver.error();
  ASSERT_TRUE(driver.Click(*window, x11::FromBottomLeft(kInstallButtonX, kInstallButtonY,
                                                        geometry->height)))
      << driver.error();
  ASSERT_TRUE(session_->WaitForLog("Installation started with admin privileges: 0", kStepLimit))
      << session_->error();
  ASSERT_TRUE(session_->WaitForLog("State: downloading", kStepLimit)) << session_->error();
  const std::string downloading =
      KeepChangedScreenshot(*window, "graphical_install_downloading", welcome_);
  EXPECT_FALSE(downloading.empty()) << "the window did not leave the welcome page";
  ASSERT_TRUE(session_->WaitForLog("State: copying", kStepLimit)) << session_->error();
  EXPECT_FALSE(KeepChangedScreenshot(*window, "graphical_install_copying", downloading).empty())
      << "the window did not leave the downloading page";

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
  for (const char* key : {"enable_stats", "import_browser_data", "make-default-browser",
                          "enable-crash-reporting"}) {
    const foundation::PlistValue* value = foundation::FindPlistKey(*preferences, key);
    EXPECT_TRUE(value && value->GetIfBoolean()) << key;
  }
  const foundation::PlistValue* welcomeURL = foundation::FindPlistKey(*preferences, "welcome-url");
  ASSERT_TRUE(welcomeURL && welcomeURL->GetIfString());
  EXPECT_EQ(*welcomeURL->GetIfString(), e2e::WelcomeURL());
  const foundation::PlistValue* country = foundation::FindPlistKey(*preferences, "country");
  ASSERT_TRUE(country && country->GetIfString());
  EXPECT_EQ(*country->GetIfString(), e2e::kCountry);
  EXPECT_FALSE(sandbox_.BrowserRuns().empty());
  const nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 1);
  EXPECT_EQ(report["installation_cancelled"], 0);
}

// Failed downloads are retried every 6 seconds for hundreds of attempts, so the quick way to
// the failure page is a package that arrives spoilt: its signature check fails the copy, the
// copy is tried once more, and the failure page stays until the person closes the window.
TEST_F(GraphicalInstallTest, ClosingTheFailurePageReportsACancelledInstallationAndEnds) {
  std::string package;
  ASSERT_TRUE(e2e::BuildSignedPackage(sandbox_.root() / "package", sandbox_.browserBundleID(),
                                      sandbox_.teamIdentity(), true, &package));
  e2e::RouteVendor(&server_, package);
  // The welcome page's picture is kept under the failure page's name until that page replaces
  // it.
  ASSERT_NO_FATAL_FAILURE(ShowWelcomePage("graphical_install_failure"));
  x11::WindowDriver& driver = session_->driver();
  const std::optional<x11::WindowId> window = window_;
  const std::optional<x11::WindowGeometry> geometry = geometry_;
  ASSERT_TRUE(driver.Click(*window, x11::FromBottomLeft(kInstallButtonX, kInstallButtonY,
                                                        geometry->height)))
      << driver.error();
  ASSERT_TRUE(session_->WaitForLog("State: reattempting copying", kStepLimit)) << session_->error();
  ASSERT_TRUE(session_->WaitForLog("State: failed", kStepLimit)) << session_->error();
  EXPECT_FALSE(KeepChangedScreenshot(*window, "graphical_install_failure", welcome_).empty())
      << "the window did not leave the welcome page";
  EXPECT_TRUE(server_.RequestsTo(e2e::kFeedbackPath).empty());

  ASSERT_TRUE(driver.Close(*window)) << driver.error();
  int exitCode = -1;
  ASSERT_TRUE(installer_.WaitForExitWithTimeout(kStepLimit, &exitCode)) << sandbox_.ReadLog();
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(fs::exists(sandbox_.userApplications() / "Kelvo.app"));
  EXPECT_TRUE(sandbox_.BrowserRuns().empty());
  const nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 0);
  EXPECT_EQ(report["installation_cancelled"], 1);
}

}  // namespace
