/*
 * Builds and reads Avro schema nodes. Each factory makes a node with a starting count of one,
 * fills in the parts its kind needs and returns it. Enum symbols and record fields go through
 * AddEnumSymbol and AddRecordField, which drop repeats. Union branches are checked against each
 * other before they are kept. Readers switch on the node's kind and end the process for kinds they
 * do not serve. The private ChildNode and ElementNode return bare pointers, and the public getters
 * wrap those pointers in references.
 */
#include "avro/avro_schema.h"

#include <algorithm>
#include <limits>

#include "platform/base/logging.h"

namespace avro {

namespace {

// Kinds that a union may hold more than once: they are told apart by name.
bool IsNamedType(AvroType type) {
  // Only the branch already taken is checked, so any number of records or enums pass, even ones
  // with the same name.
  return type == AvroType::kEnum || type == AvroType::kRecord;
}

}  // namespace

AvroSchema::AvroSchema(AvroType type, SchemaId schema_id) : type_(type), schema_id_(schema_id) {}

AvroSchema::~AvroSchema() = default;

AvroSchemaRef AvroSchema::CreateNullSchema(SchemaId schema_id) {
  // The node's count starts at 1, and the returned reference owns that one.
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kNull, schema_id));
}

AvroSchemaRef AvroSchema::CreateBooleanSchema(SchemaId schema_id) {
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kBoolean, schema_id));
}

AvroSchemaRef AvroSchema::CreateStringSchema(SchemaId schema_id) {
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kString, schema_id));
}

AvroSchemaRef AvroSchema::CreateIntSchema(SchemaId schema_id) {
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kInt, schema_id));
}

AvroSchemaRef AvroSchema::CreateLongSchema(SchemaId schema_id) {
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kLong, schema_id));
}

AvroSchemaRef AvroSchema::CreateFloatSchema(SchemaId schema_id) {
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kFloat, schema_id));
}

AvroSchemaRef AvroSchema::CreateDoubleSchema(SchemaId schema_id) {
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kDouble, schema_id));
}

AvroSchemaRef AvroSchema::CreateBytesSchema(SchemaId schema_id) {
  return AvroSchemaRef::Adopt(new AvroSchema(AvroType::kBytes, schema_id));
}

AvroSchemaRef AvroSchema::CreateEnumSchema(SchemaId schema_id, const std::string& name_space,
                                           const std::string& name,
                                           const std::vector<std::string>& symbols) {
  AvroSchemaRef node = AvroSchemaRef::Adopt(new AvroSchema(AvroType::kEnum, schema_id));
  node->namespace_ = name_space;
  node->name_ = name;
  for (const std::string& symbol : symbols)
    (void)node->AddEnumSymbol(symbol);
  return node;
}

AvroSchemaRef AvroSchema::CreateUnionSchema(SchemaId schema_id,
                                            const std::vector<AvroSchemaRef>& branches) {
  AvroSchemaRef node = AvroSchemaRef::Adopt(new AvroSchema(AvroType::kUnion, schema_id));
  node->branches_.reserve(branches.size());
  for (const AvroSchemaRef& branch : branches) {
    // A missing branch would make every later kind comparison read through nothing.
    if (!branch)
      return nullptr;
    const AvroType type = branch->GetType();
    // Each branch is compared with every earlier one. For {null,string,null}, the third branch
    // meets the first and the whole union is refused. Two arrays are refused even when their items
    // differ, because only the kind is compared.
    for (const AvroSchemaRef& taken : node->branches_) {
      if (!IsNamedType(taken->GetType()) && taken->GetType() == type)
        return nullptr;
    }
    // The branch is shared with the caller, not copied.
    node->branches_.push_back(branch);
  }
  return node;
}

AvroSchemaRef AvroSchema::CreateRecordSchema(SchemaId schema_id, const std::string& name_space,
                                             const std::string& name,
                                             const std::vector<Field>& fields) {
  AvroSchemaRef node = AvroSchemaRef::Adopt(new AvroSchema(AvroType::kRecord, schema_id));
  node->namespace_ = name_space;
  node->name_ = name;
  for (const Field& field : fields)
    (void)node->AddRecordField(field.first, field.second);
  return node;
}

AvroSchemaRef AvroSchema::CreateArraySchema(SchemaId schema_id, const AvroSchemaRef& items) {
  AvroSchemaRef node = AvroSchemaRef::Adopt(new AvroSchema(AvroType::kArray, schema_id));
  // A null items reference is kept as given; GetElementSchema then returns an empty reference.
  node->items_ = items;
  return node;
}

AvroSchemaRef AvroSchema::CreateMapSchema(SchemaId schema_id, const AvroSchemaRef& values) {
  AvroSchemaRef node = AvroSchemaRef::Adopt(new AvroSchema(AvroType::kMap, schema_id));
  node->values_ = values;
  return node;
}

void AvroSchema::AddRef() const {
  // A count that wrapped would free a node still in use; the process ends first.
  const int32_t old_count = ref_count_.fetch_add(1, std::memory_order_relaxed);
  // One more increment from the maximum would overflow the signed count.
  CHECK_NE(old_count, std::numeric_limits<int32_t>::max());
}

void AvroSchema::Release() const {
  // fetch_sub returns the old value, so 1 means this was the last reference. acq_rel makes every
  // other holder's writes visible before the delete.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

int32_t AvroSchema::GetSchemaId() const {
  // Reading the identifier of a node made with nullopt is fatal instead of returning an invented
  // value.
  CHECK(schema_id_.has_value());
  return *schema_id_;
}

size_t AvroSchema::GetChildCount() const {
  switch (type_) {
    case AvroType::kEnum:
      return symbols_.size();
    case AvroType::kUnion:
      return branches_.size();
    case AvroType::kRecord:
      return fields_.size();
    default:
      LOG(FATAL) << "GetChildCount on a schema of kind " << static_cast<int32_t>(type_);
      // Never reached, because a fatal log ends the process; the return only satisfies the
      // compiler.
      return 0;
  }
}

std::vector<std::string> AvroSchema::GetFieldNames() const {
  std::vector<std::string> names;
  // For kinds other than record, fields_ stays empty, so the result is empty as well.
  names.reserve(fields_.size());
  for (const Field& field : fields_)
    names.push_back(field.first);
  return names;
}

std::vector<std::string> AvroSchema::GetEnumSymbols() const {
  return symbols_;
}

AvroSchemaRef AvroSchema::GetElementSchema() const {
  // The count is mutable, so casting away const to take a reference changes nothing else in the
  // node.
  return AvroSchemaRef::Retain(const_cast<AvroSchema*>(ElementNode()));
}

AvroSchemaRef AvroSchema::GetChildSchema(size_t index) const {
  return AvroSchemaRef::Retain(const_cast<AvroSchema*>(ChildNode(index)));
}

const AvroSchema* AvroSchema::ElementNode() const {
  switch (type_) {
    case AvroType::kArray:
      return items_.get();
    case AvroType::kMap:
      return values_.get();
    default:
      LOG(FATAL) << "GetElementSchema on a schema of kind " << static_cast<int32_t>(type_);
      return nullptr;
  }
}

const AvroSchema* AvroSchema::ChildNode(size_t index) const {
  switch (type_) {
    case AvroType::kRecord:
      // An index past the end gives null, which the public getter turns into an empty reference
      // instead of a fatal error.
      return index < fields_.size() ? fields_[index].second.get() : nullptr;
    case AvroType::kUnion:
      return index < branches_.size() ? branches_[index].get() : nullptr;
    default:
      // Enums are not served here, even though GetChildCount counts their symbols.
      LOG(FATAL) << "GetChildSchema on a schema of kind " << static_cast<int32_t>(type_);
      return nullptr;
  }
}

bool AvroSchema::AddEnumSymbol(std::string symbol) {
  // Symbols are compared byte by byte, so "a" and "A" are both kept.
  if (std::find(symbols_.begin(), symbols_.end(), symbol) != symbols_.end())
    return false;
  symbols_.push_back(std::move(symbol));
  return true;
}

bool AvroSchema::AddRecordField(const std::string& field_name,
                                const AvroSchemaRef& field_schema) {
  for (const Field& field : fields_) {
    if (field.first == field_name)
      return false;
  }
  fields_.emplace_back(field_name, field_schema);
  return true;
}

}  // namespace avro
