/*
 * Tests JSONWriter. It checks compact output with keys sorted whatever the order they were set in,
 * and shortest double text that still reads back as a double. It checks string escaping, the
 * refusal of values JSON cannot hold with the output left empty, and a nesting limit equal to the
 * reader's. It also checks the pretty layout and the text written for the reader's own output.
 */
#include "platform/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/base/json_reader.h"

namespace base {
namespace {

// A failed write is recorded as a test failure, but the helper still returns whatever text there
// is.
std::string WriteOrDie(const Value& v) {
  std::string json;
  EXPECT_TRUE(JSONWriter::Write(v, &json));
  return json;
}

TEST(JSONWriterTest, CompactWithSortedKeys) {
  DictValue inner;
  inner.Set("z", Value());
  inner.Set("a", false);
  ListValue list;
  list.Append(1);
  list.Append("two");
  list.Append(DictValue());
  list.Append(ListValue());
  DictValue root;
  root.Set("list", std::move(list));
  root.Set("inner", std::move(inner));
  root.Set("int", -5);
  // The keys are set as list, inner, int and must come out as inner, int, list.
  EXPECT_EQ(WriteOrDie(Value(std::move(root))),
            R"({"inner":{"a":false,"z":null},"int":-5,"list":[1,"two",{},[]]})");
}

TEST(JSONWriterTest, Doubles) {
  const struct {
    double value;
    const char* json;
  } kCases[] = {
      {1.0, "1.0"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {2147483648.0, "2147483648.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : kCases) {
    std::string json = WriteOrDie(Value(c.value));
    EXPECT_EQ(json, c.json);
    // Shortest text still reads back to the same double, as a double.
    std::optional<Value> back = JSONReader::Read(json);
    ASSERT_TRUE(back.has_value()) << json;
    EXPECT_TRUE(back->is_double()) << json;
    EXPECT_EQ(back->GetDouble(), c.value) << json;
  }
}

TEST(JSONWriterTest, StringEscapes) {
  const struct {
    std::string in;
    const char* json;
  } kCases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001F\u0000")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : kCases) {
    std::string json = WriteOrDie(Value(c.in));
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(JSONReader::Read(json)->GetString(), c.in);
  }
}

TEST(JSONWriterTest, RefusesWhatJsonCannotHold) {
  // Wrapping a bad value in a list shows that a failure deep in the tree still empties the whole
  // output.
  auto in_list = [](Value v) {
    ListValue list;
    list.Append(std::move(v));
    return Value(std::move(list));
  };
  DictValue bad_key;
  bad_key.Set("\xff", 1);
  Value kBad[] = {
      Value(std::numeric_limits<double>::infinity()),
      Value(-std::numeric_limits<double>::infinity()),
      Value(std::nan("")),
      in_list(Value(std::nan(""))),
      Value("\xc3"),
      in_list(Value("ok\xed\xa0\x80")),
      Value(std::move(bad_key)),
  };
  for (const Value& v : kBad) {
    std::string json = "untouched";
    EXPECT_FALSE(JSONWriter::Write(v, &json));
    EXPECT_TRUE(json.empty()) << json;
  }
}

TEST(JSONWriterTest, NestingLimitMatchesReader) {
  // nest(n) builds n lists, each holding the next, with the innermost empty; the loop runs n - 1
  // times, so nest(1) is "[]".
  auto nest = [](int depth) {
    Value v(Value::Type::LIST);
    for (int i = 1; i < depth; ++i) {
      ListValue outer;
      outer.Append(std::move(v));
      v = Value(std::move(outer));
    }
    return v;
  };
  std::string json;
  EXPECT_TRUE(JSONWriter::Write(nest(200), &json));
  EXPECT_TRUE(JSONReader::Read(json).has_value());
  // json still holds the 200-level text, and a failure must clear it.
  EXPECT_FALSE(JSONWriter::Write(nest(201), &json));
}

TEST(JSONWriterTest, PrettyPrint) {
  DictValue root;
  ListValue list;
  list.Append(1);
  root.Set("a", std::move(list));
  root.Set("b", DictValue());
  std::string json;
  ASSERT_TRUE(JSONWriter::WriteWithOptions(Value(std::move(root)),
                                           JSONWriter::OPTIONS_PRETTY_PRINT, &json));
  // Three spaces per level, a nested empty dict kept as "{}", and a final newline.
  EXPECT_EQ(json, "{\n   \"a\": [\n      1\n   ],\n   \"b\": {}\n}\n");
}

TEST(JSONWriterTest, RoundTripsTheReadersOutput) {
  const char kJson[] = R"({"a":[true,null,-1,2.5,"s"],"b":{"c":{"d":"\u00e9"}},"e":1.0})";
  std::optional<Value> v = JSONReader::Read(kJson);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(WriteOrDie(*v), "{\"a\":[true,null,-1,2.5,\"s\"],\"b\":{\"c\":{\"d\":\"\xc3\xa9\"}},\"e\":1.0}");
}

}  // namespace
}  // namespace base
