#include "platform/base/utf8_repair.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace base {

namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

}  // namespace

std::string RepairUTF8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t length = text.size();
  size_t i = 0;
  while (i < length) {
    const size_t start = i;
    UChar32 c;
    // ICU's checked decoder: it stops after the longest prefix that could still have been
    // well formed, which is where the next sequence begins.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      repaired += kReplacementCharacter;
    } else {
      repaired.append(text.data() + start, i - start);
    }
  }
  return repaired;
}

}  // namespace base
