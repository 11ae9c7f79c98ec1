// The graphical run of scripts/demo on a private X server: starts the installer given after
// "--" on a display of its own, clicks Install on the welcome page as a person would, and saves
// a screenshot of every page the window shows, named after the state the installer logs for it
// (a page gone before its picture could be taken is named in the output), until the installer
// ends; it then ends with the installer's exit code.
//   kelvo_demo_window --shots=DIR --log-dir=DIR -- INSTALLER [ARGUMENTS...]
// DIR of --log-dir is where the installer writes its log (its MAC_CHROMIUM_TMPDIR). A welcome
// page for all users is not accepted (that would write into this machine's /Applications), and
// a failure page is closed once it has been saved, as a person would close it; either way the
// installer then ends with its report sent.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/base/time.h"
#include "testing/e2e/installer_window.h"
#include "testing/x11/bounded_tool.h"
#include "testing/x11/virtual_display.h"
#include "testing/x11/window_driver.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStatePrefix[] = "State: ";
constexpr char kWelcomeForUser[] = "State: ready to install to User/Applications";
constexpr char kWelcomeForAllUsers[] = "State: ready to install to /Applications";
// The installed state has no line of its own: this one comes right before the launch.
constexpr char kInstalledLine[] = "Kelvo will be run from: ";
constexpr char kInstalledPage[] = "State: installed";
// The pages that stay until the person acts.
constexpr const char* kFailurePages[] = {"State: preparing failed", "State: preparing no network",
                                         "State: no network", "State: failed"};
// How long a page may take to be drawn after its log line: the picture is then saved as it is.
constexpr base::TimeDelta kRedrawLimit = base::Seconds(2);
// How long the whole run may take before the window is closed, and then before the installer
// is stopped.
constexpr base::TimeDelta kRunLimit = base::Seconds(600);
constexpr base::TimeDelta kCloseLimit = base::Seconds(60);

int Fail(const std::string& what) {
  std::fprintf(stderr, "kelvo_demo_window: %s\n", what.c_str());
  return 1;
}

// The log lines of the installer's one log file in |dir| that mark a page, in order.
std::vector<std::string> PageLines(const fs::path& dir) {
  std::vector<std::string> lines;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().filename().string().rfind("kelvo_installer_", 0) != 0) continue;
    std::string log;
    if (!base::ReadFileToString(entry.path(), &log)) continue;
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = log.substr(start, end - start);
      const size_t state = line.find(std::string("] ") + kStatePrefix);
      if (state != std::string::npos) {
        lines.push_back(line.substr(state + 2));
      } else if (line.find(std::string("] ") + kInstalledLine) != std::string::npos &&
                 (lines.empty() || lines.back() != kInstalledPage)) {
        lines.push_back(kInstalledPage);
      }
    }
  }
  return lines;
}

// "03-ready-to-install-to-user-applications.png" for the third page "State: ready to install
// to User/Applications".
std::string ShotName(size_t number, const std::string& line) {
  std::string name = number < 10 ? "0" + std::to_string(number) : std::to_string(number);
  name += "-";
  for (char c : line.substr(sizeof(kStatePrefix) - 1)) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alphanumeric) {
      name += c;
    } else if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if (name.back() != '-') {
      name += '-';
    }
  }
  return name + ".png";
}

bool IsFailurePage(const std::string& line) {
  for (const char* page : kFailurePages) {
    if (line == page) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& commandLine = *base::CommandLine::ForCurrentProcess();
  const fs::path shots = commandLine.GetSwitchValueUTF8("shots");
  const fs::path logDir = commandLine.GetSwitchValueUTF8("log-dir");
  std::vector<std::string> installer;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      installer.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  if (shots.empty() || logDir.empty() || installer.empty())
    return Fail("usage: kelvo_demo_window --shots=DIR --log-dir=DIR -- INSTALLER [ARGUMENTS...]");
  if (!base::CreateDirectories(shots)) return Fail("cannot create " + shots.string());

  x11::VirtualDisplay display;
  if (!display.Start()) return Fail("Xvfb cannot start: " + display.error());
  std::printf("   on a private Xvfb, %s\n", display.name().c_str());
  std::fflush(stdout);
  base::LaunchOptions launch;
  launch.environment = display.Environment();
  base::Process process = base::Process::Launch(installer, launch);
  if (!process.IsValid()) return Fail("cannot start " + installer[0]);
  x11::WindowDriver driver(display);
  std::optional<x11::WindowId> window;

  const base::TickClock* clock = base::TickClock::Default();
  const base::TimeTicks started = clock->NowTicks();
  std::optional<base::TimeTicks> closedAt;
  std::string lastShot;
  size_t pagesSeen = 0;
  int exitCode = -1;
  while (!process.WaitForExitWithTimeout(base::Milliseconds(100), &exitCode)) {
    if (!window) {
      window = driver.WaitForWindow(x11::WindowMatch::kTitle, e2e::kInstallerWindowTitle,
                                    base::Milliseconds(100));
      if (!window) continue;
    }
    const std::vector<std::string> pages = PageLines(logDir);
    for (; pagesSeen < pages.size(); ++pagesSeen) {
      const std::string& page = pages[pagesSeen];
      if (pagesSeen + 1 < pages.size()) {
        std::printf("   %s: passed before it could be saved\n", page.c_str());
        continue;
      }
      // The window redraws a moment after the state's line: the picture is taken once it
      // differs from the last page's, or as it is when it does not change.
      const fs::path png = shots / ShotName(pagesSeen + 1, page);
      const base::TimeTicks redrawLimit = clock->NowTicks() + kRedrawLimit;
      std::string bytes;
      bool shot = false;
      do {
        shot = driver.Screenshot(*window, png) && base::ReadFileToString(png, &bytes) &&
               !bytes.empty();
        if (shot && bytes != lastShot) break;
        usleep(50000);
      } while (clock->NowTicks() < redrawLimit);
      if (shot) {
        lastShot = bytes;
        std::printf("   %s: %s\n", page.c_str(), png.c_str());
      } else {
        std::error_code ignored;
        fs::remove(png, ignored);
        std::printf("   %s: the window was gone\n", page.c_str());
      }
      std::fflush(stdout);
      if (page == kWelcomeForUser) {
        std::printf("   clicking Install\n");
        const std::optional<x11::WindowGeometry> geometry = driver.Geometry(*window);
        if (!geometry ||
            !driver.Click(*window, x11::FromBottomLeft(e2e::kInstallButton.x,
                                                       e2e::kInstallButton.y, geometry->height))) {
          std::printf("   the click failed: %s\n", driver.error().c_str());
        }
      } else if (page == kWelcomeForAllUsers || IsFailurePage(page)) {
        std::printf("   %s: closing the window\n",
                    page == kWelcomeForAllUsers ? "an installation for all users is left alone"
                                                : "the installation failed");
        (void)driver.Close(*window);
      }
      std::fflush(stdout);
    }
    if (!closedAt && clock->NowTicks() - started > kRunLimit) {
      std::printf("   the installer did not end within %s: closing the window\n",
                  x11::SecondsText(kRunLimit).c_str());
      (void)driver.Close(*window);
      closedAt = clock->NowTicks();
    } else if (closedAt && clock->NowTicks() - *closedAt > kCloseLimit) {
      std::printf("   the installer did not end after the close: stopping it\n");
      process.Terminate(SIGKILL);
    }
  }
  (void)display.Stop();
  return exitCode;
}
