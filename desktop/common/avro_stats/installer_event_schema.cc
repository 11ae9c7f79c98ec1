// Unscrambling, decompressing and parsing the carried schema, once per process.
#include "desktop/common/avro_stats/installer_event_schema.h"

#include <string>

#include "avro/schema_parser.h"
#include "desktop/common/avro_stats/embedded_schema.h"
#include "platform/base/gzip.h"
#include "platform/base/logging.h"

namespace {

// Far above the schema's real size; only a corrupt build could reach it.
constexpr size_t kMaxSchemaTextSize = 1 << 20;

avro::AvroSchemaRef DecodeEmbeddedSchema() {
  std::string compressed;
  compressed.reserve(kEmbeddedSchemaSize);
  for (size_t i = 0; i < kEmbeddedSchemaSize; ++i)
    compressed.push_back(static_cast<char>(kEmbeddedSchemaBytes[i] ^ kEmbeddedSchemaXorKey));
  std::string text;
  CHECK(base::GunzipString(compressed, kMaxSchemaTextSize, &text))
      << "The carried telemetry schema does not decompress";
  return avro::ParseSchemaFromJson(text, kInstallerEventSchemaId);
}

}  // namespace

avro::AvroSchemaRef GetInstallerEventSchema() {
  // Leaked on purpose: the slot lives for the whole process and is never cleared.
  static const avro::AvroSchemaRef* const schema =
      new avro::AvroSchemaRef(DecodeEmbeddedSchema());
  return *schema;
}
