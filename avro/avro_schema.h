// One node of an Avro schema graph: a kind, an optional schema identifier, and what the kind
// needs (item or value schema, union branches, record fields, enum symbols, a name). Nodes are
// made only by the factories below, are complete and immutable once a factory returns, and are
// shared by an atomic reference count, so one graph may be read and its references taken and
// dropped on several threads at once. Children are shared, never copied, and a node refers only
// to older nodes, so a graph is acyclic and goes away with its last outside reference.
//
// The model has no fixed kind, no logical types, defaults, aliases or named references.
#ifndef AVRO_AVRO_SCHEMA_H_
#define AVRO_AVRO_SCHEMA_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "avro/avro_type.h"
#include "avro/ref_ptr.h"

namespace avro {

class AvroSchema;
using AvroSchemaRef = RefPtr<AvroSchema>;

class AvroSchema {
 public:
  using SchemaId = std::optional<int32_t>;
  using Field = std::pair<std::string, AvroSchemaRef>;

  AvroSchema(const AvroSchema&) = delete;
  AvroSchema& operator=(const AvroSchema&) = delete;

  // Factories: each returns a new node holding one reference, owned by the result.
  static AvroSchemaRef CreateNullSchema(SchemaId schema_id);
  static AvroSchemaRef CreateBooleanSchema(SchemaId schema_id);
  static AvroSchemaRef CreateStringSchema(SchemaId schema_id);
  static AvroSchemaRef CreateIntSchema(SchemaId schema_id);
  static AvroSchemaRef CreateLongSchema(SchemaId schema_id);
  static AvroSchemaRef CreateFloatSchema(SchemaId schema_id);
  static AvroSchemaRef CreateDoubleSchema(SchemaId schema_id);
  static AvroSchemaRef CreateBytesSchema(SchemaId schema_id);
  // An enum whose symbols are |symbols| with repeats dropped (the first occurrence stays).
  static AvroSchemaRef CreateEnumSchema(SchemaId schema_id, const std::string& name_space,
                                        const std::string& name,
                                        const std::vector<std::string>& symbols);
  // A union of |branches| in their order; empty when two branches share a kind other than
  // enum and record, or when a branch is empty.
  static AvroSchemaRef CreateUnionSchema(SchemaId schema_id,
                                         const std::vector<AvroSchemaRef>& branches);
  // A record of |fields| with repeated names dropped (the first field of a name stays).
  static AvroSchemaRef CreateRecordSchema(SchemaId schema_id, const std::string& name_space,
                                          const std::string& name,
                                          const std::vector<Field>& fields);
  static AvroSchemaRef CreateArraySchema(SchemaId schema_id, const AvroSchemaRef& items);
  static AvroSchemaRef CreateMapSchema(SchemaId schema_id, const AvroSchemaRef& values);

  // Reference counting, used through AvroSchemaRef. A count already at its limit is fatal.
  void AddRef() const;
  void Release() const;

  // The node's kind.
  AvroType GetType() const { return type_; }
  // The schema identifier; fatal when the node was made without one.
  int32_t GetSchemaId() const;
  // Symbols (enum), branches (union) or fields (record); fatal for other kinds.
  size_t GetChildCount() const;
  // A copy of the field names in order; empty for kinds other than record.
  std::vector<std::string> GetFieldNames() const;
  // A copy of the symbols in order; empty for kinds other than enum.
  std::vector<std::string> GetEnumSymbols() const;
  // The items (array) or values (map) schema, empty when none was given; fatal otherwise.
  AvroSchemaRef GetElementSchema() const;
  // The field (record) or branch (union) schema at |index|, empty past the end; fatal
  // for other kinds.
  AvroSchemaRef GetChildSchema(size_t index) const;

 private:
  // Values look fields and symbols up by name on every path step, and values and the encoder
  // walk child nodes on every record: the public copies would cost an allocation or a counted
  // reference each time.
  friend class AvroValue;
  friend class ValueSerializerImpl;

  AvroSchema(AvroType type, SchemaId schema_id);
  ~AvroSchema();

  // GetElementSchema and GetChildSchema without taking a reference: the node stays alive as
  // long as this one does.
  const AvroSchema* ElementNode() const;
  const AvroSchema* ChildNode(size_t index) const;

  // Appends |symbol| unless an equal one is there; true when appended.
  bool AddEnumSymbol(std::string symbol);
  // Appends the field unless one of |field_name| is there; true when appended.
  bool AddRecordField(const std::string& field_name, const AvroSchemaRef& field_schema);

  mutable std::atomic<int32_t> ref_count_{1};
  const AvroType type_;
  const SchemaId schema_id_;
  AvroSchemaRef items_;
  AvroSchemaRef values_;
  std::vector<AvroSchemaRef> branches_;
  std::vector<Field> fields_;
  std::vector<std::string> symbols_;
  std::string namespace_;
  std::string name_;
};

}  // namespace avro

#endif  // AVRO_AVRO_SCHEMA_H_
