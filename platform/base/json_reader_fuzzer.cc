// Feeds arbitrary bytes to the JSON reader. Whatever it accepts must be writable, and the text
// written must read back to the same value: a writer/reader disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json_reader.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<base::Value> value =
      base::JSONReader::Read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value)
    return 0;
  std::string text;
  CHECK(base::JSONWriter::Write(*value, &text));
  std::optional<base::Value> again = base::JSONReader::Read(text);
  CHECK(again);
  CHECK(*again == *value);
  return 0;
}
