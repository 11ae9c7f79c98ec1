// The process-wide schema of the installer_event records, read from the copy the program
// carries inside itself on first use and kept for the rest of the process.
#ifndef DESKTOP_COMMON_AVRO_STATS_INSTALLER_EVENT_SCHEMA_H_
#define DESKTOP_COMMON_AVRO_STATS_INSTALLER_EVENT_SCHEMA_H_

#include "avro/avro_schema.h"

// The identifier the telemetry server knows the schema under; written into every record.
inline constexpr int32_t kInstallerEventSchemaId = 1386;

// A new reference to the schema, or an empty one when the carried text is no schema. Safe on
// any thread; the first call decodes, and a carried copy that does not decompress is fatal.
avro::AvroSchemaRef GetInstallerEventSchema();

#endif  // DESKTOP_COMMON_AVRO_STATS_INSTALLER_EVENT_SCHEMA_H_
