// Views: AppKit frames placed as toolkit widgets, with the autoresizing masks applied here.
#include "platform/appkit/view.h"

#include <QWidget>

#include <algorithm>
#include <utility>

#include "platform/appkit/accessible_container.h"
#include "platform/appkit/qt_conversions.h"
#include "platform/appkit/window.h"
#include "platform/base/logging.h"

namespace appkit {

// A plain view's own widget is registered through MakeAccessibleContainer; views with their own
// widget use the protected constructor and skip this.
View::View(const Rect& frame) : View(frame, new QWidget()) { MakeAccessibleContainer(widget_); }

View::View(const Rect& frame, QWidget* widget) : frame_(frame), widget_(widget) {
  CHECK(widget_);
  // Only the size is set here; the position comes from Place once the view has a superview or a
  // window.
  widget_->resize(ToQRect(frame_).size());
}

View::~View() {
  // Subviews first: their widgets are children of this one and must not be deleted twice.
  subviews_.clear();
  delete widget_;
}

void View::setFrame(const Rect& frame) {
  const Size old_size = frame_.size;
  frame_ = frame;
  // The view's own widget is placed before its subviews, each of which calls setFrame and so
  // places itself and its descendants in turn.
  Place();
  for (const std::unique_ptr<View>& subview : subviews_) {
    // Every subview is placed again: its top-left place depends on this view's height.
    subview->setFrame(
        old_size == frame_.size
            ? subview->frame_
            : AutoresizedFrame(subview->frame_, subview->autoresizing_mask_, old_size, frame_.size));
  }
}

void View::setFrameOrigin(const Point& origin) { setFrame(Rect{origin, frame_.size}); }

void View::setFrameSize(const Size& size) { setFrame(Rect{frame_.origin, size}); }

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  widget_->setVisible(!hidden);
}

Window* View::window() const {
  const View* view = this;
  while (view->superview_) view = view->superview_;
  return view->window_;
}

View* View::addSubview(std::unique_ptr<View> view) {
  // A view can be in only one place: it must not already have a superview or be a window's content
  // view.
  CHECK(view && !view->superview_ && !view->window_);
  View* added = view.get();
  added->superview_ = this;
  added->widget_->setParent(widget_);
  added->widget_->setVisible(!added->hidden_);
  // raise puts the new widget above its siblings, matching its place at the end of subviews_.
  added->widget_->raise();
  subviews_.push_back(std::move(view));
  added->Place();
  return added;
}

std::unique_ptr<View> View::removeFromSuperview() {
  CHECK(superview_);
  std::vector<std::unique_ptr<View>>& siblings = superview_->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const std::unique_ptr<View>& view) { return view.get() == this; });
  CHECK(it != siblings.end());
  // Ownership moves to the caller before the vector entry is erased.
  std::unique_ptr<View> self = std::move(*it);
  siblings.erase(it);
  superview_ = nullptr;
  // Unparenting keeps the old superview's widget from drawing or deleting it.
  widget_->setParent(nullptr);
  return self;
}

void View::setNeedsDisplay(bool needs_display) {
  if (needs_display) widget_->update();
}

Point View::convertPointFromView(const Point& point, const View* view) const {
  const Point from = view ? view->OriginInWindow() : Point{};
  const Point to = OriginInWindow();
  // Both origins are y up from the window, so converting is a translation: from (10, 20) into (30,
  // 5), the point (1, 1) becomes (−19, 16).
  return Point{point.x + from.x - to.x, point.y + from.y - to.y};
}

Point View::OriginInWindow() const {
  Point origin;
  // The root's own origin is left out, so window coordinates are those of its content view.
  for (const View* view = this; view->superview_; view = view->superview_) {
    origin.x += view->frame_.origin.x;
    origin.y += view->frame_.origin.y;
  }
  return origin;
}

void View::Place() {
  if (superview_) {
    // FlippedRect turns the y-up frame into top-down widget geometry using the superview's height.
    widget_->setGeometry(ToQRect(FlippedRect(frame_, superview_->frame_.size.height)));
  } else if (window_) {
    // The window places its content view itself, below any menu bar.
    window_->PlaceContentView();
  } else {
    widget_->resize(ToQRect(frame_).size());
  }
}

}  // namespace appkit
