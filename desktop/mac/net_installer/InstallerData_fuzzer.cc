// Feeds arbitrary bytes to the tracking-data reader. A random text almost never carries its
// own hash, so when the first byte is odd the rest is wrapped as the distribution channel does
// (Base64 of "<hex sha256>:<rest>") to reach the JSON behind the hash check; otherwise the rest
// is the raw attribute text. The reader never fails, so a finding is a crash, a sanitizer report
// or a dotted-path lookup that breaks on what was accepted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/mac/net_installer/InstallerData.h"
#include "platform/base/base64.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The reader consults the process's switches; a fixed line keeps runs reproducible.
  static const char* const kArgv[] = {"installer_data_fuzzer"};
  CHECK(base::CommandLine::Init(1, kArgv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = (data[0] & 1)
                               ? base::Base64Encode(Sha256HexString(rest) + ":" + std::string(rest))
                               : std::string(rest);
  std::shared_ptr<InstallerData> installerData = InstallerData::initWithString(text);
  CHECK(installerData);
  (void)installerData->stringForDottedPath("utm.campaign");
  (void)installerData->stringForDottedPath("brand");
  (void)installerData->stringForDottedPath("");
  (void)installerData->stringForDottedPath("..");
  return 0;
}
