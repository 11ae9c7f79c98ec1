// The window driver against a small Qt window of known layout and colours: found by title and
// class, clicked and typed into with real X events, closed as by a window manager, and shot.
#include "testing/x11/window_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <memory>
#include <thread>

#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/time.h"
#include "testing/x11/bounded_tool.h"
#include "testing/x11/virtual_display.h"

namespace x11 {
namespace {

namespace fs = std::filesystem;

// Regular-expression characters and a non-ASCII one, which the search must take literally.
constexpr char kTitle[] = "X rig (target) 1.0 \xc3\xa9";
// WaitForWindow(kClass) compares this against either part of the target's WM_CLASS.
constexpr char kClassName[] = "kelvo_x11_click_target";
constexpr WindowPoint kButtonCentre = {80, 40};
// A point of the button's face away from its label.
constexpr WindowPoint kButtonFace = {28, 26};
// A point inside the edit field, away from the button.
constexpr WindowPoint kEditPoint = {100, 115};
// A point of the window (320 by 200) that the target paints only with kBackground.
constexpr WindowPoint kBackgroundPoint = {300, 180};
const QColor kBackground(40, 90, 160);
const QColor kButton(250, 200, 0);
// Bounds each wait on the target's output and on its exit.
constexpr base::TimeDelta kOutputLimit = base::Seconds(60);

// Starts a fresh Xvfb display for each test and launches the target on it, with its standard
// output sent to a file that WaitForLine() polls. The driver is made last because its constructor
// needs a running display.
class WindowDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    // A machine without Xvfb skips the test rather than failing it.
    if (!display_.Start()) GTEST_SKIP() << "Xvfb cannot start here: " << display_.error();
    ASSERT_TRUE(dir_.CreateUniqueTempDir("x11_rig"));
    output_ = dir_.GetPath() / "target.out";
    // O_TRUNC keeps each test's output apart; O_CLOEXEC keeps the descriptor out of any other
    // child.
    const int fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    base::LaunchOptions options;
    options.stdout_fd = fd;
    options.environment = display_.Environment();
    target_ = base::Process::Launch({CLICK_TARGET_PATH, kTitle}, options);
    close(fd);
    ASSERT_TRUE(target_.IsValid());
    driver_ = std::make_unique<WindowDriver>(display_);
  }

  void TearDown() override {
    if (target_.IsValid()) {
      // SIGKILL, and then reaping the process, so that no target outlives its test.
      target_.Terminate(SIGKILL);
      int ignored = 0;
      (void)target_.WaitForExit(&ignored);
    }
  }

  // Waits until the target has printed |line|.
  bool WaitForLine(const std::string& line) {
    const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + kOutputLimit;
    std::string text;
    while (base::TickClock::Default()->NowTicks() < deadline) {
      // Looking for the line with its newline means a line still being written is not taken as
      // printed.
      if (base::ReadFileToString(output_, &text) && text.find(line + "\n") != std::string::npos)
        return true;
      // Polls every 20 ms until the deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Prints what the target did write, so a failure shows how far it got.
    ADD_FAILURE() << "the target did not print \"" << line << "\" within "
                  << SecondsText(kOutputLimit) << "; it printed \"" << text << "\"";
    return false;
  }

  // Keeps a copy of |png| among the test pictures for people to look at.
  static void KeepArtifact(const fs::path& png) {
    std::error_code error;
    // Errors are collected and ignored: losing a picture kept for people does not fail the test.
    fs::create_directories(X11_RIG_ARTIFACTS_DIR, error);
    fs::copy_file(png, fs::path(X11_RIG_ARTIFACTS_DIR) / png.filename(),
                  fs::copy_options::overwrite_existing, error);
  }

  VirtualDisplay display_;
  base::ScopedTempDir dir_;
  fs::path output_;
  base::Process target_;
  std::unique_ptr<WindowDriver> driver_;
};

TEST_F(WindowDriverTest, FindsClicksTypesAndShootsTheWindow) {
  // The title holds regular-expression characters and a non-ASCII letter, so finding the window
  // shows the title is matched literally.
  std::optional<WindowId> window = driver_->WaitForWindow(WindowMatch::kTitle, kTitle);
  ASSERT_TRUE(window) << driver_->error();
  // A search by class must land on the same window as the search by title.
  std::optional<WindowId> byClass = driver_->WaitForWindow(WindowMatch::kClass, kClassName);
  ASSERT_TRUE(byClass) << driver_->error();
  EXPECT_EQ(*byClass, *window);
  std::optional<WindowGeometry> geometry = driver_->Geometry(*window);
  ASSERT_TRUE(geometry) << driver_->error();
  // The target places itself at (200, 150) and sizes itself to 320 by 200.
  EXPECT_EQ(geometry->x, 200);
  EXPECT_EQ(geometry->y, 150);
  EXPECT_EQ(geometry->width, 320);
  EXPECT_EQ(geometry->height, 200);

  ASSERT_TRUE(driver_->Click(*window, kButtonCentre)) << driver_->error();
  EXPECT_TRUE(WaitForLine("clicked"));
  // x = 320 equals the width, so it is the first column past the right edge (valid columns are 0
  // to 319).
  EXPECT_FALSE(driver_->Click(*window, {320, 10}));
  EXPECT_NE(driver_->error().find("outside"), std::string::npos) << driver_->error();

  // The click puts the text cursor in the edit field, so the typed keys and Return reach it rather
  // than the button.
  ASSERT_TRUE(driver_->Click(*window, kEditPoint)) << driver_->error();
  ASSERT_TRUE(driver_->Type(*window, "hello rig")) << driver_->error();
  ASSERT_TRUE(driver_->PressKeys(*window, "Return")) << driver_->error();
  EXPECT_TRUE(WaitForLine("typed:hello rig"));

  const fs::path shot = dir_.GetPath() / "x11_rig_window.png";
  ASSERT_TRUE(driver_->Screenshot(*window, shot)) << driver_->error();
  KeepArtifact(shot);
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(shot.string()), "PNG"));
  // A window shot has exactly the size that Geometry() reported.
  EXPECT_EQ(image.width(), 320);
  EXPECT_EQ(image.height(), 200);
  EXPECT_EQ(image.pixelColor(kBackgroundPoint.x, kBackgroundPoint.y), kBackground);
  EXPECT_EQ(image.pixelColor(kButtonFace.x, kButtonFace.y), kButton);

  // The whole screen shows the window where its geometry says.
  const fs::path screen = dir_.GetPath() / "x11_rig_screen.png";
  ASSERT_TRUE(driver_->ScreenshotRoot(screen)) << driver_->error();
  KeepArtifact(screen);
  ASSERT_TRUE(image.load(QString::fromStdString(screen.string()), "PNG"));
  EXPECT_EQ(image.width(), display_.width());
  EXPECT_EQ(image.height(), display_.height());
  // The same window points, shifted by the window's origin: the button face is at (200 + 28, 150 +
  // 26) = (228, 176) on the screen, and the background point is at (500, 330).
  EXPECT_EQ(image.pixelColor(geometry->x + kButtonFace.x, geometry->y + kButtonFace.y), kButton);
  EXPECT_EQ(image.pixelColor(geometry->x + kBackgroundPoint.x, geometry->y + kBackgroundPoint.y),
            kBackground);
}

TEST_F(WindowDriverTest, CloseAsksTheWindowAsAWindowManagerDoes) {
  std::optional<WindowId> window = driver_->WaitForWindow(WindowMatch::kTitle, kTitle);
  ASSERT_TRUE(window) << driver_->error();
  ASSERT_TRUE(driver_->Close(*window)) << driver_->error();
  EXPECT_TRUE(WaitForLine("closing"));
  int exitCode = -1;
  // A window that is asked to close ends the target with status 0, not by a signal.
  ASSERT_TRUE(target_.WaitForExitWithTimeout(kOutputLimit, &exitCode));
  EXPECT_EQ(exitCode, 0);
  // Once the window is gone, Close() on its id must fail.
  EXPECT_FALSE(driver_->Close(*window)) << "a window that is gone was closed";
}

TEST_F(WindowDriverTest, WaitGivesUpInTimeAndSaysWhatItWaitedFor) {
  ASSERT_TRUE(driver_->WaitForWindow(WindowMatch::kTitle, kTitle)) << driver_->error();
  // xdotool's own search ignores case; the driver must not.
  const std::string otherCase = "x rig (TARGET) 1.0 \xc3\xa9";
  // A short limit, because this search is expected to give up.
  EXPECT_FALSE(driver_->WaitForWindow(WindowMatch::kTitle, otherCase, base::Milliseconds(300)));
  const std::string error = driver_->error();
  // The error must name the text searched for, the display, and the windows that were mapped,
  // which include the real title.
  EXPECT_NE(error.find("titled \"" + otherCase + "\""), std::string::npos) << error;
  EXPECT_NE(error.find("on " + display_.name()), std::string::npos) << error;
  EXPECT_NE(error.find(kTitle), std::string::npos) << "the mapped windows are not named: " << error;
  EXPECT_FALSE(
      driver_->WaitForWindow(WindowMatch::kClass, "no_such_class", base::Milliseconds(300)));
  // A class search is worded "of class" in the error, not "titled".
  EXPECT_NE(driver_->error().find("of class \"no_such_class\""), std::string::npos)
      << driver_->error();
}

}  // namespace
}  // namespace x11
