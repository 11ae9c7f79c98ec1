// The installer's entry point: the store-distribution launch, help and version output, the log
// file, then either the silent installation on the main loop or the graphical installer.
#include <memory>

#include "desktop/mac/net_installer/DKSCore.h"
#include "desktop/mac/net_installer/InstallerCore.h"
#include "desktop/mac/net_installer/SilentInstaller.h"
#include "platform/appkit/application.h"
#include "platform/base/at_exit.h"
#include "platform/base/command_line.h"
#include "platform/base/crypto_library.h"
#include "platform/base/main_loop.h"

namespace {

// The silent run: the store-distribution progress window, the already-running test, then one
// silent installation on the thread's main loop until it reports finished or the loop has
// nothing left to run; the exit code follows the installation's outcome. The progress window's
// events are handled inside the loop's waits.
int RunSilentInstallation() {
  base::MainLoop loop;
  DKSCore::showSilentUI();
  if (InstallerCore::networkInstallerAlreadyRunning()) return 0;
  std::shared_ptr<SilentInstaller> installer = SilentInstaller::init();
  installer->start();
  while (loop.RunOnePass() == base::MainLoop::PassResult::kRan && !installer->finished()) {
  }
  return installer->success() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCryptoLibraryWithoutExitCleanUp();
  base::CommandLine::Init(argc, argv);
  base::AtExitManager exit_manager;
  if (DKSCore::runInstalledApp()) return 0;
  if (SilentInstaller::showHelpIfNecessary()) return 0;
  InstallerCore::initLogs();
  if (SilentInstaller::shouldRunInSilentMode()) return RunSilentInstallation();
  return appkit::ApplicationMain(argc, argv);
}
