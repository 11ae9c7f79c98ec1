// Turns value trees into the Avro binary encoding and back. Implementations keep no state from
// one call to the next, so one instance may serve several threads as long as the trees and
// schemas it is given do not change during a call.
#ifndef AVRO_VALUE_SERIALIZER_H_
#define AVRO_VALUE_SERIALIZER_H_

#include <memory>
#include <string>
#include <string_view>

#include "avro/avro_schema.h"
#include "avro/avro_value.h"

namespace avro {

class ValueSerializer {
 public:
  virtual ~ValueSerializer() = default;

  // The encoding of |value| by its kind, with nothing before or after it.
  virtual std::string Serialize(const AvroValue& value) const = 0;
  // A zero byte, the schema identifier of |value|'s schema as four big-endian bytes, then
  // Serialize(value). The schema must carry an identifier.
  virtual std::string SerializeWithHeader(const AvroValue& value) const = 0;
  // A new value of |schema| read from |bytes| (one bare encoded value, no header), or null
  // when |bytes| are not exactly one valid encoding of it.
  virtual std::unique_ptr<AvroValue> Deserialize(AvroSchemaRef schema,
                                                 std::string_view bytes) const = 0;
};

}  // namespace avro

#endif  // AVRO_VALUE_SERIALIZER_H_
