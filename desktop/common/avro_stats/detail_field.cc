#include "desktop/common/avro_stats/detail_field.h"

#include "desktop/common/avro_stats/record_field.h"
#include "platform/base/utf8_repair.h"

void WriteText(avro::AvroValue* field, std::string_view text) {
  // A string field holds UTF-8 for every reader; a text from outside may not be.
  field->SetString(base::RepairUTF8(text));
}

void WriteDetail(avro::AvroValue* event_record, const DetailField<std::string>& field) {
  WriteText(RequireField(event_record, field.path), field.value);
}

void WriteDetail(avro::AvroValue* event_record, const DetailField<bool>& field) {
  RequireField(event_record, field.path)->SetBool(field.value);
}

void WriteDetail(avro::AvroValue* event_record, const DetailField<int32_t>& field) {
  RequireField(event_record, field.path)->SetInt(field.value);
}
