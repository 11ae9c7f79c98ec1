// One node of a generic Avro data tree, bound for life to one schema node and holding one datum
// of that node's kind. A value is complete from its creation: every record field exists, every
// union has branch 0 selected, numbers are zero and texts empty, so a tree encodes at any time.
// A value owns its children exclusively (only schema nodes are shared); pointers handed out to
// children stay valid until the parent discards that child (Reset, a switch of union branch, or
// the parent's destruction). A tree has no lock: one thread at a time.
//
// Setters and getters do not check the kind; a setter of another kind writes a field that the
// encoding never reads.
#ifndef AVRO_AVRO_VALUE_H_
#define AVRO_AVRO_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "avro/avro_schema.h"
#include "avro/avro_type.h"

namespace avro {

class AvroValue {
 public:
  AvroValue(const AvroValue&) = delete;
  AvroValue& operator=(const AvroValue&) = delete;
  ~AvroValue();

  // A new value in zero state for |schema|, which must be present.
  static std::unique_ptr<AvroValue> CreateValue(AvroSchemaRef schema);

  // Discards the content and rebuilds the zero state of the kind.
  void Reset();

  // A new reference to the value's schema.
  AvroSchemaRef GetSchema() const { return schema_; }
  // The schema's kind.
  AvroType GetType() const { return schema_->GetType(); }

  bool GetBool() const { return bool_value_; }
  double GetDouble() const { return double_value_; }
  float GetFloat() const { return float_value_; }
  int32_t GetInt() const { return int_value_; }
  int64_t GetLong() const { return long_value_; }
  // A copy of the string or bytes content.
  std::string GetString() const { return string_value_; }
  size_t GetEnumIndex() const { return enum_index_; }
  size_t GetArraySize() const { return array_items_.size(); }
  // The map keys in ascending unsigned-byte order.
  std::vector<std::string> GetMapKeys() const;
  // The array item or record field at |index|; null past the end and for other kinds.
  AvroValue* GetChild(size_t index);
  const AvroValue* GetChild(size_t index) const;
  // The map entry of key |name| or the record field named |name|; null when absent and for
  // other kinds. Never adds an entry.
  AvroValue* GetChildByName(std::string_view name);
  const AvroValue* GetChildByName(std::string_view name) const;
  // The selected union branch (null when the union has none); writes the branch index to
  // |index| when given.
  AvroValue* GetUnionBranch(size_t* index = nullptr);
  const AvroValue* GetUnionBranch(size_t* index = nullptr) const;

  void SetBool(bool value) { bool_value_ = value; }
  void SetDouble(double value) { double_value_ = value; }
  void SetFloat(float value) { float_value_ = value; }
  void SetInt(int32_t value) { int_value_ = value; }
  void SetLong(int64_t value) { long_value_ = value; }
  // Takes over |value|, leaving the caller's text empty.
  void SetString(std::string&& value);
  // Selects the symbol at |index|; false (and no change) when there is no such symbol.
  [[nodiscard]] bool SetEnumIndex(size_t index);
  // Selects the first symbol equal to |symbol|; no change when there is none.
  void SetEnumBySymbol(std::string_view symbol);
  // Selects branch |index| and returns its value: the current one when it is already
  // selected, else a fresh zero-state one. Null (and no change) past the last branch.
  AvroValue* SelectUnionBranch(size_t index);
  // Appends a zero-state item and returns it.
  AvroValue* AppendArrayItem();
  // The entry of |key|, added in zero state when absent.
  AvroValue* GetOrAddMapEntry(const std::string& key);
  // Walks the "."-separated |path| by GetChildByName, switching every union reached to
  // branch 1; null when a piece names nothing or a union there has fewer than two branches.
  AvroValue* GetByPath(std::string_view path);

 private:
  // The encoder reads texts and map entries in place; the public getters return copies.
  friend class ValueSerializerImpl;

  explicit AvroValue(AvroSchemaRef schema);

  const AvroSchemaRef schema_;
  bool bool_value_ = false;
  double double_value_ = 0.0;
  float float_value_ = 0.0f;
  int32_t int_value_ = 0;
  int64_t long_value_ = 0;
  std::string string_value_;
  std::vector<std::unique_ptr<AvroValue>> array_items_;
  // std::less<> on strings compares bytes as unsigned values, a prefix first.
  std::map<std::string, std::unique_ptr<AvroValue>, std::less<>> map_entries_;
  std::vector<std::unique_ptr<AvroValue>> record_fields_;
  size_t union_index_ = 0;
  std::unique_ptr<AvroValue> union_branch_;
  size_t enum_index_ = 0;
};

}  // namespace avro

#endif  // AVRO_AVRO_VALUE_H_
