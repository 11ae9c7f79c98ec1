#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/mac/net_installer/DKSCore.h"
#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/application.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/window.h"
#include "platform/base/at_exit.h"
#include "platform/base/command_line.h"
#include "platform/base/main_loop.h"
#include "platform/base/task_runner.h"
#include "platform/base/time.h"
#include "platform/foundation/main_bundle.h"

namespace {

// The test binary's command line replaced for a test, and the installer bundle as the main one.
class ScopedInstallerRun {
 public:
  explicit ScopedInstallerRun(std::vector<std::string> argv)
      : saved_(base::CommandLine::ForCurrentProcess()->argv()) {
    base::CommandLine::ResetForTesting(std::move(argv));
    EXPECT_TRUE(foundation::SetMainBundlePathForTesting(KELVO_INSTALLER_BUNDLE_PATH));
  }
  ~ScopedInstallerRun() {
    base::CommandLine::ResetForTesting(saved_);
    EXPECT_TRUE(foundation::SetMainBundlePathForTesting(""));
  }

 private:
  std::vector<std::string> saved_;
};

appkit::ProgressIndicator* FindSpinner(appkit::View* view) {
  if (auto* indicator = dynamic_cast<appkit::ProgressIndicator*>(view)) return indicator;
  for (const std::unique_ptr<appkit::View>& subview : view->subviews()) {
    if (appkit::ProgressIndicator* found = FindSpinner(subview.get())) return found;
  }
  return nullptr;
}

TEST(DKSCoreSilentUITest, ShowsAFloatingWindowWithATurningLightSpinner) {
  ScopedInstallerRun run({"KelvoInstaller", "--silent", "--dks"});
  base::AtExitManager exit_manager;
  base::MainLoop loop;
  // The system's appearance is dark; the spinner keeps the light one.
  appkit::Application::sharedApplication()->setAppearance(
      *appkit::Appearance::appearanceNamed(appkit::Appearance::kDarkAqua));

  DKSCore::showSilentUI();

  appkit::Application* application = appkit::Application::sharedApplication();
  ASSERT_EQ(application->windows().size(), 1u);
  appkit::Window* window = application->windows()[0];
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->level(), appkit::kStatusWindowLevel);
  EXPECT_TRUE(window->floats());
  appkit::ProgressIndicator* spinner = FindSpinner(window->contentView());
  ASSERT_TRUE(spinner);
  EXPECT_EQ(spinner->style(), appkit::ProgressIndicatorStyle::kSpinning);
  EXPECT_TRUE(spinner->isAnimating());
  ASSERT_TRUE(spinner->appearance());
  EXPECT_EQ(spinner->appearance()->name(), appkit::Appearance::kAqua);

  // The spinner turns while the silent run's loop waits for its next task: only those waits
  // run the toolkit here, each until a timer of the loop's own (a minute is a guard against a
  // spinner that never turns).
  const int steps = spinner->animationStepsForTesting();
  const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + base::Seconds(60);
  int waits = 0;
  while (spinner->animationStepsForTesting() < steps + 3 &&
         base::TickClock::Default()->NowTicks() < deadline) {
    loop.task_runner()->PostDelayedTask(FROM_HERE, [&] { ++waits; }, base::Milliseconds(100));
    ASSERT_EQ(loop.RunOnePass(), base::MainLoop::PassResult::kRan);
  }
  EXPECT_GT(waits, 0);
  EXPECT_GE(spinner->animationStepsForTesting(), steps + 3);

  // The picture as a silent run shows it: nothing sets a dark appearance there.
  application->setAppearance(*appkit::Appearance::appearanceNamed(appkit::Appearance::kAqua));
  appkit::ProgressIndicator::SetAnimationsFrozenForTesting(true);
  // The window takes the new palette in the loop's next wait.
  loop.task_runner()->PostDelayedTask(FROM_HERE, [] {}, base::Milliseconds(50));
  ASSERT_EQ(loop.RunOnePass(), base::MainLoop::PassResult::kRan);
  appkit::WritePicture(window->qtWidget(), "silent_progress_window");
  appkit::ProgressIndicator::SetAnimationsFrozenForTesting(false);

  // A screen reader finds the message and a busy progress in the window, and a person reads
  // the message on the window.
  bool busy = false;
  std::string message;
  for (const appkit::AccessibleNode& node : appkit::AccessibleTree(window->qtWidget())) {
    busy |= node.role == QAccessible::ProgressBar && node.busy;
    if (node.role == QAccessible::StaticText) message = node.name;
  }
  EXPECT_TRUE(busy);
  EXPECT_FALSE(message.empty());
  const appkit::AreaContrast contrast =
      appkit::MeasureContrast(window->qtWidget()->grab().toImage(), window->qtWidget()->rect());
  EXPECT_GE(contrast.ratio, 4.5) << contrast.foreground.name().toStdString() << " on "
                                 << contrast.background.name().toStdString();
}

TEST(DKSCoreSilentUITest, WithoutTheSwitchNothingIsShown) {
  ScopedInstallerRun run({"KelvoInstaller", "--silent"});
  base::AtExitManager exit_manager;
  base::MainLoop loop;
  DKSCore::showSilentUI();
  EXPECT_EQ(appkit::Application::sharedApplicationIfExists(), nullptr);
}

}  // namespace
