// Feeds arbitrary bytes to the property-list reader, and writes back what it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<foundation::PlistValue> value = foundation::ParsePropertyList(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (value)
    (void)foundation::SerializeBinaryPropertyList(*value);
  return 0;
}
