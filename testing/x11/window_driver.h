// Drives the windows of a VirtualDisplay as a person would: finds a top-level window by title or
// class, reads its geometry, moves the pointer and clicks with real input events (xdotool, by
// the XTEST extension), types, asks the window to close as a window manager's close button does
// (WM_DELETE_WINDOW), and writes screenshots of a window or of the whole screen as PNG (xwd,
// then netpbm). Every call is bounded in time; a failed call answers false or nothing and
// error() says what was asked for, on which display, and what the tool said.
//
// Coordinates are X's: in pixels from the top-left corner, y growing downwards. A point of a
// window given in AppKit coordinates (bottom-left origin, y upwards) is FromBottomLeft().
#ifndef TESTING_X11_WINDOW_DRIVER_H_
#define TESTING_X11_WINDOW_DRIVER_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/time.h"

namespace x11 {

class VirtualDisplay;

using WindowId = uint32_t;

// Where a window lies: its top-left corner in screen coordinates and its size.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A point inside a window, from its top-left corner.
struct WindowPoint {
  int x = 0;
  int y = 0;
};

// The window point of |x|, |y| counted from the bottom-left corner of a window |height| high.
WindowPoint FromBottomLeft(int x, int y, int height);

// What WaitForWindow() compares, exactly (case included).
enum class WindowMatch {
  // The window's name (_NET_WM_NAME, else WM_NAME).
  kTitle,
  // Either part of the window's WM_CLASS: the instance or the class name.
  kClass,
};

class WindowDriver {
 public:
  static constexpr base::TimeDelta kDefaultWait = base::Seconds(60);

  // Drives windows of |display|, which must be running; it keeps no reference to it.
  explicit WindowDriver(const VirtualDisplay& display);

  // Waits up to |limit| for a mapped window whose title or class is |text|; its id, or nothing
  // with error() naming the windows that were there.
  std::optional<WindowId> WaitForWindow(WindowMatch match, const std::string& text,
                                        base::TimeDelta limit = kDefaultWait);
  // The mapped windows of the display, in the order xdotool lists them.
  std::optional<std::vector<WindowId>> VisibleWindows();
  std::optional<std::string> Title(WindowId window);
  // The instance and class names of the window's WM_CLASS.
  std::optional<std::vector<std::string>> ClassNames(WindowId window);
  std::optional<WindowGeometry> Geometry(WindowId window);

  // Moves the pointer to |point| of |window| and clicks |button| (1 left, 2 middle, 3 right).
  // Refuses a point outside the window.
  [[nodiscard]] bool Click(WindowId window, WindowPoint point, int button = 1);
  // Gives |window| the keyboard focus and types |text| as key strokes.
  [[nodiscard]] bool Type(WindowId window, const std::string& text);
  // Gives |window| the keyboard focus and presses |keys|, xdotool's names ("Return",
  // "ctrl+a", "Tab").
  [[nodiscard]] bool PressKeys(WindowId window, const std::string& keys);
  // Sends |window| the WM_DELETE_WINDOW message, as a window manager does when its close button
  // is clicked.
  [[nodiscard]] bool Close(WindowId window);

  // Writes what |window| shows to |png|; the window must lie wholly on the screen.
  [[nodiscard]] bool Screenshot(WindowId window, const std::filesystem::path& png);
  // Writes the whole screen to |png|.
  [[nodiscard]] bool ScreenshotRoot(const std::filesystem::path& png);

  const std::string& error() const { return error_; }

 private:
  // Runs a tool on the display; its standard output, or nothing with error_ set.
  std::optional<std::string> Run(const std::vector<std::string>& argv,
                                 base::TimeDelta limit = kToolLimit);
  // Whether |window| matches |text| the way |match| says.
  bool Matches(WindowId window, WindowMatch match, const std::string& text);
  // Names the windows now mapped, for an error message.
  std::string DescribeVisibleWindows();
  [[nodiscard]] bool Focus(WindowId window);
  // xwd's dump of |what| ("-root", or "-id" and a window) converted to |png|.
  [[nodiscard]] bool WritePng(const std::vector<std::string>& what, const std::string& subject,
                              const std::filesystem::path& png);

  static constexpr base::TimeDelta kToolLimit = base::Seconds(60);

  std::map<std::string, std::string> environment_;
  std::string display_;
  std::string error_;
};

}  // namespace x11

#endif  // TESTING_X11_WINDOW_DRIVER_H_
