// Popover: a content view controller's view shown in a small window next to a rectangle of a
// view, on a preferred edge. A transient popover closes when the user clicks anywhere outside
// it. When its delegate allows it, the user can drag the popover off by its frame into a window
// of its own, which then stays until closed.
//
// A popover keeps itself alive while it is shown, so its creator may let it go.
#ifndef PLATFORM_APPKIT_POPOVER_H_
#define PLATFORM_APPKIT_POPOVER_H_

#include <memory>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/object.h"
#include "platform/appkit/view.h"
#include "platform/appkit/view_controller.h"

namespace appkit {

class Popover;
class PopoverWidget;

enum class PopoverBehavior { kApplicationDefined, kTransient };

// The edges of a rectangle, in AppKit's coordinates (max y is the upper edge).
enum class RectEdge { kMinX = 0, kMinY = 1, kMaxX = 2, kMaxY = 3 };

class PopoverDelegate {
 public:
  // Whether the user may drag the popover off into a window of its own.
  virtual bool popoverShouldDetach(Popover* popover);

 protected:
  virtual ~PopoverDelegate() = default;
};

class Popover : public Object, public std::enable_shared_from_this<Popover> {
 public:
  static std::shared_ptr<Popover> create();
  ~Popover() override;

  void setBehavior(PopoverBehavior behavior) { behavior_ = behavior; }
  PopoverBehavior behavior() const { return behavior_; }
  ViewController* contentViewController() const { return controller_.get(); }
  void setContentViewController(std::unique_ptr<ViewController> controller);
  // The delegate is not owned and may go first.
  void setDelegate(std::weak_ptr<PopoverDelegate> delegate) { delegate_ = std::move(delegate); }

  // Shows the popover, as large as its controller's preferred content size, beside |rect| (in
  // |view|'s coordinates) on |edge|, moved onto the screen where it would stick out.
  void showRelativeToRect(const Rect& rect, View* view, RectEdge edge);
  void close();
  bool isShown() const;
  bool isDetached() const { return detached_; }

  // The toolkit's window of the popover (for the layer and its tests).
  QWidget* qtWidget() const;

  // Closes every shown popover and lets it go now (the application's end).
  static void closeAll();
  // The toolkit windows of the shown popovers that are popups (not detached), which the
  // toolkit's accessibility tree leaves out as it does its menus (for the layer).
  static std::vector<QWidget*> shownPopupWindows();

 private:
  friend class PopoverWidget;
  Popover();

  // The user dragged the popover's frame: detaches it when the delegate allows.
  bool TryDetach();
  // The popover's window was closed (by the user, a click outside, or close()).
  void DidClose();

  PopoverBehavior behavior_ = PopoverBehavior::kApplicationDefined;
  std::unique_ptr<ViewController> controller_;
  std::weak_ptr<PopoverDelegate> delegate_;
  std::unique_ptr<PopoverWidget> widget_;
  bool detached_ = false;
  // Held while shown.
  std::shared_ptr<Popover> self_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_POPOVER_H_
