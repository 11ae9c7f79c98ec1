#include "desktop/common/avro_stats/detail_field.h"

#include "desktop/common/avro_stats/record_field.h"

void WriteDetail(avro::AvroValue* event_record, const DetailField<std::string>& field) {
  RequireField(event_record, field.path)->SetString(std::string(field.value));
}

void WriteDetail(avro::AvroValue* event_record, const DetailField<bool>& field) {
  RequireField(event_record, field.path)->SetBool(field.value);
}

void WriteDetail(avro::AvroValue* event_record, const DetailField<int32_t>& field) {
  RequireField(event_record, field.path)->SetInt(field.value);
}
