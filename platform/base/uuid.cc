// Version-4 UUIDs from the kernel's randomness.
#include "platform/base/uuid.h"

#include <cstdint>
#include <string_view>

#include "platform/base/rand_util.h"
#include "platform/base/sha2.h"

namespace base {

std::string RandomUuidText() {
  uint8_t bytes[16];
  RandBytes(bytes, sizeof(bytes));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // Version 4.
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // The RFC 4122 variant.
  std::string hex = HexEncodeLower(std::string_view(reinterpret_cast<char*>(bytes), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace base
