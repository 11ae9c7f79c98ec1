/*
 * Tests popovers shown from a titled window: where they sit and how large they are, that a shown
 * popover keeps itself alive until an outside click closes it, that dragging the frame detaches it
 * only when the delegate allows, and that a shown popover is released when the application is
 * destroyed. The fixture shows its window before each test. Show builds a transient popover around
 * a scroll view of text and anchors it to a 1×1 rectangle. SendMouse delivers synthetic mouse
 * events straight to a widget. The last test checks that Event::mouseLocation measures y from the
 * bottom of the primary screen.
 */
#include "platform/appkit/popover.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/event.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/base/at_exit.h"
#include "platform/base/main_loop.h"

namespace appkit {
namespace {

// A controller whose view is a scroll view around a read-only text view.
class TextController : public ViewController {
 public:
  // Set by loadView, so it stays null until the controller's view is first loaded.
  TextView* text_view = nullptr;

 protected:
  void loadView() override {
    auto scroll = std::make_unique<ScrollView>(MakeRect(0, 0, 100, 100));
    // With these insets a 200×120 view leaves the text 190 wide and 105 high, as the first test
    // asserts.
    scroll->setContentInsets(EdgeInsets{10, 5, 5, 5});
    scroll->setHasVerticalScroller(true);
    auto text = std::make_unique<TextView>(Rect{Point{}, scroll->contentSize()});
    text_view = text.get();
    scroll->setDocumentView(std::move(text));
    auto root = std::make_unique<View>(MakeRect(0, 0, 100, 100));
    // Sizable in both directions, so the scroll view follows the root when showRelativeToRect
    // resizes the root to the preferred content size.
    root->addSubview(std::move(scroll))->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
    setView(std::move(root));
  }
};

class Detaching : public PopoverDelegate {
 public:
  // The answer is fixed at construction, so one test can run once with each answer.
  explicit Detaching(bool answer) : answer_(answer) {}
  bool popoverShouldDetach(Popover*) override { return answer_; }

 private:
  bool answer_;
};

class PopoverTest : public AppKitTest {
 protected:
  // The window is shown and its events processed first, so mapToGlobal on its content view gives
  // real screen positions.
  PopoverTest() : window_(MakeRect(100, 100, 600, 400), kWindowStyleMaskTitled) {
    window_.makeKeyAndOrderFront(nullptr);
    ProcessEvents();
  }

  // Anchors a 1×1 rectangle at (300, 200) on its upper edge (kMaxY). controller_ is a raw pointer;
  // the popover owns the controller.
  std::shared_ptr<Popover> Show(const Size& size, std::shared_ptr<PopoverDelegate> delegate) {
    std::shared_ptr<Popover> popover = Popover::create();
    popover->setBehavior(PopoverBehavior::kTransient);
    auto controller = std::make_unique<TextController>();
    controller->setPreferredContentSize(size);
    controller_ = controller.get();
    popover->setContentViewController(std::move(controller));
    popover->setDelegate(delegate);
    popover->showRelativeToRect(MakeRect(300, 200, 1, 1), window_.contentView(), RectEdge::kMaxY);
    ProcessEvents();
    return popover;
  }

  // Press and release carry LeftButton as the button that changed. A move carries NoButton there,
  // with the held buttons passed in |buttons|.
  void SendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), widget->mapToGlobal(QPointF(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }

  Window window_;
  TextController* controller_ = nullptr;
};

TEST_F(PopoverTest, TakesThePreferredSizeAndSitsAboveTheRectangle) {
  std::shared_ptr<Popover> popover = Show(Size{200, 120}, nullptr);
  ASSERT_TRUE(popover->isShown());
  // The preferred size is positive, so it is used rather than the content view's own 100×100
  // frame.
  EXPECT_EQ(controller_->view()->frame().size, (Size{200, 120}));
  // The scroll view's text fills its content area inside the insets.
  EXPECT_EQ(controller_->text_view->frame(), MakeRect(5, 5, 190, 105));
  // Here y 199 is the flipped top of the 1×1 rectangle at y 200, in toolkit coordinates.
  const QRect anchor(window_.contentView()->qtWidget()->mapToGlobal(QPoint(300, 199)), QSize(1, 1));
  const QRect shown = popover->qtWidget()->geometry();
  // kMaxY puts the top at anchor.top() - outer height, so the popover's bottom row lies just above
  // the anchor.
  EXPECT_EQ(shown.bottom() + 1, anchor.top());
  // The tolerance of one pixel allows for the integer halving of the outer width.
  EXPECT_LE(std::abs(shown.center().x() - anchor.center().x()), 1);
  EXPECT_TRUE(popover->qtWidget()->windowType() == Qt::Popup);

  std::string text;
  for (int i = 1; i <= 30; ++i)
    text += "Paragraph " + std::to_string(i) + ": the text wraps at the view's width and scrolls.\n";
  controller_->text_view->setString(text);
  ProcessEvents();
  // Saves a picture of the popover with 30 paragraphs, enough to need the vertical scroller.
  WritePicture(popover->qtWidget(), "popover_with_text");
}

TEST_F(PopoverTest, ItStaysWhileShownAndAClickOutsideClosesIt) {
  std::weak_ptr<Popover> watched;
  {
    std::shared_ptr<Popover> popover = Show(Size{200, 120}, nullptr);
    watched = popover;
  }
  ASSERT_FALSE(watched.expired()) << "a shown popover keeps itself";
  QWidget* widget = watched.lock()->qtWidget();
  // The point (-20, -20) lies outside the widget, so PopoverWidget passes the press on and the
  // popup closes. DidClose releases the popover only on a later event-loop turn, which
  // ProcessEvents runs.
  SendMouse(widget, QEvent::MouseButtonPress, QPoint(-20, -20), Qt::LeftButton);
  ProcessEvents();
  EXPECT_TRUE(watched.expired());
}

TEST_F(PopoverTest, DraggingTheFrameDetachesItWhenTheDelegateAllows) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    auto delegate = std::make_shared<Detaching>(allowed);
    std::shared_ptr<Popover> popover = Show(Size{200, 120}, delegate);
    QWidget* widget = popover->qtWidget();
    const QPoint before = widget->pos();
    // The point (2, 2) is in the 6-pixel frame, not on the content. The move to (40, 30) is 38 +
    // 28 = 66 pixels away, past the drag distance of 4, so the delegate is asked.
    SendMouse(widget, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    SendMouse(widget, QEvent::MouseMove, QPoint(40, 30), Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, QPoint(40, 30), Qt::NoButton);
    ProcessEvents();
    EXPECT_EQ(popover->isDetached(), allowed);
    EXPECT_TRUE(popover->isShown());
    // When detaching is refused the window stays a popup. When it is allowed it becomes a tool
    // window.
    EXPECT_EQ((widget->windowType() == Qt::Popup), !allowed);
    if (allowed) {
      // Only a detached popover follows the mouse: a refused drag clears the press, so the window
      // stays put.
      EXPECT_NE(widget->pos(), before);
    }
    // Each answer's popover is closed and released before the next one is shown.
    popover->close();
    ProcessEvents();
  }
}

// Without the fixture, the test sets up its own at-exit manager and main loop, and lets the window
// go out of scope while the popover is still shown.
TEST(PopoverEndTest, AShownPopoverGoesWithTheApplication) {
  base::AtExitManager exit_manager;
  base::MainLoop loop;
  std::weak_ptr<Popover> watched;
  {
    Window window(MakeRect(100, 100, 400, 300), kWindowStyleMaskTitled);
    window.makeKeyAndOrderFront(nullptr);
    std::shared_ptr<Popover> popover = Popover::create();
    // No preferred size is set, so the content view's 100×100 frame is used. The behavior stays
    // application-defined, so the window is a tool window, not a popup.
    popover->setContentViewController(std::make_unique<TextController>());
    popover->showRelativeToRect(MakeRect(10, 10, 1, 1), window.contentView(), RectEdge::kMaxY);
    watched = popover;
  }
  ASSERT_FALSE(watched.expired()) << "the popover stays while shown";
  // Its window must not outlive the toolkit's application.
  Application::destroySharedApplication();
  EXPECT_TRUE(watched.expired());
}

TEST_F(PopoverTest, MouseLocationIsInScreenCoordinatesFromTheBottom) {
  // The expected y is the screen height minus the cursor's y from the top: on a screen 1080 high,
  // y 100 gives 980.
  QCursor::setPos(QPoint(150, 100));
  ProcessEvents();
  const Point location = Event::mouseLocation();
  // The expected values are read back from QCursor::pos(), not taken from the requested (150,
  // 100).
  EXPECT_EQ(location.x, QCursor::pos().x());
  EXPECT_EQ(location.y, QGuiApplication::primaryScreen()->geometry().height() - QCursor::pos().y());
}

}  // namespace
}  // namespace appkit
