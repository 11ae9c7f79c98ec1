// Feeds arbitrary bytes to the strings-file reader: whatever it accepts must come out as UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/foundation/strings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<foundation::StringsTable> table = foundation::ParseStringsFile(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (table) {
    for (const auto& [key, value] : *table)
      CHECK(base::IsStringUTF8(key) && base::IsStringUTF8(value));
  }
  return 0;
}
