// Looking up a field that the installer_event schema is built to hold.
#ifndef DESKTOP_COMMON_AVRO_STATS_RECORD_FIELD_H_
#define DESKTOP_COMMON_AVRO_STATS_RECORD_FIELD_H_

#include <string_view>

#include "avro/avro_value.h"

// The field at the dotted |path| from |record| (unions on the way switched to branch 1). A
// miss means the carried schema and the code disagree, which no input can cause: fatal.
avro::AvroValue* RequireField(avro::AvroValue* record, std::string_view path);

#endif  // DESKTOP_COMMON_AVRO_STATS_RECORD_FIELD_H_
