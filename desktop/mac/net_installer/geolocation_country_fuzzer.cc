// Feeds arbitrary bytes to the country lookup reply parser: a result is either none or a
// two-byte code with no lower-case ASCII letter left in it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/mac/net_installer/geolocation.h"
#include "platform/base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string> country =
      ParseGeolocationCountry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!country)
    return 0;
  CHECK_EQ(country->size(), 2u);
  for (char c : *country)
    CHECK(!(c >= 'a' && c <= 'z'));
  return 0;
}
