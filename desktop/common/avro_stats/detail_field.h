// One value of a telemetry event together with the dotted path, relative to the event record,
// of the schema field it goes to, and how each kind of value is written there.
#ifndef DESKTOP_COMMON_AVRO_STATS_DETAIL_FIELD_H_
#define DESKTOP_COMMON_AVRO_STATS_DETAIL_FIELD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "avro/avro_value.h"

template <typename T>
struct DetailField {
  std::string path;
  T value;
};

// Writes |text| into the string value |field|, ill-formed UTF-8 replaced.
void WriteText(avro::AvroValue* field, std::string_view text);

// Write a copy of |field|'s value to its path in |event_record|, by the schema kind the value
// kind stands for: string, boolean or int.
void WriteDetail(avro::AvroValue* event_record, const DetailField<std::string>& field);
void WriteDetail(avro::AvroValue* event_record, const DetailField<bool>& field);
void WriteDetail(avro::AvroValue* event_record, const DetailField<int32_t>& field);

#endif  // DESKTOP_COMMON_AVRO_STATS_DETAIL_FIELD_H_
