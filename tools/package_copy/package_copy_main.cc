// The copy tool: package_copy <source bundle> <destination> [installer data for testing].
//
// Run with administrator rights (as root, through the authorization path), its first line of
// standard output is its own process identifier, which the installer waits for, and nothing
// else is written there. Run by the installer as a plain child it copies with the installer's
// rights and leaves the installer's output alone. Whenever it runs as root it verifies the
// bundle's signatures itself, on the copy it is about to put in place, so that a file changed
// after the installer's own check is not installed: a privileged run always, a plain run unless
// the installer's signature checks are skipped. Exit status 0 only when the bundle is in place.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "tools/package_copy/bundle_copier.h"
#include "tools/package_copy/plain_run.h"

int main(int argc, char** argv) {
  const char* plain_run = getenv(package_copy::kPlainRunVariable);
  const bool privileged = geteuid() == 0 && !plain_run;
  const bool verify =
      geteuid() == 0 &&
      !(plain_run && strcmp(plain_run, package_copy::kPlainRunSkippingSignatureCheckValue) == 0);
  if (privileged) {
    printf("%d\n", static_cast<int>(getpid()));
    fflush(stdout);
  }
  base::CommandLine::Init(argc, argv);
  (void)logging::InitLogging(logging::LoggingSettings());
  // The optional third argument (installer data for testing) needs nothing from the copy.
  if (argc != 3 && argc != 4) {
    LOG(ERROR) << "usage: package_copy <source> <destination> [installer data for testing]";
    return 1;
  }
  return package_copy::CopyBundle(argv[1], argv[2], verify) ? 0 : 1;
}
