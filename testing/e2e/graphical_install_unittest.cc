// The built installer's graphical run, end to end and used as a person uses it: the real binary
// without --silent on a private X server, clicked with the window driver, with the vendor's real
// host names sent through the CONNECT proxy to the fake vendor server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/base/process.h"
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

  e2e::InstallerSandbox sandbox_;
  testing::FakeVendorServer server_;
  std::unique_ptr<testing::ConnectProxy> proxy_;
  std::unique_ptr<e2e::GuiSession> session_;
};

TEST_F(GraphicalInstallTest, ClickingInstallInstallsLaunchesReportsAndEnds) {
  std::string package;
  ASSERT_TRUE(e2e::BuildSignedPackage(sandbox_.root() / "package", sandbox_.browserBundleID(),
                                      sandbox_.teamIdentity(), false, &package));
  e2e::RouteVendor(&server_, package);
  base::Process installer = sandbox_.Start({});
  ASSERT_TRUE(installer.IsValid());

  x11::WindowDriver& driver = session_->driver();
  std::optional<x11::WindowId> window = driver.WaitForWindow(x11::WindowMatch::kTitle, kWindowTitle);
  ASSERT_TRUE(window) << driver.error();
  ASSERT_TRUE(session_->WaitForLog("State: ready to install to User/Applications", kStepLimit))
      << session_->error();
  (void)session_->KeepScreenshot(*window, "graphical_install_welcome");

  std::optional<x11::WindowGeometry> geometry = driver.Geometry(*window);
  ASSERT_TRUE(geometry) << driver.error();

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

  int exitCode = -1;
  ASSERT_TRUE(installer.WaitForExitWithTimeout(kStepLimit, &exitCode)) << sandbox_.ReadLog();
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(fs::exists(sandbox_.userApplications() / "Kelvo.app" / "Contents" / "Info.plist"));
  EXPECT_FALSE(sandbox_.BrowserRuns().empty());
  std::vector<RecordedRequest> posted = server_.RequestsTo(e2e::kFeedbackPath);
  ASSERT_EQ(posted.size(), 1u);
  const nlohmann::json report = nlohmann::json::parse(posted[0].body, nullptr, false);
  EXPECT_EQ(report["installation_success"], 1);
  EXPECT_EQ(report["installation_cancelled"], 0);
}

}  // namespace
