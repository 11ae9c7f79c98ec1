// The Avro binary encoding of value trees: numbers as zig-zag varints, one block per array or
// map (map keys in ascending order), and the header form of a zero byte and the big-endian
// schema identifier before a record.
//
// Reading takes every form the standard allows, blocks with a negative count and their byte
// size included, and is stricter where it may be: a block's items must take exactly its byte
// size, an int may take up to ten bytes only when its value fits 32 bits, a boolean byte other
// than 0 and 1 is refused, and bytes left after the value fail the read.
// So that hostile input can neither loop nor allocate without end, a block count larger than
// the bytes left is refused when each item needs at least one byte, and items that take no
// bytes at all (null, records of such) are capped per call.
//
// Each call works on a fresh working instance; the instance a caller holds keeps nothing.
#ifndef AVRO_VALUE_SERIALIZER_IMPL_H_
#define AVRO_VALUE_SERIALIZER_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "avro/avro_schema.h"
#include "avro/avro_value.h"
#include "avro/value_serializer.h"

namespace avro {

class ValueSerializerImpl : public ValueSerializer {
 public:
  // Items that encode in zero bytes allowed in one Deserialize call, over all arrays.
  static constexpr int64_t kMaxZeroSizeItems = 65536;

  ValueSerializerImpl();
  ValueSerializerImpl(const ValueSerializerImpl&) = delete;
  ValueSerializerImpl& operator=(const ValueSerializerImpl&) = delete;
  ~ValueSerializerImpl() override;

  // ValueSerializer:
  std::string Serialize(const AvroValue& value) const override;
  std::string SerializeWithHeader(const AvroValue& value) const override;
  std::unique_ptr<AvroValue> Deserialize(AvroSchemaRef schema,
                                         std::string_view bytes) const override;

 private:
  // A working instance for reading |bytes|.
  explicit ValueSerializerImpl(std::string_view bytes);

  // Appends the zig-zag varint of |n|.
  void WriteLong(int64_t n);
  // Appends the |size| low bytes of |bits|, least significant first.
  void WriteLittleEndian(uint64_t bits, int size);
  // Appends the encoding of |value|, recursively.
  void WriteValue(const AvroValue& value);
  // Appends the encoding of a zero-state value of |schema|, without building one.
  void WriteZeroValue(const AvroSchema& schema);

  // Bytes not yet read.
  size_t Remaining() const { return buffer_.size() - read_offset_; }
  // Takes exactly |n| bytes into |out|; false (and nothing taken) when fewer are left.
  [[nodiscard]] bool ReadRawBytes(size_t n, std::string* out);
  // Reads |size| bytes, least significant first.
  [[nodiscard]] bool ReadLittleEndian(int size, uint64_t* bits);
  // Reads one zig-zag varint of at most ten bytes.
  [[nodiscard]] bool ReadLong(int64_t* out);
  // Reads a length and that many bytes.
  [[nodiscard]] bool ReadString(std::string* out);
  // Fills |value|, in zero state, from the unread bytes, recursively.
  [[nodiscard]] bool ReadValue(AvroValue* value);
  // Reads the blocks of an array or map value.
  [[nodiscard]] bool ReadBlocks(AvroValue* value, bool is_map);

  // Written bytes while encoding; the input while decoding, read from |read_offset_| on.
  std::string buffer_;
  size_t read_offset_ = 0;
  int64_t zero_size_items_left_ = kMaxZeroSizeItems;
};

}  // namespace avro

#endif  // AVRO_VALUE_SERIALIZER_IMPL_H_
