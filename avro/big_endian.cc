/*
 * Shifts the value's unsigned bits right by 24, 16, 8 and 0, writing four bytes with the high byte
 * first.
 */
#include "avro/big_endian.h"

namespace avro {

std::string EncodeUint32BigEndian(int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

}  // namespace avro
