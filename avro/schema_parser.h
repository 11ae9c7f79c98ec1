// Builds a schema graph from the JSON text of an Avro schema, in the subset the schema model
// holds: the primitive kinds, records, enums, arrays, maps and unions, each written out where
// it is used (a name never refers to a type defined elsewhere). Members the model has no place
// for (namespaces, defaults, aliases, docs, logical types...) are not read. Every failure gives
// an empty reference and leaves nothing behind.
#ifndef AVRO_SCHEMA_PARSER_H_
#define AVRO_SCHEMA_PARSER_H_

#include <string_view>

#include "avro/avro_schema.h"
#include "platform/base/values.h"

namespace avro {

// The schema of |json|, every node carrying |schema_id|; empty when it is not a schema.
AvroSchemaRef ParseSchemaFromJson(std::string_view json, AvroSchema::SchemaId schema_id);

// The schema that |node| stands for, every node carrying |schema_id|; empty on failure.
AvroSchemaRef ParseSchemaNode(AvroSchema::SchemaId schema_id, const base::Value& node);

}  // namespace avro

#endif  // AVRO_SCHEMA_PARSER_H_
