// Feeds arbitrary bytes to the strict Base64 decoder. Whatever decodes must encode back to the
// input, with one tolerated difference: the decoder lets the unused low bits of the last
// character before the padding be non-zero, which the encoder always writes as zero.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/base64.h"
#include "platform/base/logging.h"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// |text| with the unused bits of its last character before the padding cleared.
std::string WithoutLeftoverBits(std::string_view text) {
  std::string canonical(text);
  size_t padding = 0;
  while (padding < 2 && padding < canonical.size() &&
         canonical[canonical.size() - 1 - padding] == '=') {
    ++padding;
  }
  if (padding == 0 || canonical.size() <= padding)
    return canonical;
  char& last = canonical[canonical.size() - 1 - padding];
  const size_t index = kAlphabet.find(last);
  if (index == std::string_view::npos)
    return canonical;
  // Two "=" leave 4 unused bits of the last character, one "=" leaves 2.
  const size_t mask = padding == 2 ? 0x30 : 0x3c;
  last = kAlphabet[index & mask];
  return canonical;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string decoded = "unchanged";
  if (!base::Base64Decode(input, &decoded)) {
    CHECK(decoded == "unchanged");
    return 0;
  }
  CHECK(base::Base64Encode(decoded) == WithoutLeftoverBits(input));
  return 0;
}
