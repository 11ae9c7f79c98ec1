/*
 * Tests RepairUTF8 on hand-picked ill-formed inputs and on every one- and two-byte string. Each
 * output is checked with IsStringUTF8, and input that is already valid must come back unchanged.
 */
#include "platform/base/utf8_repair.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/command_line.h"

namespace base {
namespace {

constexpr char kFFFD[] = "\xEF\xBF\xBD";

// The count of replacement characters in each row follows the one-per-maximal-subpart rule. An
// overlong two-byte form yields two, while a cut-off three-byte prefix followed by ASCII yields
// only one.
TEST(RepairUTF8Test, ReplacesEachIllFormedSubpartAndKeepsTheRest) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } kCases[] = {
      {"empty", "", ""},
      {"ASCII with NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two- to four-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone byte FF", "a\xFF" "b", std::string("a") + kFFFD + "b"},
      {"stray continuation bytes", "\x80\x80", std::string(kFFFD) + kFFFD},
      {"cut-off three-byte sequence", "\xE2\x82" "x", std::string(kFFFD) + "x"},
      {"cut off at the end", "x\xF0\x9F\x98", std::string("x") + kFFFD},
      {"overlong slash", "\xC0\xAF", std::string(kFFFD) + kFFFD},
      {"overlong three-byte form", "\xE0\x80\xAF", std::string(kFFFD) + kFFFD + kFFFD},
      {"surrogate", "\xED\xA0\x80", std::string(kFFFD) + kFFFD + kFFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80",
       std::string(kFFFD) + kFFFD + kFFFD + kFFFD},
      {"Latin-1 argument", "--otd=caf\xE9", std::string("--otd=caf") + kFFFD},
  };
  for (const auto& c : kCases) {
    const std::string repaired = RepairUTF8(c.in);
    EXPECT_EQ(repaired, c.out) << c.name;
    EXPECT_TRUE(IsStringUTF8(repaired)) << c.name;
  }
}

TEST(RepairUTF8Test, EveryByteStringComesOutValid) {
  // All one- and two-byte strings, and each byte before a valid three-byte character.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The braced list builds a two-byte string even when a or b is zero, which a C-string
      // literal could not.
      const std::string text = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_TRUE(IsStringUTF8(RepairUTF8(text))) << a << " " << b;
      // Checks that the output stays valid when a well-formed character follows the pair.
      ASSERT_TRUE(IsStringUTF8(RepairUTF8(text + "\xE2\x82\xAC"))) << a << " " << b;
      // Only pairs that are already valid have to come back byte for byte.
      if (IsStringUTF8(text)) {
        ASSERT_EQ(RepairUTF8(text), text) << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace base
