// Windows: AppKit screen frames placed as toolkit top-level widgets.
#include "platform/appkit/window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include <cmath>
#include <utility>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/accessible_container.h"
#include "platform/appkit/qt_conversions.h"
#include "platform/appkit/window_widget.h"
#include "platform/base/logging.h"

namespace appkit {
namespace {

// The name of the property in which each WindowWidget keeps its Window pointer, which WindowOf
// reads back.
constexpr char kWindowProperty[] = "appkit_window";

// The height of the primary screen, whose bottom edge is y = 0 of screen coordinates.
double PrimaryScreenHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen the height is 0, and the flips below then use 0.
  return screen ? screen->geometry().height() : 0;
}

}  // namespace

WindowWidget::WindowWidget(Window* window) : QWidget(nullptr), window_(window) {
  setProperty(kWindowProperty, QVariant::fromValue(static_cast<void*>(window)));
  MakeAccessibleContainer(this);
}

// static
Window* WindowWidget::WindowOf(const QWidget* widget) {
  if (!widget) return nullptr;
  const QWidget* top = widget->window();
  // Any widget leads to its top-level widget. A top-level widget without the property gives an
  // invalid QVariant, whose value<void*>() is null.
  return static_cast<Window*>(top->property(kWindowProperty).value<void*>());
}

void WindowWidget::closeEvent(QCloseEvent* event) {
  // A window without the Closable style refuses every close, including one from performClose.
  if (!window_->HandleCloseRequest()) {
    event->ignore();
    return;
  }
  event->accept();
  if (Application* application = Application::sharedApplicationIfExists())
    application->WindowDidClose(window_);
}

void WindowWidget::moveEvent(QMoveEvent* event) {
  // The base class runs first, then the frame is brought in line; OnMovedOrResized ignores events
  // raised while placing_ is set.
  QWidget::moveEvent(event);
  window_->OnMovedOrResized();
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  window_->OnMovedOrResized();
}

Window::Window(const Rect& content_rect, uint64_t style_mask)
    : frame_(content_rect), style_mask_(style_mask) {
  Application* application = Application::sharedApplication();
  // The widget must exist before ApplyFlags reads its flags and before the content view is
  // parented to it.
  widget_ = std::make_unique<WindowWidget>(this);
  widget_->setAutoFillBackground(true);
  ApplyFlags();
  setContentView(std::make_unique<View>(Rect{Point{}, content_rect.size}));
  // The content rect becomes the frame itself; setFrame then sizes the content view through
  // PlaceContentView.
  setFrame(content_rect, false);
  application->WindowCreated(this);
}

Window::~Window() {
  if (Application* application = Application::sharedApplicationIfExists())
    application->WindowDestroyed(this);
  // The content view's widget is a child of the top-level one: it goes first.
  content_view_.reset();
  widget_.reset();
}

void Window::setFrame(const Rect& frame, bool display) {
  frame_ = frame;
  // placing_ keeps the move and resize events from setGeometry from overwriting frame_ through
  // OnMovedOrResized.
  placing_ = true;
  // With a screen 1080 high, a frame at y = 100 that is 120 high gets top 1080 − 100 − 120 = 860.
  const QRect geometry = ToQRect(FlippedRect(frame_, PrimaryScreenHeight()));
  // Without the Resizable style the size is pinned, so the user cannot drag it.
  if (!(style_mask_ & kWindowStyleMaskResizable)) widget_->setFixedSize(geometry.size());
  widget_->setGeometry(geometry);
  placing_ = false;
  PlaceContentView();
  if (display) widget_->repaint();
}

void Window::center() {
  const double screen_height = PrimaryScreenHeight();
  QScreen* screen = QGuiApplication::primaryScreen();
  const double screen_width = screen ? screen->geometry().width() : 0;
  Rect frame = frame_;
  frame.origin.x = std::floor((screen_width - frame.size.width) / 2);
  // A third of the free height above the window, two thirds below, as dialogs sit.
  frame.origin.y = std::floor((screen_height - frame.size.height) * 2 / 3);
  setFrame(frame, false);
}

void Window::setContentView(std::unique_ptr<View> view) {
  CHECK(view && !view->superview_);
  // Any previous content view is destroyed here.
  content_view_ = std::move(view);
  content_view_->window_ = this;
  content_view_->widget_->setParent(widget_.get());
  content_view_->widget_->setVisible(!content_view_->hidden_);
  PlaceContentView();
}

int Window::MenuBarHeight() const {
  return menu_bar_ ? menu_bar_->sizeHint().height() : 0;
}

void Window::PlaceContentView() {
  if (!content_view_) return;
  const int menu_height = MenuBarHeight();
  // The menu bar spans the top of the window, and the content takes the remaining height below it.
  if (menu_bar_) menu_bar_->setGeometry(0, 0, static_cast<int>(frame_.size.width), menu_height);
  const Rect content = MakeRect(0, 0, frame_.size.width, frame_.size.height - menu_height);
  if (content_view_->frame_ != content) {
    // The content view's frame is always at the origin, so it is flipped against the content's own
    // height before being moved down by the bar.
    content_view_->setFrame(content);
    return;  // setFrame comes back here to place the widget.
  }
  // Reached when the frame already matches: the widget sits below the menu bar, at its size
  // rounded to whole pixels.
  content_view_->widget_->setGeometry(
      QRect(0, menu_height, static_cast<int>(std::lround(content.size.width)),
            static_cast<int>(std::lround(content.size.height))));
}

void Window::setTitle(const std::string& title) {
  title_ = title;
  widget_->setWindowTitle(ToQString(title));
}

void Window::setStyleMask(uint64_t style_mask) {
  style_mask_ = style_mask;
  ApplyFlags();
}

void Window::setLevel(int64_t level) {
  level_ = level;
  ApplyFlags();
}

void Window::ApplyFlags() {
  // CustomizeWindowHint shows only the buttons added below; a window without a title becomes
  // frameless.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  if (style_mask_ & kWindowStyleMaskTitled) flags |= Qt::WindowTitleHint;
  if (style_mask_ & kWindowStyleMaskClosable) flags |= Qt::WindowCloseButtonHint;
  if (style_mask_ & kWindowStyleMaskMiniaturizable) flags |= Qt::WindowMinimizeButtonHint;
  if (!(style_mask_ & kWindowStyleMaskTitled)) flags |= Qt::FramelessWindowHint;
  if (level_ > kNormalWindowLevel) flags |= Qt::WindowStaysOnTopHint;
  // Returning when nothing changed avoids setWindowFlags, which hides a shown window.
  if (widget_->windowFlags() == flags) return;
  // New flags hide a shown window; it comes back where it was.
  const bool shown = widget_->isVisible();
  placing_ = true;
  widget_->setWindowFlags(flags);
  placing_ = false;
  if (shown) {
    setFrame(frame_, false);
    widget_->show();
  }
}

void Window::makeKeyAndOrderFront(Object*) {
  // The application hears of the window before it is shown and activated.
  Application::sharedApplication()->WindowOrderedFront(this);
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
}

void Window::orderOut(Object*) { widget_->hide(); }

bool Window::isVisible() const { return widget_->isVisible(); }

// close() sends a close event, which closeEvent answers through HandleCloseRequest.
void Window::performClose(Object*) { widget_->close(); }

void Window::performMiniaturize(Object*) { widget_->showMinimized(); }

bool Window::isKeyWindow() const { return Application::sharedApplication()->keyWindow() == this; }

View* Window::firstResponder() const {
  QWidget* focus = widget_->focusWidget();
  if (!focus || !content_view_) return nullptr;
  // The deepest view whose widget is the focus widget or holds it.
  View* found = nullptr;
  // Each subview's widget is a child of its superview's widget, so every match lies on one path
  // down the tree. Children are visited after their parent, so the last match found is the
  // deepest.
  std::vector<View*> pending = {content_view_.get()};
  while (!pending.empty()) {
    View* view = pending.back();
    pending.pop_back();
    if (view->widget_ == focus || view->widget_->isAncestorOf(focus)) found = view;
    for (const std::unique_ptr<View>& subview : view->subviews_) pending.push_back(subview.get());
  }
  return found;
}

bool Window::makeFirstResponder(View* view) {
  if (!view) {
    // A null view clears focus from whichever widget holds it.
    if (QWidget* focus = widget_->focusWidget()) focus->clearFocus();
    return true;
  }
  // Only a view in this window can take its focus.
  if (view->window() != this) return false;
  view->widget_->setFocus(Qt::OtherFocusReason);
  return true;
}

Point Window::convertPointFromScreen(const Point& point) const {
  // Screen and window coordinates are both y up, so converting is a translation by the frame's
  // origin.
  return Point{point.x - frame_.origin.x, point.y - frame_.origin.y};
}

void Window::setShowsMenu(Menu* menu) {
  const bool added = !menu_bar_;
  // The bar is made only once; later calls clear it and fill it again.
  if (added) menu_bar_ = new QMenuBar(widget_.get());
  menu_bar_->clear();
  // A bar drawn inside the window takes up room, which MenuBarHeight and PlaceContentView account
  // for.
  menu_bar_->setNativeMenuBar(false);
  for (const std::unique_ptr<MenuItem>& item : menu->itemArray()) {
    // Only items with a submenu go on the bar.
    if (item->hasSubmenu()) menu_bar_->addAction(item->qtAction());
  }
  menu_bar_->show();
  if (!added) return;
  // The content keeps its size; the frame grows upwards by the bar.
  Rect frame = frame_;
  // A frame 120 high with a bar 24 high becomes 144 high, so the content stays 120 high.
  frame.size.height += MenuBarHeight();
  setFrame(frame, false);
}

QWidget* Window::qtWidget() const { return widget_.get(); }

bool Window::closeButtonEnabled() const {
  return widget_->windowFlags().testFlag(Qt::WindowCloseButtonHint);
}

bool Window::floats() const { return widget_->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void Window::OnMovedOrResized() {
  // Events caused by setFrame or ApplyFlags are ignored here, since frame_ already holds the
  // intended frame.
  if (placing_) return;
  const QRect geometry = widget_->geometry();
  // Top-down geometry becomes a y-up frame: on a screen 1080 high, a window at top 860 that is 120
  // high gets y = 100.
  const Rect frame = MakeRect(geometry.x(), PrimaryScreenHeight() - geometry.y() - geometry.height(),
                              geometry.width(), geometry.height());
  if (frame == frame_) return;
  frame_ = frame;
  PlaceContentView();
}

// Only the Closable style decides whether a close request goes ahead.
bool Window::HandleCloseRequest() { return (style_mask_ & kWindowStyleMaskClosable) != 0; }

}  // namespace appkit
