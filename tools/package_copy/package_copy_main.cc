// The copy tool: package_copy <source bundle> <destination> [installer data for testing].
//
// Run with administrator rights (as root), its first line of standard output is its own process
// identifier, which the installer waits for, and nothing else is written there; as root it also
// verifies the bundle's signatures itself, on the copy it is about to put in place, so that no
// unchecked code is installed for all users. Exit status 0 only when the bundle is in place.
#include <stdio.h>
#include <unistd.h>

#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "tools/package_copy/bundle_copier.h"

int main(int argc, char** argv) {
  const bool privileged = geteuid() == 0;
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
