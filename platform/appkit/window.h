// Window: a top-level window with a content view, placed in screen coordinates as AppKit has
// them (origin at the bottom left of the primary screen, y up). The frame is the window's own
// area: the content view and, in the window that shows the application's main menu, the menu
// bar above it; the window manager's decorations lie outside it.
#ifndef PLATFORM_APPKIT_WINDOW_H_
#define PLATFORM_APPKIT_WINDOW_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/object.h"
#include "platform/appkit/view.h"

class QWidget;
class QMenuBar;

namespace appkit {

class Menu;
class WindowWidget;

enum WindowStyleMask : uint64_t {
  kWindowStyleMaskBorderless = 0,
  kWindowStyleMaskTitled = 1,
  kWindowStyleMaskClosable = 2,
  kWindowStyleMaskMiniaturizable = 4,
  kWindowStyleMaskResizable = 8,
};

// Window levels: ordinary windows, and the status level of small progress windows. Any level
// above the normal one floats over ordinary windows.
inline constexpr int64_t kNormalWindowLevel = 0;
inline constexpr int64_t kStatusWindowLevel = 25;

class Window : public Object {
 public:
  // A hidden window whose content view has |content_rect| (screen coordinates).
  Window(const Rect& content_rect, uint64_t style_mask);
  ~Window() override;

  Rect frame() const { return frame_; }
  // Moves and sizes the window; the content view follows, its subviews by their masks.
  // |display| draws it again at once.
  void setFrame(const Rect& frame, bool display);
  // Puts the window in the middle of the primary screen, a little above the centre.
  void center();

  View* contentView() const { return content_view_.get(); }
  void setContentView(std::unique_ptr<View> view);

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  uint64_t styleMask() const { return style_mask_; }
  // The closable bit enables or disables the close button (and closing the window at all).
  void setStyleMask(uint64_t style_mask);
  int64_t level() const { return level_; }
  void setLevel(int64_t level);

  // Shows the window in front of the others and gives it the keyboard.
  void makeKeyAndOrderFront(Object* sender);
  // Hides the window.
  void orderOut(Object* sender);
  bool isVisible() const;
  // Closes the window as its close button does (refused when it is not closable).
  void performClose(Object* sender);
  // Minimises the window.
  void performMiniaturize(Object* sender);
  // Whether the window has the keyboard; the main window is the key window or, when another
  // application has the keyboard, the window last made key.
  bool isKeyWindow() const;

  // The view with the keyboard focus, or null. Null for |view| clears the focus.
  View* firstResponder() const;
  bool makeFirstResponder(View* view);

  // |point| on the screen in the window's coordinates (origin at the frame's bottom left).
  Point convertPointFromScreen(const Point& point) const;

  // Shows |menu| (the application's main menu) as the window's menu bar, above the content.
  void setShowsMenu(Menu* menu);

  // The toolkit's top-level widget (for the layer and its tests).
  QWidget* qtWidget() const;
  // Whether the window's own close button is there to press (for tests).
  bool closeButtonEnabled() const;
  // Whether the window floats over ordinary windows (for tests).
  bool floats() const;

 private:
  friend class View;
  friend class WindowWidget;

  // The height of the menu bar above the content, 0 without one.
  int MenuBarHeight() const;
  void PlaceContentView();
  void ApplyFlags();
  // The window manager or the user moved or sized the window.
  void OnMovedOrResized();
  // Whether a close request (button, keyboard) is honoured; hides the window when it is.
  bool HandleCloseRequest();

  Rect frame_;
  uint64_t style_mask_;
  int64_t level_ = kNormalWindowLevel;
  std::string title_;
  std::unique_ptr<View> content_view_;
  std::unique_ptr<WindowWidget> widget_;
  QMenuBar* menu_bar_ = nullptr;
  // Set while this layer moves the widget, so the moves are not taken for the user's.
  bool placing_ = false;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_WINDOW_H_
