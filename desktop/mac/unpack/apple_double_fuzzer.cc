// Feeds arbitrary bytes to the AppleDouble parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "desktop/mac/unpack/apple_double.h"

// Each input is parsed as a whole AppleDouble buffer, and both the result and the pairs are
// discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::pair<std::string, std::string>> attributes;
  (void)unpack::ParseAppleDouble(
      std::string_view(reinterpret_cast<const char*>(data), size), &attributes);
  return 0;
}
