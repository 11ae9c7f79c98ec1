// The copy tool: package_copy <source bundle> <destination> [installer data for testing].
//
// Run with administrator rights (as root, through the authorization path), its first line of
// standard output is its own process identifier, which the installer waits for, and nothing
// else is written there; it also verifies the bundle's signatures itself, on the copy it is
// about to put in place, so that no unchecked code is installed for all users. Run by the
// installer as a plain child (even by an installer that is itself root) it copies with the
// installer's rights, as the installer would, and leaves the installer's output alone. Exit
// status 0 only when the bundle is in place.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "tools/package_copy/bundle_copier.h"
#include "tools/package_copy/plain_run.h"

int main(int argc, char** argv) {
  const bool privileged = geteuid() == 0 && !getenv(package_copy::kPlainRunVariable);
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
  return package_copy::CopyBundle(argv[1], argv[2], privileged) ? 0 : 1;
}
