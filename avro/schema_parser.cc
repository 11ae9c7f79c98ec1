/*
 * Turns JSON text into an Avro schema graph by recursive descent. A JSON string names a primitive,
 * and a list is a union of its elements' schemas. An object picks record, enum, array, map or a
 * primitive by its "type" member. Any missing member, wrong JSON kind or unknown name makes the
 * whole parse return an empty reference instead of a partial graph. Every node made receives the
 * same schema id.
 */
#include "avro/schema_parser.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/json_reader.h"

namespace avro {

namespace {

// The primitive kind named |name| exactly, or empty.
AvroSchemaRef CreatePrimitive(AvroSchema::SchemaId schema_id, const std::string& name) {
  // Names compare exactly, so "Int" or "integer" gives an empty reference.
  if (name == "null")
    return AvroSchema::CreateNullSchema(schema_id);
  if (name == "boolean")
    return AvroSchema::CreateBooleanSchema(schema_id);
  if (name == "int")
    return AvroSchema::CreateIntSchema(schema_id);
  if (name == "long")
    return AvroSchema::CreateLongSchema(schema_id);
  if (name == "float")
    return AvroSchema::CreateFloatSchema(schema_id);
  if (name == "double")
    return AvroSchema::CreateDoubleSchema(schema_id);
  if (name == "bytes")
    return AvroSchema::CreateBytesSchema(schema_id);
  if (name == "string")
    return AvroSchema::CreateStringSchema(schema_id);
  return nullptr;
}

// A record needs a string name and a list of fields. Each field must be an object with a string
// name and a type, parsed recursively. Fields keep their list order, which becomes the child order
// that values index.
AvroSchemaRef ParseRecord(AvroSchema::SchemaId schema_id, const base::DictValue& object) {
  const std::string* name = object.FindString("name");
  if (!name)
    return nullptr;
  const base::ListValue* fields = object.FindList("fields");
  if (!fields)
    return nullptr;
  std::vector<AvroSchema::Field> children;
  children.reserve(fields->size());
  for (const base::Value& element : *fields) {
    const base::DictValue* field = element.GetIfDict();
    if (!field)
      return nullptr;
    const std::string* field_name = field->FindString("name");
    if (!field_name)
      return nullptr;
    const base::Value* type = field->Find("type");
    if (!type)
      return nullptr;
    AvroSchemaRef field_schema = ParseSchemaNode(schema_id, *type);
    if (!field_schema)
      return nullptr;
    children.emplace_back(*field_name, std::move(field_schema));
  }
  return AvroSchema::CreateRecordSchema(schema_id, std::string(), *name, children);
}

// Every symbol must be a JSON string. The list order gives the enum indices, from 0.
AvroSchemaRef ParseEnum(AvroSchema::SchemaId schema_id, const base::DictValue& object) {
  const std::string* name = object.FindString("name");
  if (!name)
    return nullptr;
  const base::ListValue* symbols = object.FindList("symbols");
  if (!symbols)
    return nullptr;
  std::vector<std::string> texts;
  texts.reserve(symbols->size());
  for (const base::Value& element : *symbols) {
    const std::string* symbol = element.GetIfString();
    if (!symbol)
      return nullptr;
    texts.push_back(*symbol);
  }
  return AvroSchema::CreateEnumSchema(schema_id, std::string(), *name, texts);
}

// The schema under |key| of |object| (an array's "items", a map's "values"), or empty.
AvroSchemaRef ParseMember(AvroSchema::SchemaId schema_id, const base::DictValue& object,
                          std::string_view key) {
  const base::Value* member = object.Find(key);
  return member ? ParseSchemaNode(schema_id, *member) : nullptr;
}

// "type" must be a string; an object or list there gives an empty reference. Any other type text
// falls through to the primitives, so {"type":"int"} is an int.
AvroSchemaRef ParseObject(AvroSchema::SchemaId schema_id, const base::DictValue& object) {
  const std::string* type = object.FindString("type");
  if (!type)
    return nullptr;
  if (*type == "record")
    return ParseRecord(schema_id, object);
  if (*type == "enum")
    return ParseEnum(schema_id, object);
  if (*type == "array") {
    AvroSchemaRef items = ParseMember(schema_id, object, "items");
    return items ? AvroSchema::CreateArraySchema(schema_id, items) : nullptr;
  }
  if (*type == "map") {
    AvroSchemaRef values = ParseMember(schema_id, object, "values");
    return values ? AvroSchema::CreateMapSchema(schema_id, values) : nullptr;
  }
  return CreatePrimitive(schema_id, *type);
}

// One bad branch empties the whole union. An empty list gives a union with no branches.
AvroSchemaRef ParseUnion(AvroSchema::SchemaId schema_id, const base::ListValue& list) {
  std::vector<AvroSchemaRef> branches;
  branches.reserve(list.size());
  for (const base::Value& element : list) {
    AvroSchemaRef branch = ParseSchemaNode(schema_id, element);
    if (!branch)
      return nullptr;
    branches.push_back(std::move(branch));
  }
  return AvroSchema::CreateUnionSchema(schema_id, branches);
}

}  // namespace

// Text that is not valid JSON gives an empty reference.
AvroSchemaRef ParseSchemaFromJson(std::string_view json, AvroSchema::SchemaId schema_id) {
  std::optional<base::Value> root = base::JSONReader::Read(json);
  if (!root)
    return nullptr;
  return ParseSchemaNode(schema_id, *root);
}

// JSON numbers, booleans and null match none of the three forms and give an empty reference.
AvroSchemaRef ParseSchemaNode(AvroSchema::SchemaId schema_id, const base::Value& node) {
  if (const std::string* name = node.GetIfString())
    return CreatePrimitive(schema_id, *name);
  if (const base::DictValue* object = node.GetIfDict())
    return ParseObject(schema_id, *object);
  if (const base::ListValue* list = node.GetIfList())
    return ParseUnion(schema_id, *list);
  return nullptr;
}

}  // namespace avro
