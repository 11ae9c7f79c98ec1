// The graphical session of a sandbox: the sandbox's runs show on the private display, screenshots
// are kept among the test pictures, and the wait for a log line says what it waited for.
#include "testing/e2e/gui_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/base/file_util.h"
#include "testing/e2e/installer_sandbox.h"

namespace {

namespace fs = std::filesystem;

// Passed to the click target as its one argument; the window is then found by this title.
constexpr char kTitle[] = "Sandbox run on the private display";

TEST(GuiSessionTest, SandboxRunsShowOnThePrivateDisplayAndScreenshotsAreKept) {
  e2e::InstallerSandbox sandbox;
  ASSERT_TRUE(sandbox.Create());
  e2e::GuiSession session(&sandbox);
  // Skips rather than fails where no X server can be started.
  if (!session.Start()) GTEST_SKIP() << session.error();
  base::Process program = sandbox.StartProgram(KELVO_X11_CLICK_TARGET, {kTitle});
  ASSERT_TRUE(program.IsValid());
  std::optional<x11::WindowId> window =
      session.driver().WaitForWindow(x11::WindowMatch::kTitle, kTitle);
  EXPECT_TRUE(window) << session.driver().error();
  // EXPECT rather than ASSERT above, so that the program is still killed below when no window
  // appears.
  if (window) {
    std::optional<fs::path> png = session.KeepScreenshot(*window, "gui_session_sandbox_run");
    ASSERT_TRUE(png) << session.error();
    EXPECT_EQ(png->parent_path(), e2e::GuiSession::ScreenshotFolder());
    EXPECT_GT(fs::file_size(*png), 0u);
  }
  program.Terminate(SIGKILL);
  int ignored = 0;
  (void)program.WaitForExit(&ignored);
}

TEST(GuiSessionTest, WaitForLogFindsItsTextOrSaysWhatItWaitedFor) {
  e2e::InstallerSandbox sandbox;
  ASSERT_TRUE(sandbox.Create());
  // The file is written straight into the sandbox's tmp folder, standing for the single log file
  // WaitForLog reads.
  ASSERT_TRUE(base::WriteFile(sandbox.tmp() / "kelvo_installer_261216000000.log",
                              "[1216/000000.000000:INFO:AppDelegate.cc:1] State: preparing\n"));
  // Start() is never called: WaitForLog reads only the sandbox's files and needs no display.
  e2e::GuiSession session(&sandbox);
  EXPECT_TRUE(session.WaitForLog("State: preparing", base::Seconds(60))) << session.error();
  // The short limit keeps the failing wait brief; the check still runs at least once.
  EXPECT_FALSE(session.WaitForLog("State: copying", base::Milliseconds(200)));
  EXPECT_NE(session.error().find("\"State: copying\""), std::string::npos) << session.error();
  // The log is under 600 characters, so the quoted tail starts at its first line.
  EXPECT_NE(session.error().find("ends: [1216"), std::string::npos) << session.error();
}

}  // namespace
