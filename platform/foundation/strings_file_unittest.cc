/*
 * Checks ParseStringsFile against tables of texts: accepted inputs with the exact table each must
 * give, refused inputs with a fragment each error must contain, and UTF-16 input in both byte
 * orders. Every row carries a name that is printed on failure. Refused rows match only part of the
 * message, so its wording may change around the fragment.
 */
#include "platform/foundation/strings_file.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation {
namespace {

// Worked rows: in "\U41" the hex digits stop at the closing quote, giving 'A'; "\101\60\7\377"
// gives A, 0 and the bell, then the replacement character for 0377; in "\UD83Dx\UDE00" the high
// unit is followed by 'x' and the low unit stands alone, so each becomes the replacement
// character.
TEST(StringsFileTest, ReadsTheEntriesOfTheFormat) {
  const struct {
    const char* name;
    std::string text;
    StringsTable table;
  } cases[] = {
      {"empty file", "", {}},
      {"only space and comments", " \n/* one */ // two\n\t", {}},
      {"quoted pair", R"("IDS_INSTALL" = "Install";)", {{"IDS_INSTALL", "Install"}}},
      {"space everywhere", "  \"a\"\n=\n\t\"b\"  \n;\n", {{"a", "b"}}},
      {"comments between every part",
       "/* k */ \"a\" /* = */ = // v\n \"b\" /* ; */ ; // end",
       {{"a", "b"}}},
      {"comment markers inside quotes", R"("a" = "/* not */ // a comment";)",
       {{"a", "/* not */ // a comment"}}},
      {"unquoted tokens", "IDS_OK = Ok-1.0/a:b_$;", {{"IDS_OK", "Ok-1.0/a:b_$"}}},
      {"key alone maps to itself", R"("Cancel"; Done;)", {{"Cancel", "Cancel"}, {"Done", "Done"}}},
      {"single quotes", R"('a' = 'say "hi"';)", {{"a", "say \"hi\""}}},
      {"escapes", R"("a" = "q\" b\\ n\n t\t r\r x\y\'";)", {{"a", "q\" b\\ n\n t\t r\r xy'"}}},
      {"unicode escapes", R"("a" = "\U00e9\u20AC\U41";)", {{"a", "\xC3\xA9\xE2\x82\xAC" "A"}}},
      {"surrogate pair", R"("a" = "\UD83D\UDE00";)", {{"a", "\xF0\x9F\x98\x80"}}},
      {"lone surrogates", R"("a" = "\UD83Dx\UDE00";)", {{"a", "\xEF\xBF\xBDx\xEF\xBF\xBD"}}},
      {"octal escapes", R"("a" = "\101\60\7\377";)", {{"a", "A0\a\xEF\xBF\xBD"}}},
      {"literal newline and UTF-8", "\"a\" = \"one\ntwo \xC3\xA9\";", {{"a", "one\ntwo \xC3\xA9"}}},
      {"empty value", R"("a" = "";)", {{"a", ""}}},
      {"later entry wins", R"("a" = "1"; "a" = "2";)", {{"a", "2"}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
      {"placeholders and markup kept", R"("IDS_X" = "%@0 & <b>%@</b>";)",
       {{"IDS_X", "%@0 & <b>%@</b>"}}},
  };
  for (const auto& c : cases) {
    std::string error;
    std::optional<StringsTable> table = ParseStringsFile(c.text, &error);
    // Stops at the first refused row, since comparing its table would be meaningless.
    ASSERT_TRUE(table) << c.name << ": " << error;
    EXPECT_EQ(c.table, *table) << c.name;
  }
}

// Worked rows: "odd UTF-16" leaves three bytes after the mark; in the lone surrogate row, the
// big-endian high unit is followed by a quote unit, not a low one; in "end after =", the value's
// reading finds the end of the text.
TEST(StringsFileTest, RefusesAWholeFileForOneFault) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2: expected ';'"},
      {"missing semicolon at the end", R"("a" = "b")", "expected ';'"},
      {"no value", R"("a" = ;)", "expected a quoted or unquoted text"},
      {"no key", R"(= "b";)", "expected a quoted or unquoted text"},
      {"key without = or ;", R"("a" "b";)", "expected '=' or ';'"},
      {"open quote", "\"a\" = \"b;\n", "closing quote"},
      {"backslash at the end", "\"a\" = \"b\\", "closing quote"},
      {"open comment", "\"a\" = \"b\"; /* never closed", "comment without its end"},
      {"end after =", "\"a\" =", "unexpected end"},
      {"non-ASCII unquoted", "a = \xC3\xA9;", "expected a quoted or unquoted text"},
      {"a dictionary value", R"("a" = { "b" = "c"; };)", "expected a quoted or unquoted text"},
      {"invalid UTF-8", "\"a\" = \"\xC3\";", "not valid UTF-8"},
      {"odd UTF-16", std::string("\xFF\xFE\"\0", 4) + "a", "not valid UTF-16"},
      {"lone UTF-16 surrogate", std::string("\xFE\xFF\xD8\x3D\x00\x22", 6), "not valid UTF-16"},
  };
  for (const auto& c : cases) {
    std::string error;
    // The optional converts to false only when no table was returned.
    EXPECT_FALSE(ParseStringsFile(c.text, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.name << ": " << error;
  }
}

// |text| (ASCII and the one non-ASCII character U+00E9) in UTF-16 with its byte-order mark.
std::string UTF16(const std::string& text, bool big_endian) {
  // The mark comes first; each character then becomes one 16-bit unit.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    // '~' stands for the one non-ASCII character, since every other character maps to the unit of
    // its own value.
    const char16_t unit = c == '~' ? u'\u00e9' : static_cast<char16_t>(c);
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    // The order of the two bytes picks the byte order.
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

TEST(StringsFileTest, ReadsUTF16WithItsByteOrderMark) {
  // Mixes a comment, a literal non-ASCII unit and the escape for the same character; both must
  // decode to the same UTF-8.
  const std::string text = "/* c */ \"IDS_A\" = \"caf~\";\n\"IDS_B\" = \"\\U00e9\";";
  for (bool big_endian : {true, false}) {
    std::optional<StringsTable> table = ParseStringsFile(UTF16(text, big_endian));
    ASSERT_TRUE(table) << big_endian;
    EXPECT_EQ((StringsTable{{"IDS_A", "caf\xC3\xA9"}, {"IDS_B", "\xC3\xA9"}}), *table);
  }
  // A pair of UTF-16 units is one character.
  std::optional<StringsTable> emoji =
      ParseStringsFile(std::string("\xFE\xFF\0a\0;\0\"\xD8\x3D\xDE\x00\0\"\0;", 16));
  // The 16 bytes are the mark (2), "a;" (4), an unquoted key alone that maps to itself, then a
  // quoted surrogate pair (8) and ';' (2).
  ASSERT_TRUE(emoji);
  EXPECT_EQ((StringsTable{{"a", "a"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}}), *emoji);
}

}  // namespace
}  // namespace foundation
