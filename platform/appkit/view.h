// View: a rectangle of a window with subviews, placed in AppKit's coordinates (its frame in its
// superview's, origin at the bottom left, y up) and drawn by a toolkit widget this layer owns.
//
// A view owns its subviews. When its size changes, each subview is moved and sized by its
// autoresizing mask (the toolkit has none, so this layer applies them); a subview keeps its
// bottom-left place unless its mask says otherwise.
#ifndef PLATFORM_APPKIT_VIEW_H_
#define PLATFORM_APPKIT_VIEW_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/object.h"

class QWidget;

namespace appkit {

class Window;

class View : public Object {
 public:
  // A plain view with |frame|.
  explicit View(const Rect& frame);
  ~View() override;

  Rect frame() const { return frame_; }
  void setFrame(const Rect& frame);
  void setFrameOrigin(const Point& origin);
  void setFrameSize(const Size& size);
  // The view's own coordinates: its size at the origin.
  Rect bounds() const { return Rect{Point{}, frame_.size}; }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  uint64_t autoresizingMask() const { return autoresizing_mask_; }
  void setAutoresizingMask(uint64_t mask) { autoresizing_mask_ = mask; }

  View* superview() const { return superview_; }
  // The window the view is in, or null.
  Window* window() const;
  const std::vector<std::unique_ptr<View>>& subviews() const { return subviews_; }
  // Adds |view| on top of the other subviews; returns it.
  View* addSubview(std::unique_ptr<View> view);
  // Takes the view out of its superview and hands it back.
  std::unique_ptr<View> removeFromSuperview();

  // Asks for the view to be drawn again.
  void setNeedsDisplay(bool needs_display);

  // |point| in the coordinates of |view| (null: the window's) in this view's.
  Point convertPointFromView(const Point& point, const View* view) const;

  // The toolkit widget that draws the view (for the layer and its tests).
  QWidget* qtWidget() const { return widget_; }

 protected:
  // A view drawn by |widget|, which the view then owns.
  View(const Rect& frame, QWidget* widget);

 private:
  friend class Window;

  // Puts the widget where the frame says, inside the superview's (or the window's) widget.
  void Place();
  // This view's origin in its window's coordinates.
  Point OriginInWindow() const;

  Rect frame_;
  uint64_t autoresizing_mask_ = 0;
  bool hidden_ = false;
  View* superview_ = nullptr;
  // Set on a window's content view only.
  Window* window_ = nullptr;
  std::vector<std::unique_ptr<View>> subviews_;
  QWidget* widget_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_VIEW_H_
