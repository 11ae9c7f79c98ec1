/*
 * Encodes value trees into the Avro binary form and decodes them back, using a short-lived working
 * instance per call. That instance's buffer_ collects output while writing, or holds the input
 * while reading. Writing walks the value by kind through WriteValue, and falls back to
 * WriteZeroValue for union branches that hold no value yet. Reading fills a fresh value built from
 * the schema through ReadValue, with ReadBlocks for arrays and maps. Every read checks the bytes
 * left before taking any, and one Deserialize call shares a single allowance of zero-size items.
 */
#include "avro/value_serializer_impl.h"

#include <bit>
#include <limits>
#include <optional>
#include <utility>

#include "avro/big_endian.h"
#include "platform/base/logging.h"

namespace avro {

namespace {

// The texts are looked for in the captured verbose log, each followed by a newline, to tell which
// check ended a read.
constexpr char kDeserializationFailed[] = "Deserialization failed.";
constexpr char kBufferLonger[] = "Buffer longer than expected.";
constexpr char kDeserializationOk[] = "Deserialization OK.";

// Room for a typical telemetry record, so that encoding one rarely grows the buffer.
constexpr size_t kInitialCapacity = 512;

// Whether a value of |schema| can be encoded in no bytes at all, so that a block count of
// such items is not bounded by the input's length.
bool EncodesInZeroBytes(const AvroSchema& schema) {
  // A record of no fields, or of null fields only, takes no bytes. Every other kind takes at least
  // one; even an empty string writes its length byte 00.
  switch (schema.GetType()) {
    case AvroType::kNull:
      return true;
    case AvroType::kRecord:
      for (size_t i = 0; i < schema.GetChildCount(); ++i) {
        if (!EncodesInZeroBytes(*schema.GetChildSchema(i)))
          return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

ValueSerializerImpl::ValueSerializerImpl() = default;

// Building a std::string from the view copies the input, so |bytes| need not outlive the call.
ValueSerializerImpl::ValueSerializerImpl(std::string_view bytes) : buffer_(bytes) {}

ValueSerializerImpl::~ValueSerializerImpl() = default;

std::string ValueSerializerImpl::Serialize(const AvroValue& value) const {
  // A local writer keeps this const method off the caller's instance, which is what lets one
  // instance serve several threads.
  ValueSerializerImpl writer;
  writer.buffer_.reserve(kInitialCapacity);
  writer.WriteValue(value);
  return std::move(writer.buffer_);
}

std::string ValueSerializerImpl::SerializeWithHeader(const AvroValue& value) const {
  ValueSerializerImpl writer;
  writer.buffer_.reserve(kInitialCapacity);
  // The leading zero byte comes first, then the identifier in four big-endian bytes: 1386 gives 00
  // 00 05 6A.
  writer.buffer_.push_back('\0');
  writer.buffer_ += EncodeUint32BigEndian(value.schema_->GetSchemaId());
  writer.WriteValue(value);
  return std::move(writer.buffer_);
}

std::unique_ptr<AvroValue> ValueSerializerImpl::Deserialize(AvroSchemaRef schema,
                                                            std::string_view bytes) const {
  ValueSerializerImpl reader(bytes);
  // The value starts in zero state from the schema and is filled in place; on failure the partly
  // filled tree is dropped.
  std::unique_ptr<AvroValue> value = AvroValue::CreateValue(std::move(schema));
  if (!reader.ReadValue(value.get())) {
    VLOG(5) << kDeserializationFailed;
    return nullptr;
  }
  // A value that reads correctly but leaves bytes behind is still refused, e.g. an int read from
  // 02 00.
  if (reader.Remaining() != 0) {
    VLOG(5) << kBufferLonger;
    return nullptr;
  }
  VLOG(5) << kDeserializationOk;
  return value;
}

void ValueSerializerImpl::WriteLong(int64_t n) {
  // Zig-zag keeps small magnitudes short: 0→0, -1→1, 1→2, -64→127. n >> 63 is all ones for
  // negative n and zero otherwise.
  uint64_t z = (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
  char bytes[10];
  size_t length = 0;
  // Seven bits per byte go out low bits first, with the top bit marking that more follow; 64
  // becomes 128 and writes 80 01. A 64-bit value needs at most ten bytes.
  while (z >= 0x80) {
    bytes[length++] = static_cast<char>((z & 0x7F) | 0x80);
    z >>= 7;
  }
  bytes[length++] = static_cast<char>(z);
  buffer_.append(bytes, length);
}

void ValueSerializerImpl::WriteLittleEndian(uint64_t bits, int size) {
  for (int i = 0; i < size; ++i)
    buffer_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void ValueSerializerImpl::WriteValue(const AvroValue& value) {
  switch (value.GetType()) {
    case AvroType::kNull:
      return;
    case AvroType::kBoolean:
      buffer_.push_back(value.GetBool() ? '\x01' : '\x00');
      return;
    case AvroType::kInt:
      // An int is widened and written like a long, so a 32-bit value takes one to five bytes.
      WriteLong(value.GetInt());
      return;
    case AvroType::kLong:
      WriteLong(value.GetLong());
      return;
    case AvroType::kFloat: {
      // The bits are written unchanged, so NaN payloads and -0.0 survive the round trip.
      WriteLittleEndian(std::bit_cast<uint32_t>(value.GetFloat()), 4);
      return;
    }
    case AvroType::kDouble: {
      WriteLittleEndian(std::bit_cast<uint64_t>(value.GetDouble()), 8);
      return;
    }
    case AvroType::kString:
    case AvroType::kBytes: {
      const std::string& text = value.string_value_;
      WriteLong(static_cast<int64_t>(text.size()));
      buffer_ += text;
      return;
    }
    case AvroType::kEnum:
      WriteLong(static_cast<int64_t>(value.GetEnumIndex()));
      return;
    case AvroType::kUnion: {
      const size_t index = value.union_index_;
      // A union without branches has no encoding at all: nothing is written for it, and
      // reading it back fails. A branch whose value was never asked for is in zero state.
      const AvroSchema* branch_schema = value.schema_->ChildNode(index);
      if (!branch_schema)
        return;
      // The index goes before the branch's encoding, e.g. branch 1 holding "x" writes 02, then 02
      // 78.
      WriteLong(static_cast<int64_t>(index));
      if (const AvroValue* branch = value.union_branch_.get()) {
        WriteValue(*branch);
      } else {
        // Writing the zero state of the branch's schema gives the bytes a made branch value would
        // give, without making one.
        WriteZeroValue(*branch_schema);
      }
      return;
    }
    case AvroType::kRecord:
      // A record value holds exactly one value per schema field, in field order.
      for (size_t i = 0; const AvroValue* field = value.GetChild(i); ++i)
        WriteValue(*field);
      return;
    case AvroType::kArray: {
      const size_t count = value.GetArraySize();
      // The whole array goes out as one block: its count, its items, then a zero count that ends
      // it.
      WriteLong(static_cast<int64_t>(count));
      // An empty array writes only the 00, which is both its count and its end.
      if (count == 0)
        return;
      for (size_t i = 0; i < count; ++i)
        WriteValue(*value.GetChild(i));
      buffer_.push_back('\0');
      return;
    }
    case AvroType::kMap: {
      // The entries are kept in ascending unsigned-byte order of their keys.
      const auto& entries = value.map_entries_;
      // Entries use the array's block layout, each written as key length, key bytes and value;
      // keys added as b then a come out a first.
      WriteLong(static_cast<int64_t>(entries.size()));
      if (entries.empty())
        return;
      for (const auto& [key, entry] : entries) {
        WriteLong(static_cast<int64_t>(key.size()));
        buffer_ += key;
        WriteValue(*entry);
      }
      buffer_.push_back('\0');
      return;
    }
  }
  LOG(FATAL) << "Value of unknown kind " << static_cast<int32_t>(value.GetType());
}

// Must stay byte for byte equal to WriteValue on a freshly created value of |schema|, since unions
// choose between the two.
void ValueSerializerImpl::WriteZeroValue(const AvroSchema& schema) {
  switch (schema.GetType()) {
    case AvroType::kNull:
      return;
    case AvroType::kFloat:
      // Zero float and double are all-zero bytes, four and eight of them.
      WriteLittleEndian(0, 4);
      return;
    case AvroType::kDouble:
      WriteLittleEndian(0, 8);
      return;
    case AvroType::kBoolean:
    case AvroType::kInt:
    case AvroType::kLong:
    case AvroType::kString:
    case AvroType::kBytes:
    case AvroType::kEnum:
    case AvroType::kArray:
    case AvroType::kMap:
      // false, 0, an empty text, the first symbol, no items: one zero byte each.
      buffer_.push_back('\0');
      return;
    case AvroType::kUnion:
      // The zero state of a union is its first branch: index 0 as 00, then that branch in zero
      // state. A union with no branches writes nothing, as in WriteValue.
      if (const AvroSchema* first = schema.ChildNode(0)) {
        buffer_.push_back('\0');
        WriteZeroValue(*first);
      }
      return;
    case AvroType::kRecord:
      // Fields go in schema order, the same order in which a record value's children are written.
      for (const AvroSchema::Field& field : schema.fields_)
        WriteZeroValue(*field.second);
      return;
  }
  LOG(FATAL) << "Schema of unknown kind " << static_cast<int32_t>(schema.GetType());
}

bool ValueSerializerImpl::ReadRawBytes(size_t n, std::string* out) {
  // Checked before assigning, so a failed read takes nothing and read_offset_ stays where it was.
  if (n > Remaining())
    return false;
  out->assign(buffer_, read_offset_, n);
  read_offset_ += n;
  return true;
}

bool ValueSerializerImpl::ReadLittleEndian(int size, uint64_t* bits) {
  // Checked up front, so a short input fails without consuming part of the number.
  if (Remaining() < static_cast<size_t>(size))
    return false;
  *bits = 0;
  for (int i = 0; i < size; ++i)
    *bits |= static_cast<uint64_t>(static_cast<uint8_t>(buffer_[read_offset_++])) << (8 * i);
  return true;
}

bool ValueSerializerImpl::ReadLong(int64_t* out) {
  uint64_t accumulator = 0;
  // Shifts 0 to 63 allow ten bytes. A tenth byte that still carries the continuation bit ends the
  // loop and fails, so ten 80 bytes followed by 00 are refused.
  for (int shift = 0; shift < 70; shift += 7) {
    if (Remaining() == 0)
      return false;
    const uint8_t byte = static_cast<uint8_t>(buffer_[read_offset_++]);
    accumulator |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      *out = static_cast<int64_t>((accumulator >> 1) ^ (0 - (accumulator & 1)));
      return true;
    }
  }
  return false;
}

bool ValueSerializerImpl::ReadString(std::string* out) {
  int64_t length = 0;
  if (!ReadLong(&length) || length < 0)
    return false;
  // A zero length clears |out| without touching the buffer, which also covers an empty string at
  // the very end of the input.
  if (length == 0) {
    out->clear();
    return true;
  }
  // ReadRawBytes compares the length against the bytes left, so an enormous length fails before
  // anything is copied.
  return ReadRawBytes(static_cast<uint64_t>(length), out);
}

bool ValueSerializerImpl::ReadValue(AvroValue* value) {
  switch (value->GetType()) {
    case AvroType::kNull:
      return true;
    case AvroType::kBoolean: {
      if (Remaining() == 0)
        return false;
      // The byte is only consumed once it is known to be 00 or 01.
      const char byte = buffer_[read_offset_];
      if (byte != '\x00' && byte != '\x01')
        return false;
      ++read_offset_;
      value->SetBool(byte == '\x01');
      return true;
    }
    case AvroType::kInt: {
      int64_t n = 0;
      // Up to ten bytes are accepted, but the decoded number must fit 32 bits; 80 80 80 80 10
      // decodes to 2^31 and fails.
      if (!ReadLong(&n) || n < std::numeric_limits<int32_t>::min() ||
          n > std::numeric_limits<int32_t>::max()) {
        return false;
      }
      value->SetInt(static_cast<int32_t>(n));
      return true;
    }
    case AvroType::kLong: {
      int64_t n = 0;
      if (!ReadLong(&n))
        return false;
      value->SetLong(n);
      return true;
    }
    case AvroType::kFloat: {
      uint64_t bits = 0;
      if (!ReadLittleEndian(4, &bits))
        return false;
      value->SetFloat(std::bit_cast<float>(static_cast<uint32_t>(bits)));
      return true;
    }
    case AvroType::kDouble: {
      uint64_t bits = 0;
      if (!ReadLittleEndian(8, &bits))
        return false;
      value->SetDouble(std::bit_cast<double>(bits));
      return true;
    }
    case AvroType::kString:
    case AvroType::kBytes: {
      std::string text;
      if (!ReadString(&text))
        return false;
      value->SetString(std::move(text));
      return true;
    }
    case AvroType::kEnum: {
      int64_t index = 0;
      // Bounds the index before narrowing it. SetEnumIndex then decides whether the index names a
      // symbol, and its result is the result of the read.
      if (!ReadLong(&index) || index < 0 || index > std::numeric_limits<int32_t>::max())
        return false;
      return value->SetEnumIndex(static_cast<size_t>(index));
    }
    case AvroType::kUnion: {
      int64_t index = 0;
      if (!ReadLong(&index) || index < 0)
        return false;
      // The chosen branch is read in place; a null branch, as for index 2 of a two-branch union,
      // fails the read.
      AvroValue* branch = value->SelectUnionBranch(static_cast<uint64_t>(index));
      return branch && ReadValue(branch);
    }
    case AvroType::kRecord:
      // Fields are read in child order until GetChild runs out, matching the order WriteValue
      // writes them in.
      for (size_t i = 0; AvroValue* field = value->GetChild(i); ++i) {
        if (!ReadValue(field))
          return false;
      }
      return true;
    case AvroType::kArray:
      return ReadBlocks(value, /*is_map=*/false);
    case AvroType::kMap:
      return ReadBlocks(value, /*is_map=*/true);
  }
  LOG(FATAL) << "Value of unknown kind " << static_cast<int32_t>(value->GetType());
  return false;
}

// Reads blocks until a zero count, appending to |value|. Before any item is made, each block's
// count is bounded by the bytes left or by zero_size_items_left_.
bool ValueSerializerImpl::ReadBlocks(AvroValue* value, bool is_map) {
  // Map entries always start with a key length; array items may take no bytes at all.
  const bool zero_size_items =
      !is_map && EncodesInZeroBytes(*value->GetSchema()->GetElementSchema());
  while (true) {
    int64_t count = 0;
    if (!ReadLong(&count))
      return false;
    if (count == 0)
      return true;
    // A negative count announces a block whose size in bytes follows, so that a reader may
    // skip it; the items must then take exactly that many bytes.
    std::optional<size_t> block_end;
    if (count < 0) {
      // The most negative count cannot be negated in 64 bits, so it is refused outright.
      if (count == std::numeric_limits<int64_t>::min())
        return false;
      count = -count;
      int64_t block_size = 0;
      // The byte size must be non-negative and fit in what is left; 03 14 claims ten bytes when
      // three remain.
      if (!ReadLong(&block_size) || block_size < 0 ||
          static_cast<uint64_t>(block_size) > Remaining()) {
        return false;
      }
      // Remembered so the items can be checked to end exactly there.
      block_end = read_offset_ + static_cast<size_t>(block_size);
    }
    if (zero_size_items) {
      // Zero-byte items draw on one allowance for the whole Deserialize call. Two blocks of 32768
      // nulls use it up, and a third such block fails.
      if (count > zero_size_items_left_)
        return false;
      zero_size_items_left_ -= count;
    } else if (static_cast<uint64_t>(count) > Remaining()) {
      return false;
    }
    for (int64_t i = 0; i < count; ++i) {
      AvroValue* item;
      if (is_map) {
        std::string key;
        if (!ReadString(&key))
          return false;
        // A repeated key returns the existing entry, and the later value is read into it.
        item = value->GetOrAddMapEntry(key);
      } else {
        item = value->AppendArrayItem();
      }
      if (!ReadValue(item))
        return false;
    }
    // The items must end exactly at the announced size: 03 02 02 04 announces one byte for two
    // one-byte items and fails.
    if (block_end && read_offset_ != *block_end)
      return false;
  }
}

}  // namespace avro
