/*
 * Exercises JSONReader. It checks every value kind and the split at 32 bits between INTEGER and
 * DOUBLE. It checks the 200-level nesting limit for arrays and objects alike, and a broad list of
 * invalid documents, each of which must fail with a non-empty message. It also checks that a stale
 * message is cleared on success and that a null message pointer is accepted.
 */
#include "platform/base/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::string Nested(int depth) {
  // Nested(n) holds n arrays, each inside the last; for example Nested(3) is "[[[]]]", n levels
  // deep.
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JSONReaderTest, ReadsEveryKind) {
  std::optional<Value> v = JSONReader::Read(
      R"( {"b":true,"n":null,"i":-12,"d":1.5,"s":"x\u00e9\n","l":[1,{"k":[]}],"o":{}} )");
  ASSERT_TRUE(v.has_value());
  const DictValue& d = v->GetDict();
  EXPECT_EQ(d.FindBool("b"), true);
  EXPECT_TRUE(d.Find("n")->is_none());
  EXPECT_EQ(d.FindInt("i"), -12);
  EXPECT_EQ(d.FindDouble("d"), 1.5);
  EXPECT_EQ(*d.FindString("s"), "x\xc3\xa9\n");
  ASSERT_NE(d.FindList("l"), nullptr);
  EXPECT_EQ(d.FindList("l")->size(), 2u);
  EXPECT_NE(d.FindByDottedPath("o"), nullptr);
  EXPECT_TRUE(d.FindDict("o")->empty());

  // Scalars stand as a whole document too.
  EXPECT_EQ(JSONReader::Read("\"only\"")->GetString(), "only");
  EXPECT_EQ(JSONReader::Read(" 7 ")->GetInt(), 7);
  // An escaped NUL is a character like any other.
  EXPECT_EQ(JSONReader::Read(R"("a\u0000b")")->GetString(), std::string("a\0b", 3));
  // The last of repeated keys wins.
  EXPECT_EQ(JSONReader::Read(R"({"k":1,"k":2})")->GetDict().FindInt("k"), 2);
}

TEST(JSONReaderTest, IntegersWithin32BitsOnly) {
  const struct {
    const char* json;
    Value::Type type;
    double value;
  } kCases[] = {
      {"0", Value::Type::INTEGER, 0},
      {"-0", Value::Type::INTEGER, 0},
      {"2147483647", Value::Type::INTEGER, 2147483647.0},
      {"-2147483648", Value::Type::INTEGER, -2147483648.0},
      {"2147483648", Value::Type::DOUBLE, 2147483648.0},
      {"-2147483649", Value::Type::DOUBLE, -2147483649.0},
      {"9007199254740993", Value::Type::DOUBLE, 9007199254740992.0},
      {"18446744073709551616", Value::Type::DOUBLE, 18446744073709551616.0},
      {"1.0", Value::Type::DOUBLE, 1.0},
      {"1e2", Value::Type::DOUBLE, 100.0},
      {"-2.5E-3", Value::Type::DOUBLE, -0.0025},
  };
  // Each case is compared through GetDouble, including the INTEGER ones. "-0" fits in 32 bits and
  // stays INTEGER. 9007199254740993 is past 2^53, so the double it becomes rounds to
  // 9007199254740992. 18446744073709551616 does not fit in 64 unsigned bits, so the parser itself
  // reports it as a float.
  for (const auto& c : kCases) {
    std::optional<Value> v = JSONReader::Read(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    EXPECT_EQ(v->type(), c.type) << c.json;
    EXPECT_EQ(v->GetDouble(), c.value) << c.json;
  }
}

TEST(JSONReaderTest, NestingLimit) {
  // Exactly 200 levels pass and 201 fail; the message must name the limit, as ValueBuilder::Open
  // writes it.
  EXPECT_TRUE(JSONReader::Read(Nested(200)).has_value());
  std::string error;
  EXPECT_FALSE(JSONReader::ReadAndReturnError(Nested(201), JSON_PARSE_RFC, &error).has_value());
  EXPECT_NE(error.find("200"), std::string::npos) << error;

  // Objects count as levels just as arrays do.
  std::string objects;
  // Opens 201 objects, each holding the next under "a", then closes them with 201 braces.
  for (int i = 0; i < 201; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(201, '}');
  EXPECT_FALSE(JSONReader::Read(objects).has_value());

  // Far deeper hostile input fails the same way, without exhausting the stack.
  EXPECT_FALSE(JSONReader::Read(std::string(1000000, '[')).has_value());
}

TEST(JSONReaderTest, RejectsInvalidInput) {
  // Every entry must fail on its own. Some are caught by the NUL check before parsing and the rest
  // by the parser, whose error text or the fallback "invalid JSON" fills the message.
  const std::string kBad[] = {
      "",
      "   ",
      "[1,]",
      "{\"a\":1,}",
      "[1] x",
      "[1][2]",
      "{a:1}",
      "'single'",
      "[01]",
      "[.5]",
      "[+1]",
      "NaN",
      "Infinity",
      "1e400",
      "[1 2]",
      "{\"a\" 1}",
      "\"unterminated",
      "\"tab\there\"",
      "/* comment */ 1",
      "\"\\x41\"",
      "\"\\ud800\"",               // lone surrogate escape
      "\"\xff\"",                  // not UTF-8 at all
      "\"\xc0\xaf\"",              // overlong "/"
      "\"\xed\xa0\x80\"",          // surrogate encoded as UTF-8
      "\"\xf4\x90\x80\x80\"",      // past U+10FFFF
      "\"\xe2\x82\"",              // truncated sequence
      std::string("[1]\0", 4),     // NUL after the value
      std::string("[1,\0 2]", 7),  // NUL inside
      std::string("\"a\0b\"", 5),  // raw NUL in a string
  };
  for (const std::string& json : kBad) {
    std::string error;
    EXPECT_FALSE(JSONReader::ReadAndReturnError(json, JSON_PARSE_RFC, &error).has_value())
        << json;
    // A failure without a message would leave the caller nothing to report, so the message must
    // never be empty.
    EXPECT_FALSE(error.empty()) << json;
  }
}

TEST(JSONReaderTest, ErrorMessageClearedOnSuccess) {
  // "stale" must be cleared, since a success still writes to a non-null message.
  std::string error = "stale";
  EXPECT_TRUE(JSONReader::ReadAndReturnError("[]", JSON_PARSE_RFC, &error).has_value());
  EXPECT_TRUE(error.empty());
  // A null message pointer is allowed on success.
  EXPECT_TRUE(JSONReader::ReadAndReturnError("[]", JSON_PARSE_RFC, nullptr).has_value());
}

}  // namespace
}  // namespace base
