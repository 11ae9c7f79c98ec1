// The store-distribution mode: the installed browser opened instead of installed again.
#include "desktop/mac/net_installer/DKSCore.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/net_installer/InstallerCore.h"
#include "platform/base/command_line.h"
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

  foundation::WorkspaceOpenConfiguration configuration;
  configuration.setActivates(true);
  configuration.setPromptsUserIfNeeded(true);
  auto state = std::make_shared<OpenState>();
  foundation::Workspace::openApplicationAtURL(
      app, configuration, [state](foundation::ErrorRef error) {
        state->opened.store(!error, std::memory_order_relaxed);
        state->done.store(true, std::memory_order_release);
      });
  while (!state->done.load(std::memory_order_acquire)) usleep(kPollIntervalMicros);
  return state->opened.load(std::memory_order_relaxed);
}
