// The graphical runs of the installer in an InstallerSandbox: a private X server whose
// environment every later run of the sandbox gets, the driver of its windows, the wait for a
// line of the run's log (where the installer writes each state it enters), and screenshots kept
// among the test pictures for people to look at. Start() fails only when the X server cannot
// start; a test then skips with error().
#ifndef TESTING_E2E_GUI_SESSION_H_
#define TESTING_E2E_GUI_SESSION_H_

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/time.h"
#include "testing/e2e/installer_sandbox.h"
#include "testing/x11/virtual_display.h"
#include "testing/x11/window_driver.h"

namespace e2e {

class GuiSession {
 public:
  // Works for |sandbox|, which must outlive it.
  explicit GuiSession(InstallerSandbox* sandbox);
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;
  ~GuiSession();

  // Starts the X server and gives its DISPLAY, XAUTHORITY and QT_QPA_PLATFORM to the sandbox's
  // later runs.
  [[nodiscard]] bool Start();

  x11::VirtualDisplay& display() { return display_; }
  // Valid after a successful Start().
  x11::WindowDriver& driver() { return *driver_; }

  // Waits up to |limit| for the sandbox's one log file to hold |text|; false with error() saying
  // what was waited for and how the log ends.
  [[nodiscard]] bool WaitForLog(const std::string& text, base::TimeDelta limit);
  // Writes a screenshot of |window| to the test pictures as "<name>.png"; its path, or nothing
  // with error() set.
  std::optional<std::filesystem::path> KeepScreenshot(x11::WindowId window,
                                                      const std::string& name);

  // The folder of the kept screenshots.
  static std::filesystem::path ScreenshotFolder();

  const std::string& error() const { return error_; }

 private:
  InstallerSandbox* sandbox_;
  x11::VirtualDisplay display_;
  std::optional<x11::WindowDriver> driver_;
  std::string error_;
};

}  // namespace e2e

#endif  // TESTING_E2E_GUI_SESSION_H_
