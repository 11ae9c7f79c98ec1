/*
 * Resolves a dotted path in an Avro record and stops the process with a fatal check when the
 * schema has no such field.
 */
#include "desktop/common/avro_stats/record_field.h"

#include "platform/base/logging.h"

avro::AvroValue* RequireField(avro::AvroValue* record, std::string_view path) {
  avro::AvroValue* field = record->GetByPath(path);
  CHECK(field) << "The telemetry schema has no field " << path;
  return field;
}
