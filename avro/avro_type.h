// The kinds of node in an Avro schema graph. The numeric values are part of the model (code
// that stores or compares kinds relies on them); no other value is a kind.
#ifndef AVRO_AVRO_TYPE_H_
#define AVRO_AVRO_TYPE_H_

#include <cstdint>

namespace avro {

enum class AvroType : int32_t {
  kNull = 1,
  kBoolean = 2,
  kString = 3,
  kInt = 4,
  kLong = 5,
  kFloat = 6,
  kDouble = 7,
  kEnum = 8,
  kUnion = 9,
  kRecord = 10,
  kArray = 11,
  kMap = 12,
  kBytes = 13,
};

}  // namespace avro

#endif  // AVRO_AVRO_TYPE_H_
