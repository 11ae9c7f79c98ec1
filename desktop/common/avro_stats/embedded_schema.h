// The installer_event schema text as the build stores it inside the program: gzip data with
// every byte combined with kEmbeddedSchemaXorKey by exclusive or. Generated from
// installer_event.avsc by the embed_schema tool.
#ifndef DESKTOP_COMMON_AVRO_STATS_EMBEDDED_SCHEMA_H_
#define DESKTOP_COMMON_AVRO_STATS_EMBEDDED_SCHEMA_H_

#include <cstddef>

extern const unsigned char kEmbeddedSchemaXorKey;
extern const unsigned char kEmbeddedSchemaBytes[];
extern const size_t kEmbeddedSchemaSize;

#endif  // DESKTOP_COMMON_AVRO_STATS_EMBEDDED_SCHEMA_H_
