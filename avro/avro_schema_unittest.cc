/*
 * Tests how the factories build schemas and how nodes can be read. DescribeSchema from
 * test_support turns a graph into text, for example "union[null,string]", so whole structures can
 * be compared. The cases cover which unions are refused, repeated symbols and fields, lists that
 * are empty for other kinds, identifiers and empty element references, sharing of children, a
 * graph going away while a held child survives, and calls that end the process.
 */
#include "avro/avro_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avro/test_support.h"

namespace avro {
namespace {

using Id = AvroSchema::SchemaId;

// Helpers with no identifier and an empty namespace; an enum gets the single symbol "A" unless
// told otherwise.
AvroSchemaRef Record(const std::string& name, std::vector<AvroSchema::Field> fields = {}) {
  return AvroSchema::CreateRecordSchema(std::nullopt, "", name, fields);
}

AvroSchemaRef Enum(const std::string& name, std::vector<std::string> symbols = {"A"}) {
  return AvroSchema::CreateEnumSchema(std::nullopt, "", name, symbols);
}

TEST(AvroSchemaTest, UnionRefusesTwoBranchesOfOneUnnamedKind) {
  auto null = [] { return AvroSchema::CreateNullSchema(std::nullopt); };
  auto str = [] { return AvroSchema::CreateStringSchema(std::nullopt); };
  auto array_of = [](AvroSchemaRef items) {
    return AvroSchema::CreateArraySchema(std::nullopt, items);
  };
  auto map_of = [](AvroSchemaRef values) {
    return AvroSchema::CreateMapSchema(std::nullopt, values);
  };
  auto union_of = [](std::vector<AvroSchemaRef> branches) {
    return AvroSchema::CreateUnionSchema(std::nullopt, branches);
  };
  const struct {
    const char* name;
    std::vector<AvroSchemaRef> branches;
    const char* expected;  // Null: refused.
  } kCases[] = {
      {"null string", {null(), str()}, "union[null,string]"},
      {"null string null", {null(), str(), null()}, nullptr},
      {"named kinds repeat", {Record("R"), Record("S"), Enum("E"), Enum("E")},
       "union[record{},record{},enum{A},enum{A}]"},
      {"arrays of other items", {array_of(AvroSchema::CreateIntSchema(std::nullopt)),
                                 array_of(str())}, nullptr},
      {"two maps", {map_of(str()), map_of(null())}, nullptr},
      {"one union branch", {union_of({null()})}, "union[union[null]]"},
      {"two union branches", {union_of({null()}), union_of({str()})}, nullptr},
      {"no branches", {}, "union[]"},
      {"an empty branch", {null(), nullptr}, nullptr},
  };
  for (const auto& c : kCases) {
    AvroSchemaRef schema = AvroSchema::CreateUnionSchema(std::nullopt, c.branches);
    if (!c.expected) {
      EXPECT_FALSE(schema) << c.name;
      continue;
    }
    ASSERT_TRUE(schema) << c.name;
    EXPECT_EQ(DescribeSchema(schema.get()), c.expected) << c.name;
  }
}

TEST(AvroSchemaTest, UnionWithoutBranchesHasNoChild) {
  AvroSchemaRef schema = AvroSchema::CreateUnionSchema(std::nullopt, {});
  EXPECT_EQ(schema->GetChildCount(), 0u);
  // A union with no branches returns an empty reference at index 0; it does not end the process.
  EXPECT_FALSE(schema->GetChildSchema(0));
}

TEST(AvroSchemaTest, RepeatedSymbolsAndFieldsKeepTheFirst) {
  AvroSchemaRef e = Enum("E", {"A", "B", "A", "C"});
  EXPECT_EQ(e->GetEnumSymbols(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(e->GetChildCount(), 3u);

  AvroSchemaRef dropped = AvroSchema::CreateStringSchema(std::nullopt);
  AvroSchemaRef r = Record("R", {{"x", AvroSchema::CreateIntSchema(std::nullopt)},
                                 {"y", AvroSchema::CreateLongSchema(std::nullopt)},
                                 {"x", dropped}});
  // The first "x" keeps its int schema, and the string schema given later is dropped.
  EXPECT_EQ(DescribeSchema(r.get()), "record{x:int,y:long}");
  EXPECT_EQ(r->GetChildCount(), 2u);
  EXPECT_FALSE(r->GetChildSchema(2));

  // Names are compared byte by byte: case matters.
  EXPECT_EQ(Enum("E", {"a", "A"})->GetChildCount(), 2u);
}

TEST(AvroSchemaTest, ListsOfOtherKindsAreEmpty) {
  EXPECT_TRUE(Enum("E")->GetFieldNames().empty());
  EXPECT_TRUE(Record("R", {{"f", AvroSchema::CreateNullSchema(std::nullopt)}})
                  ->GetEnumSymbols()
                  .empty());
}

TEST(AvroSchemaTest, SchemaIdAndNamesAreKept) {
  EXPECT_EQ(AvroSchema::CreateNullSchema(Id(1386))->GetSchemaId(), 1386);
  // Any int32_t value, including a negative one, is kept as the identifier.
  EXPECT_EQ(AvroSchema::CreateArraySchema(Id(-5), nullptr)->GetSchemaId(), -5);
  // An empty element reference is kept as it was given.
  EXPECT_FALSE(AvroSchema::CreateMapSchema(std::nullopt, nullptr)->GetElementSchema());
}

TEST(AvroSchemaTest, ChildrenAreSharedNotCopied) {
  AvroSchemaRef items = AvroSchema::CreateIntSchema(std::nullopt);
  AvroSchemaRef array = AvroSchema::CreateArraySchema(std::nullopt, items);
  AvroSchemaRef record = Record("R", {{"a", items}, {"b", array}});
  // The same pointer comes back, so the graph holds the child and not a copy of it.
  EXPECT_EQ(array->GetElementSchema().get(), items.get());
  EXPECT_EQ(record->GetChildSchema(0).get(), items.get());
  EXPECT_EQ(record->GetChildSchema(1).get(), array.get());
}

// The sanitizer build's leak and use-after-free checks watch the rest of the graph.
TEST(AvroSchemaTest, LastReferenceReleasesTheGraphButNotHeldChildren) {
  AvroSchemaRef kept_field = AvroSchema::CreateStringSchema(Id(7));
  {
    AvroSchemaRef root =
        Record("Root", {{"kept", kept_field},
                        {"inner", Record("Inner", {{"m", AvroSchema::CreateMapSchema(
                                                             std::nullopt, Enum("E"))}})}});
    // root is destroyed at the closing brace, taking the rest of its graph with it.
    EXPECT_EQ(DescribeSchema(root.get()), "record{kept:string,inner:record{m:map<enum{A}>}}");
  }
  // The record is gone; the field held here is still whole.
  EXPECT_EQ(kept_field->GetType(), AvroType::kString);
  EXPECT_EQ(kept_field->GetSchemaId(), 7);
}

using AvroSchemaDeathTest = ::testing::Test;

TEST_F(AvroSchemaDeathTest, CallsOutsideTheServedKindsAreFatal) {
  AvroSchemaRef int_schema = AvroSchema::CreateIntSchema(std::nullopt);
  // The failed CHECK message names schema_id_, which is the text the death test matches.
  EXPECT_DEATH((void)int_schema->GetSchemaId(), "schema_id_");
  EXPECT_DEATH((void)int_schema->GetChildCount(), "GetChildCount");
  EXPECT_DEATH((void)int_schema->GetElementSchema(), "GetElementSchema");
  EXPECT_DEATH((void)Enum("E")->GetChildSchema(0), "GetChildSchema");
  EXPECT_DEATH((void)Record("R")->GetElementSchema(), "GetElementSchema");
  // A map serves GetElementSchema but not GetChildCount.
  EXPECT_DEATH((void)AvroSchema::CreateMapSchema(std::nullopt, nullptr)->GetChildCount(),
               "GetChildCount");
}

}  // namespace
}  // namespace avro
