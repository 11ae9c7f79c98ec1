/*
 * Checks the binary encoder and decoder against fixed byte texts. It then probes the decoder with
 * forms other writers may produce, with broken and hostile input, and with the zero-size item cap.
 * Values are built from schemas parsed from JSON, written with Serialize, compared as hex through
 * ToHex, and read back with Deserialize. The verbose log is captured to tell which check ended a
 * read.
 */
#include "avro/value_serializer_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "avro/schema_parser.h"
#include "avro/test_support.h"
#include "platform/base/logging.h"

namespace avro {
namespace {

// A schema text that fails to parse ends the run through CHECK, printing the text, so a slip in a
// test schema is not taken for a serializer failure.
AvroSchemaRef Parse(const std::string& json, AvroSchema::SchemaId id = std::nullopt) {
  AvroSchemaRef schema = ParseSchemaFromJson(json, id);
  CHECK(schema) << json;
  return schema;
}

// Runs |call| with verbose level 5 on and returns what it logged.
std::string CaptureVerboseLog(const std::function<void()>& call) {
  // Deserialize logs at level 5; afterwards the level is set to 0, not to whatever it was before.
  logging::SetMinVerbosity(5);
  ::testing::internal::CaptureStderr();
  call();
  std::string log = ::testing::internal::GetCapturedStderr();
  logging::SetMinVerbosity(0);
  return log;
}

constexpr char kRecordIntString[] =
    R"({"type":"record","name":"R","fields":[{"name":"i","type":"int"},{"name":"s","type":"string"}]})";
constexpr char kNullOrString[] = R"(["null","string"])";
constexpr char kIntArray[] = R"({"type":"array","items":"int"})";
constexpr char kIntMap[] = R"({"type":"map","values":"int"})";

// Each case fills a fresh value, checks its exact encoding, reads the bytes back, compares the
// result to the original and requires the success line in the log.
TEST(ValueSerializerImplTest, WritesAndReadsBackTheByteTable) {
  const struct {
    const char* name;
    std::string schema;
    std::function<void(AvroValue*)> fill;
    const char* bytes;
  } kCases[] = {
      {"int 0", R"("int")", [](AvroValue* v) { v->SetInt(0); }, "00"},
      {"int 1", R"("int")", [](AvroValue* v) { v->SetInt(1); }, "02"},
      {"int -1", R"("int")", [](AvroValue* v) { v->SetInt(-1); }, "01"},
      {"int -64", R"("int")", [](AvroValue* v) { v->SetInt(-64); }, "7F"},
      {"int 64", R"("int")", [](AvroValue* v) { v->SetInt(64); }, "80 01"},
      {"int max", R"("int")", [](AvroValue* v) { v->SetInt(2147483647); }, "FE FF FF FF 0F"},
      {"int min", R"("int")", [](AvroValue* v) { v->SetInt(-2147483647 - 1); },
       "FF FF FF FF 0F"},
      {"long max", R"("long")",
       [](AvroValue* v) { v->SetLong(std::numeric_limits<int64_t>::max()); },
       "FE FF FF FF FF FF FF FF FF 01"},
      {"long min", R"("long")",
       [](AvroValue* v) { v->SetLong(std::numeric_limits<int64_t>::min()); },
       "FF FF FF FF FF FF FF FF FF 01"},
      {"true", R"("boolean")", [](AvroValue* v) { v->SetBool(true); }, "01"},
      {"false", R"("boolean")", [](AvroValue*) {}, "00"},
      {"float 1", R"("float")", [](AvroValue* v) { v->SetFloat(1.0f); }, "00 00 80 3F"},
      {"double 1", R"("double")", [](AvroValue* v) { v->SetDouble(1.0); },
       "00 00 00 00 00 00 F0 3F"},
      {"double -0", R"("double")", [](AvroValue* v) { v->SetDouble(-0.0); },
       "00 00 00 00 00 00 00 80"},
      {"string abc", R"("string")", [](AvroValue* v) { v->SetString("abc"); }, "06 61 62 63"},
      {"empty string", R"("string")", [](AvroValue*) {}, "00"},
      {"bytes with NUL", R"("bytes")", [](AvroValue* v) { v->SetString(std::string("\0\xFF", 2)); },
       "04 00 FF"},
      {"null", R"("null")", [](AvroValue*) {}, ""},
      {"enum", R"({"type":"enum","name":"E","symbols":["A","B","C"]})",
       [](AvroValue* v) { v->SetEnumBySymbol("C"); }, "04"},
      {"record", kRecordIntString,
       [](AvroValue* v) {
         // Child 0 is i and child 1 is s, in schema order; 1 and "abc" give 02, then 06 61 62 63.
         v->GetChild(0)->SetInt(1);
         v->GetChild(1)->SetString("abc");
       },
       "02 06 61 62 63"},
      {"record without fields", R"({"type":"record","name":"R","fields":[]})",
       [](AvroValue*) {}, ""},
      {"union branch 1", kNullOrString,
       [](AvroValue* v) { v->SelectUnionBranch(1)->SetString("x"); }, "02 02 78"},
      {"union branch 0", kNullOrString, [](AvroValue*) {}, "00"},
      {"empty array", kIntArray, [](AvroValue*) {}, "00"},
      {"array 1 2", kIntArray,
       [](AvroValue* v) {
         // Two items in one block: count 2 as 04, then 02 and 04, then the closing 00.
         v->AppendArrayItem()->SetInt(1);
         v->AppendArrayItem()->SetInt(2);
       },
       "04 02 04 00"},
      {"empty map", kIntMap, [](AvroValue*) {}, "00"},
      {"map b a", kIntMap,
       [](AvroValue* v) {
         // Added b first but written a first, each entry as key length 02, the key, then the
         // value.
         v->GetOrAddMapEntry("b")->SetInt(1);
         v->GetOrAddMapEntry("a")->SetInt(2);
       },
       "04 02 61 04 02 62 02 00"},
  };
  // One instance serves every case, since each call builds its own working state.
  ValueSerializerImpl serializer;
  for (const auto& c : kCases) {
    AvroSchemaRef schema = Parse(c.schema);
    auto value = AvroValue::CreateValue(schema);
    c.fill(value.get());
    const std::string bytes = serializer.Serialize(*value);
    EXPECT_EQ(ToHex(bytes), c.bytes) << c.name;

    std::unique_ptr<AvroValue> read;
    const std::string log =
        CaptureVerboseLog([&] { read = serializer.Deserialize(schema, bytes); });
    ASSERT_TRUE(read) << c.name;
    // ValuesEqual compares floating-point bits, so the double -0 case also checks that the sign
    // survives.
    EXPECT_TRUE(ValuesEqual(*read, *value)) << c.name;
    EXPECT_NE(log.find("Deserialization OK.\n"), std::string::npos) << c.name << ": " << log;
  }
}

// 1386 is 0x056A, hence 00 00 05 6A after the leading zero byte; the record's only field is null
// and adds no bytes.
TEST(ValueSerializerImplTest, HeaderFormPutsTheIdentifierFirst) {
  AvroSchemaRef schema =
      Parse(R"({"type":"record","name":"E","fields":[{"name":"n","type":"null"}]})", 1386);
  auto value = AvroValue::CreateValue(schema);
  ValueSerializerImpl serializer;
  EXPECT_EQ(ToHex(serializer.SerializeWithHeader(*value)), "00 00 00 05 6A");

  // The reader takes no header: its bytes are read as the value itself.
  auto with_int = AvroValue::CreateValue(Parse(kRecordIntString, 1386));
  with_int->GetChild(1)->SetString("abc");
  const std::string framed = serializer.SerializeWithHeader(*with_int);
  EXPECT_EQ(ToHex(framed), "00 00 00 05 6A 00 06 61 62 63");
  // The reader takes the header's zero byte as int 0 and the next zero as an empty string, which
  // leaves eight bytes behind.
  auto read = serializer.Deserialize(with_int->GetSchema(), framed);
  EXPECT_FALSE(read);
}

// A union's branch value is made only when asked for; until then the encoder writes the zero
// state of the branch's schema, which must be what the made value would write.
TEST(ValueSerializerImplTest, UnionsNeverAskedForEncodeTheirBranchInZeroState) {
  // The outer union's first branch is a record covering every kind, including a union whose first
  // branch is int and a union with no branches.
  AvroSchemaRef schema = Parse(R"({"type":"record","name":"R","fields":[
      {"name":"u","type":[{"type":"record","name":"All","fields":[
          {"name":"n","type":"null"},{"name":"b","type":"boolean"},{"name":"i","type":"int"},
          {"name":"l","type":"long"},{"name":"f","type":"float"},{"name":"d","type":"double"},
          {"name":"s","type":"string"},{"name":"y","type":"bytes"},
          {"name":"e","type":{"type":"enum","name":"E","symbols":["A","B"]}},
          {"name":"a","type":{"type":"array","items":"int"}},
          {"name":"m","type":{"type":"map","values":"int"}},
          {"name":"v","type":["int","null"]},{"name":"w","type":[]}]}, "null"]},
      {"name":"x","type":"int"}]})");
  ValueSerializerImpl serializer;
  auto lazy = AvroValue::CreateValue(schema);
  lazy->GetChild(1)->SetInt(1);
  const std::string bytes = serializer.Serialize(*lazy);
  // Index 00 comes first. After it, b, i, l, s, y, e, a and m take one byte each, f takes four, d
  // eight, and v two (its index and int 0), while n and w take none. That makes 23 zero bytes,
  // then x = 1 as 02.
  EXPECT_EQ(ToHex(bytes), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02");

  auto made = AvroValue::CreateValue(schema);
  made->GetChild(1)->SetInt(1);
  // Asking for the branch makes it, and asking v for its branch makes that one too, so this tree
  // encodes from made values rather than zero states.
  AvroValue* all = made->GetChild(0)->GetUnionBranch();
  ASSERT_TRUE(all);
  ASSERT_TRUE(all->GetChildByName("v")->GetUnionBranch());
  EXPECT_EQ(serializer.Serialize(*made), bytes);

  // A schema reference taken from inside a tree outlives the tree and the caller's own.
  AvroSchemaRef inner = all->GetChild(9)->GetSchema();
  made.reset();
  lazy.reset();
  schema.reset();
  // The array schema must still answer after every tree and the top schema reference are gone.
  EXPECT_EQ(inner->GetType(), AvroType::kArray);
  EXPECT_EQ(inner->GetElementSchema()->GetType(), AvroType::kInt);
}

TEST(ValueSerializerImplTest, UnionWithoutBranchesWritesNothingAndNeverReads) {
  AvroSchemaRef schema = Parse(
      R"({"type":"record","name":"R","fields":[{"name":"u","type":[]},{"name":"i","type":"int"}]})");
  auto value = AvroValue::CreateValue(schema);
  value->GetChild(1)->SetInt(1);
  ValueSerializerImpl serializer;
  const std::string bytes = serializer.Serialize(*value);
  // The empty union writes nothing, so the only byte is the int 1.
  EXPECT_EQ(ToHex(bytes), "02");
  // Neither reading 02 nor 00 as the empty union's index gives a value.
  EXPECT_FALSE(serializer.Deserialize(schema, bytes));
  EXPECT_FALSE(serializer.Deserialize(Parse("[]"), FromHex("00")));
}

TEST(ValueSerializerImplTest, ReadsWhatOtherWritersMayProduce) {
  ValueSerializerImpl serializer;
  // Several blocks in a row.
  auto array = serializer.Deserialize(Parse(kIntArray), FromHex("04 02 04 02 06 00"));
  ASSERT_TRUE(array);
  // 04 02 04 is a block of two, 02 06 a block of one, and 00 the end: items 1, 2, 3.
  ASSERT_EQ(array->GetArraySize(), 3u);
  EXPECT_EQ(array->GetChild(2)->GetInt(), 3);

  // A negative count gives a block of that many items with its byte size after the count:
  // here -2 items in 2 bytes after a plain block of one, then a field behind the array.
  AvroSchemaRef record = Parse(R"({"type":"record","name":"R","fields":[
      {"name":"a","type":{"type":"array","items":"int"}},{"name":"i","type":"int"}]})");
  // 02 02 is a plain block holding 1. Next, 03 04 is count -2 with size 2, covering 04 and 06 (2
  // and 3). Then 00 ends the array and 08 is the int 4.
  auto sized = serializer.Deserialize(record, FromHex("02 02 03 04 04 06 00 08"));
  ASSERT_TRUE(sized);
  ASSERT_EQ(sized->GetChild(0)->GetArraySize(), 3u);
  EXPECT_EQ(sized->GetChild(0)->GetChild(2)->GetInt(), 3);
  EXPECT_EQ(sized->GetChild(1)->GetInt(), 4);
  // 01 is count -1 and 06 a size of three bytes, covering key 02 61 ("a") and value 0E (7).
  auto sized_map = serializer.Deserialize(Parse(kIntMap), FromHex("01 06 02 61 0E 00"));
  ASSERT_TRUE(sized_map);
  EXPECT_EQ(sized_map->GetChildByName("a")->GetInt(), 7);

  // A repeated key lands in one entry; the later scalar wins.
  auto map = serializer.Deserialize(Parse(kIntMap), FromHex("04 02 61 02 02 61 04 00"));
  // Both entries are keyed a, with values 1 then 2.
  ASSERT_TRUE(map);
  EXPECT_EQ(map->GetMapKeys(), std::vector<std::string>{"a"});
  EXPECT_EQ(map->GetChildByName("a")->GetInt(), 2);

  // Ten-byte numbers whose last byte ends the number; an int of such a form that fits.
  auto ten = serializer.Deserialize(Parse(R"("int")"), FromHex("82 80 80 80 80 80 80 80 80 00"));
  // 82 and eight 80 bytes continue, and 00 stops the number at ten bytes; the accumulator is 2,
  // which zig-zags to 1.
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->GetInt(), 1);

  // Empty input is one whole value of kinds that take no bytes.
  EXPECT_TRUE(serializer.Deserialize(Parse(R"("null")"), ""));
  EXPECT_TRUE(serializer.Deserialize(Parse(R"({"type":"record","name":"R","fields":[]})"), ""));
}

// Leaves a space after every copy; FromHex skips spaces, so the result still reads as plain bytes.
std::string Repeat(const std::string& hex, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += hex + " ";
  return text;
}

// Every case must fail and log the line naming its check; only the trailing-byte case reads a
// whole value first. 80 80 04 is a count of 32768, so only two such null blocks fit the 65536 cap.
TEST(ValueSerializerImplTest, RefusesHostileAndBrokenInput) {
  constexpr char kNullArray[] = R"({"type":"array","items":"null"})";
  constexpr char kEmptyRecordArray[] =
      R"({"type":"array","items":{"type":"record","name":"R","fields":[{"name":"n","type":"null"}]}})";
  const struct {
    const char* name;
    std::string schema;
    std::string hex;
    const char* log;
  } kCases[] = {
      {"boolean 02", R"("boolean")", "02", "Deserialization failed."},
      {"int above 32 bits", R"("int")", "80 80 80 80 10", "Deserialization failed."},
      {"int below 32 bits", R"("int")", "81 80 80 80 10", "Deserialization failed."},
      {"enum index at count", R"({"type":"enum","name":"E","symbols":["A","B"]})", "04",
       "Deserialization failed."},
      {"negative enum index", R"({"type":"enum","name":"E","symbols":["A","B"]})", "01",
       "Deserialization failed."},
      {"union index at count", kNullOrString, "04", "Deserialization failed."},
      {"negative union index", kNullOrString, "01", "Deserialization failed."},
      {"negative string length", R"("string")", "01", "Deserialization failed."},
      {"string cut short", R"("string")", "06 61 62", "Deserialization failed."},
      {"enormous string length", R"("bytes")", "FE FF FF FF FF FF FF FF FF 01 61",
       "Deserialization failed."},
      {"empty input for int", R"("int")", "", "Deserialization failed."},
      {"float cut short", R"("float")", "00 00 80", "Deserialization failed."},
      {"double cut short", R"("double")", "00 00 00 00 00 00 F0", "Deserialization failed."},
      {"record cut short", kRecordIntString, "02", "Deserialization failed."},
      {"array without end", kIntArray, "04 02 04", "Deserialization failed."},
      {"map key cut short", kIntMap, "02 04 61", "Deserialization failed."},
      {"ten bytes all continued", R"("long")", Repeat("FF", 10), "Deserialization failed."},
      {"eleven-byte number", R"("long")", Repeat("80", 10) + "00", "Deserialization failed."},
      {"trailing byte", R"("int")", "02 00", "Buffer longer than expected."},
      {"block smaller than its items", kIntArray, "03 02 02 04 00", "Deserialization failed."},
      {"block larger than its items", kIntArray, "03 06 02 04 00 00",
       "Deserialization failed."},
      {"block size past the end", kIntArray, "03 14 02 04 00", "Deserialization failed."},
      {"negative block size", kIntArray, "03 01 02 04 00", "Deserialization failed."},
      {"block count without size", kIntArray, "03", "Deserialization failed."},
      {"most negative block count", kIntArray, Repeat("FF", 9) + "01 00",
       "Deserialization failed."},
      {"enormous block count", kIntArray, "FE FF FF FF FF FF FF FF FF 01 02",
       "Deserialization failed."},
      {"enormous map count", kIntMap, "FE FF FF FF 0F 02 61 02", "Deserialization failed."},
      {"count above bytes left", R"({"type":"array","items":"boolean"})", "06 01 01",
       "Deserialization failed."},
      {"zero-size items without end", kNullArray, "FE FF FF FF FF FF FF FF FF 01",
       "Deserialization failed."},
      {"zero-size records without end", kEmptyRecordArray, "FE FF FF FF 0F",
       "Deserialization failed."},
      {"zero-size items in many blocks", kNullArray, Repeat("80 80 04", 3) + "00",
       "Deserialization failed."},
  };
  ValueSerializerImpl serializer;
  for (const auto& c : kCases) {
    std::unique_ptr<AvroValue> read;
    const std::string log = CaptureVerboseLog(
        [&] { read = serializer.Deserialize(Parse(c.schema), FromHex(c.hex)); });
    EXPECT_FALSE(read) << c.name;
    // The message must appear with its newline, so a read refused by a different check does not
    // pass.
    EXPECT_NE(log.find(std::string(c.log) + "\n"), std::string::npos) << c.name << ": " << log;
  }
}

// An array of exactly kMaxZeroSizeItems nulls is written as one block and reads back. One more
// null puts that block's count over the cap, and the read fails.
TEST(ValueSerializerImplTest, ZeroSizeItemsAreReadUpToTheCap) {
  ValueSerializerImpl serializer;
  AvroSchemaRef schema = Parse(R"({"type":"array","items":"null"})");
  auto at_cap = AvroValue::CreateValue(schema);
  for (int64_t i = 0; i < ValueSerializerImpl::kMaxZeroSizeItems; ++i)
    at_cap->AppendArrayItem();
  auto read = serializer.Deserialize(schema, serializer.Serialize(*at_cap));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetArraySize(), static_cast<size_t>(ValueSerializerImpl::kMaxZeroSizeItems));
  at_cap->AppendArrayItem();
  EXPECT_FALSE(serializer.Deserialize(schema, serializer.Serialize(*at_cap)));
}

// NaN, both infinities, the smallest denormal and -0.0 must come back with the same bits; since
// ValuesEqual compares bits, a NaN equals itself here.
TEST(ValueSerializerImplTest, FloatingPointSpecialsKeepTheirBits) {
  ValueSerializerImpl serializer;
  AvroSchemaRef schema = Parse(R"({"type":"record","name":"R","fields":[
      {"name":"f","type":"float"},{"name":"d","type":"double"}]})");
  const double kSpecials[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min(), -0.0};
  for (double special : kSpecials) {
    auto value = AvroValue::CreateValue(schema);
    value->GetChild(0)->SetFloat(static_cast<float>(special));
    value->GetChild(1)->SetDouble(special);
    auto read = serializer.Deserialize(schema, serializer.Serialize(*value));
    ASSERT_TRUE(read) << special;
    EXPECT_TRUE(ValuesEqual(*read, *value)) << special;
  }
}

}  // namespace
}  // namespace avro
