// Popovers as toolkit popup windows that can be dragged off into tool windows; to a screen
// reader each is a window holding its content.
#include "platform/appkit/popover.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/appkit/accessible_container.h"
#include "platform/appkit/qt_conversions.h"
#include "platform/base/logging.h"

namespace appkit {
namespace {

// The frame around the content, where the popover is grabbed to drag it off.
constexpr int kFrameWidth = 6;
// How far the mouse moves before a press on the frame counts as a drag.
constexpr int kDragDistance = 4;

// The popovers on the screen, each held by itself.
std::vector<Popover*>& ShownPopovers() {
  static std::vector<Popover*>* shown = new std::vector<Popover*>();
  return *shown;
}

}  // namespace

bool PopoverDelegate::popoverShouldDetach(Popover*) { return false; }

class PopoverWidget : public QWidget {
 public:
  explicit PopoverWidget(Popover* popover) : popover_(popover) {
    setAutoFillBackground(true);
    MakeAccessibleContainer(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.25f);
    painter.setPen(edge);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

  void mousePressEvent(QMouseEvent* event) override {
    // A press outside a transient popover reaches it first, and closes it.
    if (!rect().contains(event->position().toPoint())) {
      QWidget::mousePressEvent(event);
      return;
    }
    pressed_ = event->globalPosition().toPoint();
    offset_ = pressed_ - frameGeometry().topLeft();
    dragging_ = false;
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || pressed_.isNull()) return;
    const QPoint global = event->globalPosition().toPoint();
    if (!dragging_) {
      if ((global - pressed_).manhattanLength() < kDragDistance) return;
      if (!popover_->isDetached() && !popover_->TryDetach()) {
        pressed_ = QPoint();
        return;
      }
      dragging_ = true;
    }
    move(global - offset_);
  }

  void mouseReleaseEvent(QMouseEvent*) override {
    pressed_ = QPoint();
    dragging_ = false;
  }

  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (!switching_) popover_->DidClose();
  }

 private:
  friend class Popover;

  Popover* popover_;
  QPoint pressed_;
  QPoint offset_;
  bool dragging_ = false;
  // Set while the window changes kind (which hides it for a moment).
  bool switching_ = false;
};

// static
std::vector<QWidget*> Popover::shownPopupWindows() {
  std::vector<QWidget*> windows;
  for (Popover* popover : ShownPopovers()) {
    QWidget* widget = popover->qtWidget();
    if (widget->isVisible() && widget->windowType() == Qt::Popup) windows.push_back(widget);
  }
  return windows;
}

// static
std::shared_ptr<Popover> Popover::create() { return std::shared_ptr<Popover>(new Popover()); }

Popover::Popover() : widget_(std::make_unique<PopoverWidget>(this)) {}

Popover::~Popover() {
  // The content view's widget lies in the popover's window: the controller goes first.
  controller_.reset();
  widget_->switching_ = true;
  widget_.reset();
}

void Popover::setContentViewController(std::unique_ptr<ViewController> controller) {
  controller_ = std::move(controller);
}

void Popover::showRelativeToRect(const Rect& rect, View* view, RectEdge edge) {
  CHECK(controller_ && view);
  View* content = controller_->view();
  Size size = controller_->preferredContentSize();
  if (size.width <= 0 || size.height <= 0) size = content->frame().size;
  content->setFrame(Rect{Point{}, size});
  content->qtWidget()->setParent(widget_.get());
  content->qtWidget()->move(kFrameWidth, kFrameWidth);
  content->qtWidget()->show();
  const QSize outer(static_cast<int>(size.width) + 2 * kFrameWidth,
                    static_cast<int>(size.height) + 2 * kFrameWidth);

  // The rectangle on the screen, in the toolkit's coordinates.
  const QRect local = ToQRect(FlippedRect(rect, view->frame().size.height));
  const QRect anchor(view->qtWidget()->mapToGlobal(local.topLeft()), local.size());
  QPoint top_left;
  switch (edge) {
    case RectEdge::kMaxY:
      top_left = QPoint(anchor.center().x() - outer.width() / 2, anchor.top() - outer.height());
      break;
    case RectEdge::kMinY:
      top_left = QPoint(anchor.center().x() - outer.width() / 2, anchor.bottom() + 1);
      break;
    case RectEdge::kMinX:
      top_left = QPoint(anchor.left() - outer.width(), anchor.center().y() - outer.height() / 2);
      break;
    case RectEdge::kMaxX:
      top_left = QPoint(anchor.right() + 1, anchor.center().y() - outer.height() / 2);
      break;
  }
  if (QScreen* screen = QGuiApplication::screenAt(anchor.center())
                            ? QGuiApplication::screenAt(anchor.center())
                            : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    top_left.setX(std::clamp(top_left.x(), area.left(), std::max(area.left(), area.right() - outer.width() + 1)));
    top_left.setY(std::clamp(top_left.y(), area.top(), std::max(area.top(), area.bottom() - outer.height() + 1)));
  }

  widget_->switching_ = true;
  widget_->setWindowFlags(behavior_ == PopoverBehavior::kTransient
                              ? Qt::Popup | Qt::FramelessWindowHint
                              : Qt::Tool | Qt::FramelessWindowHint);
  widget_->switching_ = false;
  widget_->setGeometry(QRect(top_left, outer));
  detached_ = false;
  if (!self_) ShownPopovers().push_back(this);
  self_ = shared_from_this();
  widget_->show();
}

// static
void Popover::closeAll() {
  std::vector<Popover*> shown = std::move(ShownPopovers());
  ShownPopovers().clear();
  for (Popover* popover : shown) {
    std::shared_ptr<Popover> keep = std::move(popover->self_);
    popover->widget_->switching_ = true;
    popover->widget_->hide();
  }
}

void Popover::close() { widget_->hide(); }

bool Popover::isShown() const { return widget_->isVisible(); }

QWidget* Popover::qtWidget() const { return widget_.get(); }

bool Popover::TryDetach() {
  std::shared_ptr<PopoverDelegate> delegate = delegate_.lock();
  if (!delegate || !delegate->popoverShouldDetach(this)) return false;
  // A window of its own, with a title bar and a close button, that no outside click closes.
  const QRect geometry = widget_->geometry();
  widget_->switching_ = true;
  widget_->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  widget_->switching_ = false;
  widget_->setGeometry(geometry);
  widget_->show();
  detached_ = true;
  return true;
}

void Popover::DidClose() {
  std::vector<Popover*>& shown = ShownPopovers();
  shown.erase(std::remove(shown.begin(), shown.end(), this), shown.end());
  // Let go of the popover after the event that closed it: its window is still in use.
  QTimer::singleShot(0, [keep = std::move(self_)] {});
}

}  // namespace appkit
