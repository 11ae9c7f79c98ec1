// The built installer's graphical run driven from the keyboard alone, as a person who does not
// use the mouse drives it: the real binary on a private X server, keys pressed with real input
// events, the vendor behind the CONNECT proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "testing/e2e/vendor_run_test.h"
#include "testing/e2e/installer_window.h"
#include "testing/e2e/vendor_routes.h"

namespace {

constexpr char kWelcomeLogLine[] = "State: ready to install to User/Applications";
constexpr char kInstallationStartedLogLine[] = "Installation started with admin privileges: 0";

class GraphicalKeyboardTest : public e2e::GraphicalRunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GraphicalRunTest::SetUp());
    if (IsSkipped()) return;
    std::string package;
    ASSERT_TRUE(e2e::BuildSignedPackage(sandbox_.root() / "package", sandbox_.browserBundleID(),
                                        sandbox_.teamIdentity(), false, &package));
    e2e::RouteVendor(&server_, package);
  }

  // Starts the installer and waits for its welcome page.
  void ShowWelcomePage() {
    installer_ = sandbox_.Start({});
    ASSERT_TRUE(installer_.IsValid());
    window_ = session_->driver().WaitForWindow(x11::WindowMatch::kTitle, e2e::kInstallerWindowTitle);
    ASSERT_TRUE(window_) << session_->driver().error();
    ASSERT_TRUE(session_->WaitForLog(kWelcomeLogLine, kStepLimit)) << session_->error();
  }

  // Presses each of |keys| in turn (xdotool's names).
  void Press(const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
      ASSERT_TRUE(session_->driver().PressKeys(*window_, key)) << session_->driver().error();
  }

  // Waits for the installation the keys started to end with the browser installed.
  void ExpectInstalled() {
    ASSERT_TRUE(session_->WaitForLog(kInstallationStartedLogLine, kStepLimit)) << session_->error();
    int exitCode = -1;
    ASSERT_TRUE(installer_.WaitForExitWithTimeout(kStepLimit, &exitCode)) << sandbox_.ReadLog();
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(sandbox_.userApplications() / "Kelvo.app"));
    const nlohmann::json report = Report();
    EXPECT_EQ(report["installation_success"], 1);
    EXPECT_EQ(report["installation_cancelled"], 0);
  }
};

TEST_F(GraphicalKeyboardTest, CtrlQQuitsWithTheReportOfACancelledInstallation) {
  ASSERT_NO_FATAL_FAILURE(ShowWelcomePage());
  ASSERT_NO_FATAL_FAILURE(Press({"ctrl+q"}));
  int exitCode = -1;
  ASSERT_TRUE(installer_.WaitForExitWithTimeout(kStepLimit, &exitCode)) << sandbox_.ReadLog();
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(sandbox_.userApplications() / "Kelvo.app"));
  const nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 0);
  EXPECT_EQ(report["installation_cancelled"], 1);
}

// The welcome page's controls in the order Tab visits them: the options triangle, its label,
// the installation type, the terms text, then Install.
TEST_F(GraphicalKeyboardTest, TabReachesInstallAndSpaceStartsTheInstallation) {
  ASSERT_NO_FATAL_FAILURE(ShowWelcomePage());
  ASSERT_NO_FATAL_FAILURE(Press({"Tab", "Tab", "Tab", "Tab", "Tab"}));
  ASSERT_TRUE(session_->KeepScreenshot(*window_, "graphical_keyboard_install_focused"))
      << session_->error();
  ASSERT_NO_FATAL_FAILURE(Press({"space"}));
  ExpectInstalled();
}

TEST_F(GraphicalKeyboardTest, ReturnPressesInstallWhereverTheFocusIs) {
  ASSERT_NO_FATAL_FAILURE(ShowWelcomePage());
  // The focus on the options' label, which Return does not press.
  ASSERT_NO_FATAL_FAILURE(Press({"Tab", "Tab"}));
  ASSERT_NO_FATAL_FAILURE(Press({"Return"}));
  ExpectInstalled();
}

}  // namespace
