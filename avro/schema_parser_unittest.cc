/*
 * Checks that the JSON schema reader builds the graph the text describes and nothing more. A table
 * of texts pairs each with the compact description it should give, or with none. Further tests
 * cover members the reader leaves unread, the schema identifier stamped on every node, and the
 * refusal of very deep nesting. Results are compared through DescribeSchema, so only kinds, field
 * names and enum symbols are checked, never record or enum names.
 */
#include "avro/schema_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "avro/test_support.h"

namespace avro {
namespace {

// Type names match exactly, so "Int" fails. A bare name such as "B" is refused even after B was
// defined, because names never refer back. A repeated field name keeps the first field, and a
// repeated enum symbol keeps its first place. Two identical "string" branches are refused, while
// two identical records are kept.
TEST(SchemaParserTest, BuildsWhatTheTextDescribes) {
  const struct {
    const char* json;
    const char* expected;  // Null: no schema.
  } kCases[] = {
      {R"("int")", "int"},
      {R"("Int")", nullptr},
      {R"("integer")", nullptr},
      {R"(["null","boolean","int","long","float","double","bytes","string"])",
       "union[null,boolean,int,long,float,double,bytes,string]"},
      {R"({"type":"string","logicalType":"uuid"})", "string"},
      {R"({"type":"long"})", "long"},
      {R"({"type":"fixed","name":"F","size":4})", nullptr},
      {R"({"type":{"type":"int"}})", nullptr},
      {R"({"name":"R","fields":[]})", nullptr},
      {R"({"type":"record","name":"R","fields":[]})", "record{}"},
      {R"({"type":"record","name":"R"})", nullptr},
      {R"({"type":"record","fields":[]})", nullptr},
      {R"({"type":"record","name":"R","fields":{}})", nullptr},
      {R"({"type":"record","name":"R","fields":["int"]})", nullptr},
      {R"({"type":"record","name":"R","fields":[{"name":"f"}]})", nullptr},
      {R"({"type":"record","name":"R","fields":[{"type":"int"}]})", nullptr},
      {R"({"type":"record","name":"R","fields":[{"name":1,"type":"int"}]})", nullptr},
      {R"({"type":"record","name":"R","fields":[{"name":"f","type":{"type":"enum","name":"E","symbols":["X"]}}]})",
       "record{f:enum{X}}"},
      {R"({"type":"record","name":"A","fields":[
          {"name":"r","type":{"type":"record","name":"B","fields":[]}},
          {"name":"again","type":"B"}]})", nullptr},
      {R"({"type":"record","name":"R","fields":[{"name":"x","type":"int"},{"name":"x","type":"string"}]})",
       "record{x:int}"},
      {R"({"type":"enum","name":"E","symbols":["A","B","A"]})", "enum{A,B}"},
      {R"({"type":"enum","name":"E","symbols":[]})", "enum{}"},
      {R"({"type":"enum","name":"E","symbols":["A",1]})", nullptr},
      {R"({"type":"enum","symbols":["A"]})", nullptr},
      {R"({"type":"array","items":{"type":"map","values":"bytes"}})", "array<map<bytes>>"},
      {R"({"type":"array"})", nullptr},
      {R"({"type":"array","items":"nope"})", nullptr},
      {R"({"type":"map","values":["null","string"]})", "map<union[null,string]>"},
      {R"({"type":"map"})", nullptr},
      {R"(["null","string"])", "union[null,string]"},
      {R"(["string","string"])", nullptr},
      {R"([])", "union[]"},
      {R"(["null",1])", nullptr},
      {R"(["null",{"type":"record","name":"R","fields":[]},{"type":"record","name":"R","fields":[]}])",
       "union[null,record{},record{}]"},
      {R"("record")", nullptr},
      {R"("enum")", nullptr},
      {R"("fixed")", nullptr},
      {"1", nullptr},
      {"true", nullptr},
      {"false", nullptr},
      {"null", nullptr},
      {"{", nullptr},
      {"", nullptr},
      {R"("int" "int")", nullptr},
  };
  for (const auto& c : kCases) {
    // No identifier is given, and DescribeSchema never asks for one.
    AvroSchemaRef schema = ParseSchemaFromJson(c.json, std::nullopt);
    // A case without an expected text only checks that nothing was built, then the loop moves on
    // to the next case.
    if (!c.expected) {
      EXPECT_FALSE(schema) << c.json;
      continue;
    }
    ASSERT_TRUE(schema) << c.json;
    EXPECT_EQ(DescribeSchema(schema.get()), c.expected) << c.json;
  }
}

TEST(SchemaParserTest, ReadsOnlyTheNameAndIgnoresOtherMembers) {
  // A dotted name with a namespace, a default and a doc: the name as written, nothing else.
  AvroSchemaRef schema = ParseSchemaFromJson(R"({"type":"record","name":"a.b.Event",
      "namespace":"ns","doc":"d","aliases":["x"],
      "fields":[{"name":"f","type":["null","long"],"default":null,"order":"ignore"}]})",
                                             std::nullopt);
  ASSERT_TRUE(schema);
  // The field's union type is still read in full; only the extra members are dropped.
  EXPECT_EQ(DescribeSchema(schema.get()), "record{f:union[null,long]}");
}

// Calls |visit| for every node of the graph under |schema|.
void ForEachNode(const AvroSchemaRef& schema, const std::function<void(const AvroSchema&)>& visit) {
  // Visits each node before its children, depth first; primitives and enums have no children to
  // follow.
  visit(*schema);
  switch (schema->GetType()) {
    // Arrays and maps keep their one item or value schema apart from the child list.
    case AvroType::kArray:
    case AvroType::kMap:
      ForEachNode(schema->GetElementSchema(), visit);
      break;
    case AvroType::kRecord:
    case AvroType::kUnion:
      for (size_t i = 0; i < schema->GetChildCount(); ++i)
        ForEachNode(schema->GetChildSchema(i), visit);
      break;
    default:
      break;
  }
}

TEST(SchemaParserTest, EveryNodeCarriesTheIdentifierOrNone) {
  constexpr char kJson[] = R"({"type":"record","name":"R","fields":[
      {"name":"a","type":{"type":"array","items":{"type":"map","values":["null","int"]}}},
      {"name":"e","type":{"type":"enum","name":"E","symbols":["A"]}},
      {"name":"r","type":{"type":"record","name":"S","fields":[{"name":"b","type":"bytes"}]}}]})";
  AvroSchemaRef with_id = ParseSchemaFromJson(kJson, 1386);
  ASSERT_TRUE(with_id);
  int nodes = 0;
  ForEachNode(with_id, [&](const AvroSchema& node) {
    EXPECT_EQ(node.GetSchemaId(), 1386);
    ++nodes;
  });
  // Nine nodes: the outer record, the array, the map, the union with its null and int, the enum,
  // the inner record and its bytes field.
  EXPECT_EQ(nodes, 9);

  AvroSchemaRef without_id = ParseSchemaFromJson(kJson, std::nullopt);
  ASSERT_TRUE(without_id);
  ForEachNode(without_id, [](const AvroSchema& node) {
    // Without an identifier, asking any node for one must end the process with a message naming
    // schema_id_.
    EXPECT_DEATH((void)node.GetSchemaId(), "schema_id_");
  });
}

TEST(SchemaParserTest, NestingIsBoundedByTheJsonReader) {
  std::string deep;
  for (int i = 0; i < 300; ++i)
    deep += R"({"type":"array","items":)";
  deep += R"("int")";
  deep += std::string(300, '}');
  // Three hundred nested array objects must be refused as a whole, not built in part.
  EXPECT_FALSE(ParseSchemaFromJson(deep, std::nullopt));
}

}  // namespace
}  // namespace avro
