// Feeds arbitrary bytes to the decoder. Whatever it accepts must encode again and decode back
// to the same bytes' value: a second decode of our own encoding never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "avro/schema_parser.h"
#include "avro/value_serializer_impl.h"
#include "platform/base/logging.h"

namespace {

// Every kind, with the zero-size items and nested blocks the hostile cases aim at.
constexpr char kSchema[] = R"({"type":"record","name":"F","fields":[
  {"name":"l","type":"long"},{"name":"i","type":"int"},{"name":"f","type":"float"},
  {"name":"d","type":"double"},{"name":"b","type":"boolean"},{"name":"s","type":"string"},
  {"name":"y","type":"bytes"},{"name":"e","type":{"type":"enum","name":"E","symbols":["A","B"]}},
  {"name":"u","type":["null","string",{"type":"record","name":"Z","fields":[]}]},
  {"name":"n","type":{"type":"array","items":"null"}},
  {"name":"a","type":{"type":"array","items":{"type":"array","items":"int"}}},
  {"name":"m","type":{"type":"map","values":["null",{"type":"map","values":"boolean"}]}}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const avro::AvroSchemaRef schema = avro::ParseSchemaFromJson(kSchema, std::nullopt);
  CHECK(schema);
  const avro::ValueSerializerImpl serializer;
  auto value = serializer.Deserialize(
      schema, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value)
    return 0;
  const std::string bytes = serializer.Serialize(*value);
  auto again = serializer.Deserialize(schema, bytes);
  CHECK(again);
  CHECK(serializer.Serialize(*again) == bytes);
  return 0;
}
