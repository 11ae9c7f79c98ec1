// Fixed-width byte forms of integers for the headers the encoding puts before a record.
#ifndef AVRO_BIG_ENDIAN_H_
#define AVRO_BIG_ENDIAN_H_

#include <cstdint>
#include <string>

namespace avro {

// The four bytes of |value| (two's complement), most significant first.
std::string EncodeUint32BigEndian(int32_t value);

}  // namespace avro

#endif  // AVRO_BIG_ENDIAN_H_
