// Helpers shared by the library's tests: a compact text form of a schema graph, a deep
// comparison of value trees, and hexadecimal byte texts.
#ifndef AVRO_TEST_SUPPORT_H_
#define AVRO_TEST_SUPPORT_H_

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "avro/avro_schema.h"
#include "avro/avro_type.h"
#include "avro/avro_value.h"

namespace avro {

// "int", "array<...>", "map<...>", "union[a,b]", "enum Name{A,B}", "record Name{f:int}";
// "<empty>" stands for an empty child reference.
inline std::string DescribeSchema(const AvroSchema* schema) {
  // A null pointer prints as "<empty>", so a missing child shows up in the text instead of
  // crashing the walk.
  if (!schema)
    return "<empty>";
  switch (schema->GetType()) {
    case AvroType::kNull:
      return "null";
    case AvroType::kBoolean:
      return "boolean";
    case AvroType::kString:
      return "string";
    case AvroType::kInt:
      return "int";
    case AvroType::kLong:
      return "long";
    case AvroType::kFloat:
      return "float";
    case AvroType::kDouble:
      return "double";
    case AvroType::kBytes:
      return "bytes";
    case AvroType::kArray:
      // For arrays and maps the element schema is kept apart from the children.
      return "array<" + DescribeSchema(schema->GetElementSchema().get()) + ">";
    case AvroType::kMap:
      return "map<" + DescribeSchema(schema->GetElementSchema().get()) + ">";
    case AvroType::kUnion: {
      std::string text = "union[";
      for (size_t i = 0; i < schema->GetChildCount(); ++i)
        text += (i ? "," : "") + DescribeSchema(schema->GetChildSchema(i).get());
      return text + "]";
    }
    case AvroType::kEnum: {
      // Only the symbols are listed; neither enums nor records print their name, so two records
      // with different names describe alike.
      std::string text = "enum{";
      const auto symbols = schema->GetEnumSymbols();
      for (size_t i = 0; i < symbols.size(); ++i)
        text += (i ? "," : "") + symbols[i];
      return text + "}";
    }
    case AvroType::kRecord: {
      std::string text = "record{";
      const auto names = schema->GetFieldNames();
      for (size_t i = 0; i < names.size(); ++i)
        text += (i ? "," : "") + names[i] + ":" + DescribeSchema(schema->GetChildSchema(i).get());
      return text + "}";
    }
  }
  // Reached only for a kind value outside the listed ones.
  return "?";
}

// Same kind and same content, floating-point numbers compared bit for bit.
inline bool ValuesEqual(const AvroValue& a, const AvroValue& b) {
  // Values of different kinds are unequal before any content is read.
  if (a.GetType() != b.GetType())
    return false;
  switch (a.GetType()) {
    case AvroType::kNull:
      return true;
    case AvroType::kBoolean:
      return a.GetBool() == b.GetBool();
    case AvroType::kInt:
      return a.GetInt() == b.GetInt();
    case AvroType::kLong:
      return a.GetLong() == b.GetLong();
    case AvroType::kFloat:
      // Comparing bits makes a NaN equal to an identical NaN and tells 0.0 from -0.0, which ==
      // would not.
      return std::bit_cast<uint32_t>(a.GetFloat()) == std::bit_cast<uint32_t>(b.GetFloat());
    case AvroType::kDouble:
      return std::bit_cast<uint64_t>(a.GetDouble()) == std::bit_cast<uint64_t>(b.GetDouble());
    case AvroType::kString:
    case AvroType::kBytes:
      // Strings and bytes both keep their content as one text.
      return a.GetString() == b.GetString();
    case AvroType::kEnum:
      return a.GetEnumIndex() == b.GetEnumIndex();
    case AvroType::kUnion: {
      size_t index_a = 0, index_b = 0;
      const AvroValue* branch_a = a.GetUnionBranch(&index_a);
      const AvroValue* branch_b = b.GetUnionBranch(&index_b);
      // The branch indexes must match, and either both branch values must exist or neither.
      if (index_a != index_b || !branch_a != !branch_b)
        return false;
      // Two absent branches at the same index count as equal.
      return !branch_a || ValuesEqual(*branch_a, *branch_b);
    }
    case AvroType::kRecord:
    case AvroType::kArray: {
      size_t i = 0;
      // Walks both child lists together until either runs out; both must then end at the same i,
      // so 2 children against 3 are unequal.
      for (; a.GetChild(i) && b.GetChild(i); ++i) {
        if (!ValuesEqual(*a.GetChild(i), *b.GetChild(i)))
          return false;
      }
      return !a.GetChild(i) && !b.GetChild(i);
    }
    case AvroType::kMap: {
      const auto keys = a.GetMapKeys();
      // Key lists are compared as sequences, so the keys must also come in the same order.
      if (keys != b.GetMapKeys())
        return false;
      for (const std::string& key : keys) {
        if (!ValuesEqual(*a.GetChildByName(key), *b.GetChildByName(key)))
          return false;
      }
      return true;
    }
  }
  return false;
}

// Upper-case hex bytes separated by spaces: "06 61 62 63".
inline std::string ToHex(std::string_view bytes) {
  // Each byte gives two digits, high nibble first: 0x6A gives "6A".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty())
      text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 0xF];
  }
  return text;
}

// The bytes of a hex text; spaces are ignored.
inline std::string FromHex(std::string_view text) {
  std::string bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ')
      continue;
    // Lower-case digits are taken as well as upper-case ones.
    const int digit = (c >= '0' && c <= '9') ? c - '0'
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : c - 'a' + 10;
    // Digits pair up across spaces, so "0 6" gives the byte 0x06; a lone last digit adds no byte.
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

}  // namespace avro

#endif  // AVRO_TEST_SUPPORT_H_
