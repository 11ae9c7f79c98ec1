/*
 * Implements GuiSession over the sandbox it serves. Start() brings up the private X server, hands
 * each of its environment entries to the sandbox so that every later run shows on that display,
 * and only then builds the window driver on it, so driver_ stays empty when Start() fails.
 * WaitForLog() polls the sandbox's log files until the single one holds the text or the limit
 * passes. KeepScreenshot() writes PNGs into the artifacts folder through the driver.
 */
#include "testing/e2e/gui_session.h"

#include <thread>

#include "platform/base/file_util.h"
#include "testing/x11/bounded_tool.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// How often WaitForLog rereads the log while it waits.
constexpr base::TimeDelta kLogPollInterval = base::Milliseconds(50);
// How much of the log's end an error message quotes.
constexpr size_t kQuotedLogTail = 600;

}  // namespace

GuiSession::GuiSession(InstallerSandbox* sandbox) : sandbox_(sandbox) {}

GuiSession::~GuiSession() = default;

fs::path GuiSession::ScreenshotFolder() { return fs::path(E2E_ARTIFACTS_DIR); }

bool GuiSession::Start() {
  if (!display_.Start()) {
    error_ = "Xvfb cannot start here: " + display_.error();
    return false;
  }
  for (const auto& [name, value] : display_.Environment())
    sandbox_->AddEnvironment(name + "=" + value);
  driver_.emplace(display_);
  return true;
}

bool GuiSession::WaitForLog(const std::string& text, base::TimeDelta limit) {
  const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + limit;
  std::string log;
  size_t files = 0;
  // A do-while, so the log is checked at least once even when |limit| is zero or already spent.
  do {
    const std::vector<fs::path> logs = sandbox_->LogFiles();
    files = logs.size();
    // Only a run with exactly one log file counts; with none or two the text is not looked for and
    // the wait goes on.
    if (files == 1 && base::ReadFileToString(logs[0], &log) &&
        log.find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(kLogPollInterval);
  } while (base::TickClock::Default()->NowTicks() < deadline);
  // Quotes the file count and the last 600 characters of the last log read, or all of it when
  // shorter.
  error_ = "the log did not show \"" + text + "\" within " + x11::SecondsText(limit) + " (" +
           std::to_string(files) + " log files); it ends: " +
           (log.size() > kQuotedLogTail ? log.substr(log.size() - kQuotedLogTail) : log);
  return false;
}

std::optional<fs::path> GuiSession::KeepScreenshot(x11::WindowId window, const std::string& name) {
  // Creates the folder on each call, so screenshots can be kept before any other use of it.
  if (!base::CreateDirectories(ScreenshotFolder())) {
    error_ = "cannot create " + ScreenshotFolder().string();
    return std::nullopt;
  }
  const fs::path png = ScreenshotFolder() / (name + ".png");
  if (!driver_->Screenshot(window, png)) {
    error_ = driver_->error();
    return std::nullopt;
  }
  return png;
}

}  // namespace e2e
