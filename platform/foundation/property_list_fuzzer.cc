// Feeds the property-list reader arbitrary bytes, and writes back what it accepts. The first
// byte chooses the form: the bytes as they are; an XML piece repeated a number of times (taken
// from the next three bytes) inside a plist element; or a chain of nested binary arrays whose
// length and fan-out come from the next bytes, with the rest of the input laid over it. The
// last two reach the nesting depths and expansions the reader must refuse, which random bytes
// alone never do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/hostile_property_lists_for_testing.h"
#include "platform/foundation/property_list.h"

namespace {

// Far deeper than the reader accepts, small enough to stay fast.
constexpr size_t kMaxRepeats = 4096;

std::string Build(std::string_view input) {
  if (input.size() < 4) return std::string(input);
  const unsigned form = static_cast<unsigned char>(input[0]) % 3;
  const size_t count = ((static_cast<unsigned char>(input[1]) << 16) |
                        (static_cast<unsigned char>(input[2]) << 8) |
                        static_cast<unsigned char>(input[3])) % kMaxRepeats;
  std::string_view rest = input.substr(4);
  switch (form) {
    case 1: {
      std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
      if (rest.size() * count > 8 * 1024 * 1024) return xml;
      for (size_t i = 0; i < count; ++i) xml.append(rest);
      return xml + "</plist>";
    }
    case 2: {
      const unsigned fan_out = 1 + static_cast<unsigned char>(input[3]) % 3;
      std::string bytes = foundation::ChainedBinaryPropertyList(count, fan_out);
      // The overlay starts past the magic, so that the result stays a binary list.
      for (size_t i = 0; i < rest.size() && 8 + i < bytes.size(); ++i) bytes[8 + i] ^= rest[i];
      return bytes;
    }
    default:
      return std::string(input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = Build(std::string_view(reinterpret_cast<const char*>(data), size));
  std::optional<foundation::PlistValue> value = foundation::ParsePropertyList(bytes);
  if (value)
    (void)foundation::SerializeBinaryPropertyList(*value);
  return 0;
}
