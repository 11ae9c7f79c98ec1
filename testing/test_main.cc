// The main of every test binary: the crypto library set up as the installer sets it up, the
// process command line and logging on standard error.
#include <gtest/gtest.h>

#include "platform/base/command_line.h"
#include "platform/base/crypto_library.h"
#include "platform/base/logging.h"

int main(int argc, char** argv) {
  base::InitCryptoLibraryWithoutExitCleanUp();
  testing::InitGoogleTest(&argc, argv);
  base::CommandLine::Init(argc, argv);
  (void)logging::InitLogging(logging::LoggingSettings());
  return RUN_ALL_TESTS();
}
