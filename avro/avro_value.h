// One node of a generic Avro data tree, bound for life to one schema node and holding one datum
// of that node's kind. A value is complete from its creation: every record field exists, every
// union has branch 0 selected, numbers are zero and texts empty, so a tree encodes at any time.
// A value owns its children exclusively (only schema nodes are shared); pointers handed out to
// children stay valid until the parent discards that child (Reset, a switch of union branch, or
// the parent's destruction). A tree has no lock: one thread at a time.
//
// A tree is built for speed, since a telemetry send builds one per attempt: the root alone holds
// a counted reference to the schema (every node's schema belongs to that graph), the nodes live
// in an arena of the root's, which reuses the place of a discarded one, and a union makes the
// value of its selected branch only when that value is first asked for, so the branch 0 that a
// send replaces by branch 1 is never built.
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
  AvroSchemaRef GetSchema() const { return AvroSchemaRef::Retain(schema_); }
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
  // |index| when given. The first call may make the branch's zero-state value.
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
  // The encoder reads texts, map entries and a union's state in place (the public getters
  // return copies, or make a branch value that the encoder needs not).
  friend class ValueSerializerImpl;

  class Arena;
  // Destroys a child and gives its place back to the tree's arena.
  struct ChildDeleter {
    void operator()(AvroValue* child) const;
  };
  using Child = std::unique_ptr<AvroValue, ChildDeleter>;

  AvroValue(AvroSchema* schema, Arena* arena);

  // What a value adds to its fresh members for the zero state of its kind: record fields.
  void BuildZeroState();
  // A new zero-state value of |schema| in this tree; |schema| must be present.
  Child MakeChild(const AvroSchema* schema) const;
  // The value of the selected branch, made in zero state when it is not there yet; null for a
  // union without branches.
  AvroValue* SelectedBranch() const;

  // Held by the root only, and destroyed after every node: the tree's one schema reference
  // and the arena its other nodes live in.
  AvroSchemaRef root_schema_;
  std::unique_ptr<Arena> root_arena_;

  AvroSchema* const schema_;
  Arena* const arena_;
  bool bool_value_ = false;
  double double_value_ = 0.0;
  float float_value_ = 0.0f;
  int32_t int_value_ = 0;
  int64_t long_value_ = 0;
  std::string string_value_;
  std::vector<Child> array_items_;
  // std::less<> on strings compares bytes as unsigned values, a prefix first.
  std::map<std::string, Child, std::less<>> map_entries_;
  std::vector<Child> record_fields_;
  size_t union_index_ = 0;
  // Null until the selected branch's value is first needed (or when there are no branches).
  mutable Child union_branch_;
  size_t enum_index_ = 0;
};

}  // namespace avro

#endif  // AVRO_AVRO_VALUE_H_
