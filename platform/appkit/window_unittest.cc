/*
 * Checks that the window layer turns AppKit's bottom-left, y-up frames into the toolkit's top-left
 * geometry at every level of nesting, and converts points between screen, window and views. It
 * also checks that growing a frame keeps its top edge and lays out subviews by their masks. The
 * closable bit and the level must reach the toolkit window, and the keyboard focus must be
 * settable and clearable.
 */
#include "platform/appkit/window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/button.h"
#include "platform/appkit/view.h"

namespace appkit {
namespace {

using WindowTest = AppKitTest;

// Flips y-up into y-down: a window whose bottom is at y with height h has its top at height - (y +
// h).
int ScreenHeight() { return QGuiApplication::primaryScreen()->geometry().height(); }

TEST_F(WindowTest, FramesOfNestedViewsBecomeTopLeftGeometry) {
  Window window(MakeRect(100, 50, 600, 400), kWindowStyleMaskTitled);
  View* outer = window.contentView()->addSubview(std::make_unique<View>(MakeRect(20, 30, 200, 100)));
  View* inner = outer->addSubview(std::make_unique<View>(MakeRect(10, 5, 50, 20)));
  // One row per widget from the window down, so a failure names the level whose flip went wrong.
  const struct {
    const char* name;
    QWidget* widget;
    QRect expected;
  } cases[] = {
      // The window: its bottom edge is 50 above the screen's bottom.
      {"window", window.qtWidget(), QRect(100, ScreenHeight() - 450, 600, 400)},
      {"content view", window.contentView()->qtWidget(), QRect(0, 0, 600, 400)},
      // 400 - (30 + 100) from the top of the content view.
      {"subview", outer->qtWidget(), QRect(20, 270, 200, 100)},
      // 100 - (5 + 20) from the top of its superview.
      {"nested subview", inner->qtWidget(), QRect(10, 75, 50, 20)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.widget->geometry(), c.expected) << c.name;

  // Points: screen to window, window to view.
  const Point in_window = window.convertPointFromScreen(Point{150, 120});
  // Screen (150, 120) less the frame's origin (100, 50).
  EXPECT_EQ(in_window, (Point{50, 70}));
  // Null means window coordinates, where inner's origin is (20 + 10, 30 + 5), so (50, 70) becomes
  // (20, 35).
  EXPECT_EQ(inner->convertPointFromView(in_window, nullptr), (Point{20, 35}));
  EXPECT_EQ(inner->convertPointFromView(Point{0, 0}, outer), (Point{-10, -5}));
}

TEST_F(WindowTest, SettingTheFrameKeepsTheTopEdgeAndAutoresizesTheContent) {
  Window window(MakeRect(100, 50, 600, 400), kWindowStyleMaskTitled);
  View* bottom = window.contentView()->addSubview(std::make_unique<View>(MakeRect(0, 0, 600, 40)));
  bottom->setAutoresizingMask(kViewWidthSizable | kViewMaxYMargin);
  View* top = window.contentView()->addSubview(std::make_unique<View>(MakeRect(0, 340, 600, 60)));
  top->setAutoresizingMask(kViewWidthSizable | kViewMinYMargin);
  View* middle = window.contentView()->addSubview(std::make_unique<View>(MakeRect(0, 40, 600, 300)));
  middle->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  const int old_top = window.qtWidget()->geometry().top();

  // As a window grows downwards: the bottom edge moves down by as much as the height grows.
  Rect frame = window.frame();
  // Lowering the origin by as much as the height grows keeps y + height at 450, the top edge.
  frame.origin.y -= 85;
  frame.size.height += 85;
  window.setFrame(frame, true);

  EXPECT_EQ(window.qtWidget()->geometry().top(), old_top);
  EXPECT_EQ(window.qtWidget()->geometry().height(), 485);
  EXPECT_EQ(window.contentView()->frame(), MakeRect(0, 0, 600, 485));
  EXPECT_EQ(bottom->frame(), MakeRect(0, 0, 600, 40));
  // A flexible bottom margin moves the strip up by all 85: 340 + 85.
  EXPECT_EQ(top->frame(), MakeRect(0, 425, 600, 60));
  // Fixed margins and a flexible height give the strip all 85: 300 + 85.
  EXPECT_EQ(middle->frame(), MakeRect(0, 40, 600, 385));
  // In the toolkit's terms the top strip stays at the top, the bottom one at the bottom.
  EXPECT_EQ(top->qtWidget()->geometry(), QRect(0, 0, 600, 60));
  // The flipped y is 485 - (0 + 40).
  EXPECT_EQ(bottom->qtWidget()->geometry(), QRect(0, 445, 600, 40));
}

TEST_F(WindowTest, ClosableBitAndLevelReachTheToolkitWindow) {
  Window window(MakeRect(0, 0, 200, 100), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
  window.makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(window.closeButtonEnabled());
  EXPECT_FALSE(window.floats());

  window.setStyleMask(window.styleMask() & ~static_cast<uint64_t>(kWindowStyleMaskClosable));
  EXPECT_FALSE(window.closeButtonEnabled());
  EXPECT_TRUE(window.isVisible()) << "new flags must not hide the window";
  // Refused while the closable bit is clear.
  window.performClose(nullptr);
  EXPECT_TRUE(window.isVisible()) << "a window that is not closable stays open";

  window.setStyleMask(window.styleMask() | kWindowStyleMaskClosable);
  EXPECT_TRUE(window.closeButtonEnabled());
  // Any level above kNormalWindowLevel floats.
  window.setLevel(kStatusWindowLevel);
  EXPECT_TRUE(window.floats());
  EXPECT_TRUE(window.isVisible());
  window.performClose(nullptr);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, FirstResponderCanBeSetAndCleared) {
  Window window(MakeRect(0, 0, 200, 100), kWindowStyleMaskTitled);
  Button* button = static_cast<Button*>(window.contentView()->addSubview(
      std::make_unique<Button>(MakeRect(10, 10, 80, 24), ButtonType::kPush)));
  window.makeKeyAndOrderFront(nullptr);
  // Lets the toolkit handle the show and activation before focus is asked for, and again before it
  // is read back.
  ProcessEvents();
  ASSERT_TRUE(window.makeFirstResponder(button));
  ProcessEvents();
  EXPECT_EQ(window.firstResponder(), button);
  // Null clears the focus and still reports success.
  ASSERT_TRUE(window.makeFirstResponder(nullptr));
  EXPECT_EQ(window.firstResponder(), nullptr);
}

}  // namespace
}  // namespace appkit
