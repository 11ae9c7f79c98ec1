// The store-distribution mode: the installed browser opened instead of installed again.
#include "desktop/mac/net_installer/DKSCore.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "desktop/mac/net_installer/InstallerCore.h"
#include "platform/base/callback.h"
#include "platform/base/command_line.h"
#include "platform/base/process.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/workspace.h"

namespace {

constexpr char kDksSwitch[] = "dks";
constexpr useconds_t kPollIntervalMicros = 10000;

// What the opening's completion and the waiting thread share. The opened flag is written
// before the done flag, and read only after done has been seen.
struct OpenState {
  std::atomic<bool> done{false};
  std::atomic<bool> opened{false};
};

// Starts the application bundle at |path| on a thread of its own, as the desktop opens an
// application away from its caller, and reports there whether it started.
void OpenApplicationAtPath(const std::string& path, base::OnceCallback<void(bool)> completion) {
  std::thread([path, completion = std::move(completion)]() mutable {
    std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(path);
    const std::string executable = bundle ? bundle->executablePath() : std::string();
    bool started = false;
    if (!executable.empty()) {
      base::LaunchOptions options;
      options.new_session = true;
      started = base::Process::Launch({executable}, options).IsValid();
    }
    std::move(completion)(started);
  }).detach();
}

}  // namespace

// static
bool DKSCore::dksEnabled() { return base::CommandLine::ForCurrentProcess()->HasSwitch(kDksSwitch); }

// static
bool DKSCore::runInstalledApp() {
  if (!dksEnabled()) return false;
  std::optional<std::string> bundleID = InstallerCore::kelvoBundleID();
  if (!bundleID) return false;
  const std::string app = foundation::Workspace::URLForApplicationWithBundleIdentifier(*bundleID);
  if (app.empty()) return false;

  auto state = std::make_shared<OpenState>();
  OpenApplicationAtPath(app, [state](bool opened) {
    state->opened.store(opened, std::memory_order_relaxed);
    state->done.store(true, std::memory_order_release);
  });
  while (!state->done.load(std::memory_order_acquire)) usleep(kPollIntervalMicros);
  return state->opened.load(std::memory_order_relaxed);
}
