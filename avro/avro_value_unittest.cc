/*
 * Exercises AvroValue on schemas parsed from JSON: the zero state of a new record, picking and
 * replacing union branches, path walks, enum setters and setters of another kind. It also covers
 * map key order, array items across growth, Reset, the big-endian header bytes, and one schema
 * shared by threads. Each test builds its own tree through Parse. The last test checks that the
 * shared schema graph is intact after all threads end.
 */
#include "avro/avro_value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avro/big_endian.h"
#include "avro/schema_parser.h"
#include "avro/test_support.h"
#include "platform/base/logging.h"

namespace avro {
namespace {

// Stops the test with the JSON text when it does not parse, so a broken fixture never reaches the
// value code.
AvroSchemaRef Parse(const char* json) {
  AvroSchemaRef schema = ParseSchemaFromJson(json, std::nullopt);
  CHECK(schema) << json;
  return schema;
}

TEST(AvroValueTest, NewRecordIsInZeroState) {
  auto value = AvroValue::CreateValue(Parse(R"({"type":"record","name":"R","fields":[
      {"name":"n","type":"int"},
      {"name":"o","type":["null","string"]},
      {"name":"e","type":{"type":"enum","name":"E","symbols":["A","B"]}}]})"));
  ASSERT_EQ(value->GetType(), AvroType::kRecord);
  EXPECT_EQ(value->GetChild(0)->GetInt(), 0);
  // Preset to 9 so that the write of 0 can be seen.
  size_t index = 9;
  const AvroValue* branch = value->GetChild(1)->GetUnionBranch(&index);
  EXPECT_EQ(index, 0u);
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->GetType(), AvroType::kNull);
  EXPECT_EQ(value->GetChild(2)->GetEnumIndex(), 0u);
  // The record has three fields, so index 3 is past the end.
  EXPECT_FALSE(value->GetChild(3));
  EXPECT_EQ(value->GetChildByName("e"), value->GetChild(2));
  // E is the enum's type name, not a field name.
  EXPECT_FALSE(value->GetChildByName("E"));
}

TEST(AvroValueTest, UnionWithoutBranchesHasNoBranchValue) {
  // An empty JSON list parses to a union with no branches.
  auto value = AvroValue::CreateValue(Parse("[]"));
  EXPECT_FALSE(value->GetUnionBranch());
  EXPECT_FALSE(value->SelectUnionBranch(0));
}

TEST(AvroValueTest, SelectUnionBranchKeepsOrReplacesTheBranch) {
  auto value = AvroValue::CreateValue(Parse(R"(["null","string"])"));
  AvroValue* text = value->SelectUnionBranch(1);
  ASSERT_TRUE(text);
  text->SetString("kept");
  EXPECT_EQ(value->SelectUnionBranch(1), text);
  EXPECT_EQ(text->GetString(), "kept");
  // Index 2 is past the last branch, so the call gives null. Branch 1 stays selected with its
  // content, as the next lines check.
  EXPECT_FALSE(value->SelectUnionBranch(2));
  size_t index = 0;
  EXPECT_EQ(value->GetUnionBranch(&index), text);
  EXPECT_EQ(index, 1u);

  AvroValue* null = value->SelectUnionBranch(0);
  ASSERT_TRUE(null);
  EXPECT_EQ(null->GetType(), AvroType::kNull);
  // Selecting branch 0 discarded branch 1, so selecting branch 1 again gives a fresh empty string.
  EXPECT_EQ(value->SelectUnionBranch(1)->GetString(), "");
}

TEST(AvroValueTest, GetByPathSwitchesUnionsToBranchOneAndKeepsTheirContent) {
  auto root = AvroValue::CreateValue(Parse(R"({"type":"record","name":"R","fields":[
      {"name":"s","type":["null",{"type":"record","name":"S","fields":[
          {"name":"t","type":"string"},
          {"name":"u","type":["null","long"]},
          {"name":"m","type":{"type":"map","values":"int"}}]}]},
      {"name":"v","type":["null"]}]})"));
  // Piece "s" is a union, switched to its record branch before "t" is looked up.
  AvroValue* t = root->GetByPath("s.t");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetType(), AvroType::kString);
  EXPECT_EQ(t->GetString(), "");
  std::string text = "written";
  t->SetString(std::move(text));
  EXPECT_TRUE(text.empty());
  // Branch 1 is already selected, so the walk keeps it and returns the same node.
  EXPECT_EQ(root->GetByPath("s.t"), t);
  EXPECT_EQ(t->GetString(), "written");

  // A union at the end of a path resolves to its branch 1.
  AvroValue* u = root->GetByPath("s.u");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetType(), AvroType::kLong);

  EXPECT_EQ(root->GetByPath(""), root.get());

  // Walks that find nothing give null and add nothing.
  const struct {
    const char* path;
  } kMisses[] = {{"x"}, {"s.x"}, {"s..t"}, {"s.t."}, {" s.t"}, {"v"}, {"v.x"}, {"s.m.k"},
                 {"s.t.x"}};
  // Why each path misses: R has no x, and S has no x. An empty piece names nothing, as does the
  // empty piece after the trailing dot under a string. A leading space is part of the name. The
  // union v has only one branch. s.m has no key k yet. A string has no children.
  for (const auto& miss : kMisses)
    EXPECT_FALSE(root->GetByPath(miss.path)) << miss.path;
  // The misses added no map key.
  EXPECT_TRUE(root->GetByPath("s.m")->GetMapKeys().empty());
  root->GetByPath("s.m")->GetOrAddMapEntry("k")->SetInt(3);
  EXPECT_EQ(root->GetByPath("s.m.k")->GetInt(), 3);
}

TEST(AvroValueTest, EnumSettersRefuseUnknownSymbols) {
  auto value =
      AvroValue::CreateValue(Parse(R"({"type":"enum","name":"E","symbols":["A","B"]})"));
  EXPECT_TRUE(value->SetEnumIndex(1));
  EXPECT_FALSE(value->SetEnumIndex(2));
  EXPECT_EQ(value->GetEnumIndex(), 1u);
  // Symbols compare exactly, so "a" leaves B selected.
  value->SetEnumBySymbol("a");
  EXPECT_EQ(value->GetEnumIndex(), 1u);
  value->SetEnumBySymbol("A");
  EXPECT_EQ(value->GetEnumIndex(), 0u);
}

TEST(AvroValueTest, SettersDoNotCheckTheKind) {
  auto value = AvroValue::CreateValue(Parse(R"("long")"));
  value->SetInt(5);
  // SetInt wrote the int field, which the long getter never reads.
  EXPECT_EQ(value->GetLong(), 0);
  EXPECT_EQ(value->GetInt(), 5);
}

TEST(AvroValueTest, MapKeysAreUniqueAndInUnsignedByteOrder) {
  auto map = AvroValue::CreateValue(Parse(R"({"type":"map","values":"int"})"));
  AvroValue* b = map->GetOrAddMapEntry("b");
  b->SetInt(1);
  map->GetOrAddMapEntry("a");
  // A second add of "b" returns the same node with its content.
  EXPECT_EQ(map->GetOrAddMapEntry("b"), b);
  EXPECT_EQ(b->GetInt(), 1);
  map->GetOrAddMapEntry("ab");
  map->GetOrAddMapEntry("\x80");
  map->GetOrAddMapEntry("z");
  map->GetOrAddMapEntry(std::string("a\0", 2));
  // In unsigned byte order, "a" precedes "a\0" as its prefix, and 0x80 follows 'z' (0x7A).
  EXPECT_EQ(map->GetMapKeys(),
            (std::vector<std::string>{"a", std::string("a\0", 2), "ab", "b", "z", "\x80"}));
  EXPECT_FALSE(map->GetChildByName("c"));
  EXPECT_EQ(map->GetMapKeys().size(), 6u);
  // A map has no children by index.
  EXPECT_FALSE(map->GetChild(0));
}

TEST(AvroValueTest, ArrayItemsStayWhereTheyWereAppended) {
  auto array = AvroValue::CreateValue(Parse(R"({"type":"array","items":"string"})"));
  std::vector<AvroValue*> items;
  // The 100 items outgrow the 64 places of the arena's first block, so a second block is made.
  for (int i = 0; i < 100; ++i) {
    items.push_back(array->AppendArrayItem());
    items.back()->SetString(std::to_string(i));
  }
  EXPECT_EQ(array->GetArraySize(), 100u);
  // Pointers handed out earlier survive the growth of the list.
  EXPECT_EQ(items[0]->GetString(), "0");
  EXPECT_EQ(array->GetChild(99), items[99]);
  EXPECT_FALSE(array->GetChild(100));
  EXPECT_FALSE(array->GetChildByName("0"));
}

TEST(AvroValueTest, ResetRebuildsTheZeroState) {
  auto root = AvroValue::CreateValue(Parse(R"({"type":"record","name":"R","fields":[
      {"name":"a","type":{"type":"array","items":"int"}},
      {"name":"o","type":["null","string"]}]})"));
  root->GetByPath("a")->AppendArrayItem()->SetInt(4);
  // The path turns union o to branch 1, a string.
  root->GetByPath("o")->SetString("x");
  auto zero = AvroValue::CreateValue(root->GetSchema());
  // A fresh value from the same schema is the zero state to compare with.
  EXPECT_FALSE(ValuesEqual(*root, *zero));
  root->Reset();
  EXPECT_TRUE(ValuesEqual(*root, *zero));
}

TEST(AvroValueTest, EncodeUint32BigEndian) {
  // 1386 is 0x56A, and -2 wraps to 0xFFFFFFFE.
  EXPECT_EQ(ToHex(EncodeUint32BigEndian(1386)), "00 00 05 6A");
  EXPECT_EQ(ToHex(EncodeUint32BigEndian(0)), "00 00 00 00");
  EXPECT_EQ(ToHex(EncodeUint32BigEndian(-2)), "FF FF FF FE");
}

// One schema shared by several threads that create, fill and destroy values: the reference
// count must stay exact (ThreadSanitizer sees the races, ASan the early free or the leak).
TEST(AvroValueTest, ThreadsShareOneSchema) {
  AvroSchemaRef schema = Parse(R"({"type":"record","name":"R","fields":[
      {"name":"s","type":["null",{"type":"record","name":"S","fields":[
          {"name":"t","type":"string"}]}]},
      {"name":"a","type":{"type":"array","items":["null","long"]}},
      {"name":"m","type":{"type":"map","values":"double"}}]})");
  std::vector<std::thread> threads;
  // Four threads build 500 trees each. Each lambda holds its own copy of the reference, and each
  // tree and each GetSchema call add a reference and drop it again.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([schema, t] {
      for (int i = 0; i < 500; ++i) {
        auto value = AvroValue::CreateValue(schema);
        value->GetByPath("s.t")->SetString(std::to_string(t));
        value->GetByPath("a")->AppendArrayItem()->SelectUnionBranch(1)->SetLong(i);
        value->GetByPath("m")->GetOrAddMapEntry("k")->SetDouble(t);
        AvroSchemaRef copy = value->GetByPath("a")->GetSchema();
        EXPECT_EQ(copy->GetType(), AvroType::kArray);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Once every tree and copy is gone, the graph still describes the same schema.
  EXPECT_EQ(DescribeSchema(schema.get()),
            "record{s:union[null,record{t:string}],a:array<union[null,long]>,m:map<double>}");
}

}  // namespace
}  // namespace avro
