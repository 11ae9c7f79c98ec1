/*
 * Drives windows on a running VirtualDisplay by launching xdotool, xprop, xwd, netpbm and the
 * close tool as child processes, all with the display's environment, and parsing their text
 * output. Every method returns an optional or a bool; on failure, error_ holds a message prefixed
 * with the display name. WaitForWindow repeats xdotool searches until a deadline and confirms each
 * hit exactly through Title or ClassNames, because xdotool's match ignores case. Click checks its
 * point against Geometry first, while Type and PressKeys focus the window before sending keys.
 * Screenshots pass through xwd, xwdtopnm and pnmtopng, using temporary files beside the target
 * PNG.
 */
#include "testing/x11/window_driver.h"

#include <unistd.h>

#include <sstream>
#include <thread>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "testing/x11/bounded_tool.h"
#include "testing/x11/virtual_display.h"

namespace x11 {
namespace {

namespace fs = std::filesystem;

// The pause between rounds of searches in WaitForWindow.
constexpr base::TimeDelta kSearchInterval = base::Milliseconds(100);
// Between two key strokes, so that no stroke is lost to a busy client.
constexpr char kKeyDelayMs[] = "20";

// |text| as an extended regular expression that matches exactly it (xdotool ignores case, so
// the caller compares the found window's name once more).
std::string ExactPattern(const std::string& text) {
  // Each metacharacter gets a backslash: "a.b (1)" becomes "^a\.b \(1\)$".
  std::string pattern = "^";
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// The numbers of xdotool's one-per-line output of window ids.
std::vector<WindowId> ParseWindowIds(const std::string& text) {
  std::vector<WindowId> windows;
  std::istringstream lines(text);
  unsigned long id = 0;
  while (lines >> id) windows.push_back(static_cast<WindowId>(id));
  return windows;
}

// The value of "NAME=value" in xdotool's --shell output; -1 when it is missing.
int ShellValue(const std::string& text, const std::string& name) {
  const std::string key = name + "=";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Only a line that starts with the key counts: with "WIDTH=640", WIDTH gives 640.
    if (line.rfind(key, 0) == 0) return std::atoi(line.c_str() + key.size());
  }
  return -1;
}

std::string WindowName(WindowId window) { return "window " + std::to_string(window); }

}  // namespace

// Flips y from counting upward to counting downward: (10, 30) in a window 600 high becomes {10,
// 570}.
WindowPoint FromBottomLeft(int x, int y, int height) { return {x, height - y}; }

// The environment is copied once, so the display must already be running (Environment CHECKs
// this), and the driver keeps no reference to it.
WindowDriver::WindowDriver(const VirtualDisplay& display)
    : environment_(display.Environment()), display_(display.name()) {}

std::optional<std::string> WindowDriver::Run(const std::vector<std::string>& argv,
                                             base::TimeDelta limit) {
  // Returns the tool's standard output on success; otherwise error_ describes the run and the
  // result is empty.
  const ToolResult result = RunTool(argv, environment_, limit);
  if (!result.succeeded()) {
    error_ = "on " + display_ + ": " + DescribeRun(argv, result, limit);
    return std::nullopt;
  }
  return result.out;
}

std::optional<std::vector<WindowId>> WindowDriver::VisibleWindows() {
  // xdotool matches the empty pattern against the name of every window, unnamed ones too.
  std::vector<std::string> argv = {"xdotool", "search", "--onlyvisible", "--name", ""};
  const ToolResult result = RunTool(argv, environment_, kToolLimit);
  // xdotool ends with 1 when it finds nothing.
  if (result.finished && (result.exit_code == 0 || result.exit_code == 1))
    return ParseWindowIds(result.out);
  error_ = "on " + display_ + ": " + DescribeRun(argv, result, kToolLimit);
  return std::nullopt;
}

std::optional<std::string> WindowDriver::Title(WindowId window) {
  std::optional<std::string> out = Run({"xdotool", "getwindowname", std::to_string(window)});
  if (!out) return std::nullopt;
  // Drops the single newline xdotool ends the name with, so titles compare exactly.
  if (!out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

std::optional<std::vector<std::string>> WindowDriver::ClassNames(WindowId window) {
  std::optional<std::string> out = Run({"xprop", "-id", std::to_string(window), "WM_CLASS"});
  if (!out) return std::nullopt;
  // WM_CLASS(STRING) = "instance", "Class"
  std::vector<std::string> names;
  // Collects each quoted string: '= "app", "App"' gives {"app", "App"}. Output without quotes
  // gives an empty list, and an unmatched quote ends the scan.
  size_t open = out->find('"');
  while (open != std::string::npos) {
    const size_t close = out->find('"', open + 1);
    if (close == std::string::npos) break;
    names.push_back(out->substr(open + 1, close - open - 1));
    open = out->find('"', close + 1);
  }
  return names;
}

std::optional<WindowGeometry> WindowDriver::Geometry(WindowId window) {
  std::optional<std::string> out =
      Run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (!out) return std::nullopt;
  // A key missing from the output comes back as -1, which the size check below rejects.
  WindowGeometry geometry{ShellValue(*out, "X"), ShellValue(*out, "Y"), ShellValue(*out, "WIDTH"),
                          ShellValue(*out, "HEIGHT")};
  if (geometry.width <= 0 || geometry.height <= 0) {
    error_ = "on " + display_ + ": no size of " + WindowName(window) + " in \"" +
             WithoutTrailingSpace(*out) + "\"";
    return std::nullopt;
  }
  return geometry;
}

bool WindowDriver::Matches(WindowId window, WindowMatch match, const std::string& text) {
  if (match == WindowMatch::kTitle) {
    std::optional<std::string> title = Title(window);
    // The title must match exactly, case included.
    return title && *title == text;
  }
  std::optional<std::vector<std::string>> names = ClassNames(window);
  if (!names) return false;
  // Either part of WM_CLASS, instance or class, may match.
  for (const std::string& name : *names) {
    if (name == text) return true;
  }
  return false;
}

std::string WindowDriver::DescribeVisibleWindows() {
  std::optional<std::vector<WindowId>> windows = VisibleWindows();
  if (!windows) return "(the mapped windows could not be listed)";
  if (windows->empty()) return "no window was mapped";
  std::string text = "mapped were:";
  for (WindowId window : *windows) {
    std::optional<std::string> title = Title(window);
    text += " " + std::to_string(window) + " \"" + title.value_or("?") + "\"";
  }
  return text;
}

std::optional<WindowId> WindowDriver::WaitForWindow(WindowMatch match, const std::string& text,
                                                    base::TimeDelta limit) {
  const std::string what =
      (match == WindowMatch::kTitle ? "a mapped window titled \"" : "a mapped window of class \"") +
      text + "\"";
  // A class is looked for among both parts of WM_CLASS.
  std::vector<std::vector<std::string>> searches;
  // A title takes one search, while a class takes two: one on the class part and one on the
  // instance part.
  for (const char* field : match == WindowMatch::kTitle
                               ? std::vector<const char*>{"--name"}
                               : std::vector<const char*>{"--class", "--classname"}) {
    searches.push_back({"xdotool", "search", "--onlyvisible", field, ExactPattern(text)});
  }
  const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + limit;
  std::string lastProblem;
  // The loop always runs at least once, so even a zero limit gets one round of searches.
  do {
    for (const std::vector<std::string>& search : searches) {
      const ToolResult result = RunTool(search, environment_, kToolLimit);
      // xdotool ends with 1 when it finds nothing.
      if (!result.finished || result.exit_code > 1) {
        lastProblem = "; " + DescribeRun(search, result, kToolLimit);
        continue;
      }
      for (WindowId window : ParseWindowIds(result.out)) {
        // Each hit is checked again exactly: a search for "Editor" can also find "editor", which
        // is rejected here.
        if (Matches(window, match, text)) return window;
      }
    }
    std::this_thread::sleep_for(kSearchInterval);
  } while (base::TickClock::Default()->NowTicks() < deadline);
  // The message lists the mapped windows with their titles, to show what was there instead.
  error_ = "on " + display_ + ": no " + what + " within " + SecondsText(limit) + "; " +
           DescribeVisibleWindows() + lastProblem;
  return std::nullopt;
}

bool WindowDriver::Click(WindowId window, WindowPoint point, int button) {
  std::optional<WindowGeometry> geometry = Geometry(window);
  if (!geometry) return false;
  // The point must lie in [0, width) x [0, height): in a 640x480 window, (640, 10) is refused.
  if (point.x < 0 || point.y < 0 || point.x >= geometry->width || point.y >= geometry->height) {
    error_ = "on " + display_ + ": the point (" + std::to_string(point.x) + ", " +
             std::to_string(point.y) + ") lies outside " + WindowName(window) + " of " +
             std::to_string(geometry->width) + "x" + std::to_string(geometry->height);
    return false;
  }
  // No --sync: it waits for a pointer motion, which never comes when the pointer is there.
  return Run({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(point.x),
              std::to_string(point.y), "click", std::to_string(button)})
      .has_value();
}

bool WindowDriver::Focus(WindowId window) {
  return Run({"xdotool", "windowfocus", "--sync", std::to_string(window)}).has_value();
}

bool WindowDriver::Type(WindowId window, const std::string& text) {
  return Focus(window) && Run({"xdotool", "type", "--delay", kKeyDelayMs, "--", text}).has_value();
}

bool WindowDriver::PressKeys(WindowId window, const std::string& keys) {
  return Focus(window) && Run({"xdotool", "key", "--delay", kKeyDelayMs, "--", keys}).has_value();
}

bool WindowDriver::Close(WindowId window) {
  // Success means the tool ran and exited successfully; this does not wait for the window to go
  // away.
  return Run({KELVO_X11_CLOSE_TOOL, std::to_string(window)}).has_value();
}

bool WindowDriver::Screenshot(WindowId window, const fs::path& png) {
  return WritePng({"-id", std::to_string(window)}, WindowName(window), png);
}

bool WindowDriver::ScreenshotRoot(const fs::path& png) {
  return WritePng({"-root"}, "the screen", png);
}

bool WindowDriver::WritePng(const std::vector<std::string>& what, const std::string& subject,
                            const fs::path& png) {
  // The dump sits beside the target: "shot.png" uses "shot.png.xwd" and "shot.png.pnm".
  const fs::path dump = png.string() + ".xwd";
  std::vector<std::string> xwd = {"xwd", "-silent", "-out", dump.string()};
  xwd.insert(xwd.end(), what.begin(), what.end());
  std::optional<std::string> image;
  if (Run(xwd)) {
    // xwdtopnm's output is held in memory, then written to a file for pnmtopng to read.
    std::optional<std::string> pnm = Run({"xwdtopnm", "-quiet", dump.string()});
    if (pnm) {
      const fs::path pnmFile = png.string() + ".pnm";
      // image is set only when all three steps succeed; pnmtopng writes the PNG to its standard
      // output.
      if (base::WriteFile(pnmFile, *pnm)) image = Run({"pnmtopng", pnmFile.string()});
      std::error_code ignored;
      fs::remove(pnmFile, ignored);
    }
  }
  // The dump is removed on every path, whether or not a PNG was made.
  std::error_code ignored;
  fs::remove(dump, ignored);
  if (!image) {
    // The reason that Run recorded is kept after the subject.
    error_ = "cannot take a screenshot of " + subject + " " + error_;
    return false;
  }
  if (!base::WriteFile(png, *image)) {
    error_ = "cannot write " + png.string();
    return false;
  }
  return true;
}

}  // namespace x11
