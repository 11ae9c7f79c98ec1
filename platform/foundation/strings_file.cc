// The strings-file reader: the text decoded to UTF-8 first, then one pass over its entries.
#include "platform/foundation/strings_file.h"

#include <algorithm>
#include <utility>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "platform/base/command_line.h"

namespace foundation {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
// The Unicode line and paragraph separators, which count as white space.
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

// U8_APPEND_UNSAFE does no checking, so every caller passes a Unicode scalar value: a decoded
// pair, a non-surrogate unit, an ASCII octal value or the replacement character, never a lone
// surrogate.
void AppendUTF8(char32_t c, std::string* out) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out->append(bytes, static_cast<size_t>(length));
}

// |bytes| (after the byte-order mark) as UTF-8; false on an odd length or a lone surrogate.
bool DecodeUTF16(std::string_view bytes, bool big_endian, std::string* out) {
  if (bytes.size() % 2 != 0) return false;
  auto unit_at = [&](size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    // Bytes D8 3D give 0xD83D big-endian and 0x3DD8 little-endian.
    return static_cast<char32_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t unit = unit_at(i);
    // A trail unit with no lead before it is refused.
    if (U16_IS_TRAIL(unit)) return false;
    if (U16_IS_LEAD(unit)) {
      // A lead unit in the last two bytes has no room for its partner.
      if (i + 2 >= bytes.size()) return false;
      const char32_t low = unit_at(i + 2);
      if (!U16_IS_TRAIL(low)) return false;
      unit = U16_GET_SUPPLEMENTARY(unit, low);
      // Skips the low unit; the loop step then moves past it.
      i += 2;
    }
    AppendUTF8(unit, out);
  }
  return true;
}

// The file's text in UTF-8, or none with |error| set.
std::optional<std::string> DecodeText(std::string_view data, std::string* error) {
  std::string text;
  if (data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE")) {
    // The first byte tells the order: FE FF is big-endian, FF FE little-endian. The two bytes of
    // the mark are dropped before decoding.
    if (DecodeUTF16(data.substr(2), data[0] == '\xFE', &text)) return text;
    *error = "not valid UTF-16";
    return std::nullopt;
  }
  // The UTF-8 mark is dropped before validation, so it never lands in the first key.
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (!base::IsStringUTF8(data)) {
    *error = "not valid UTF-8";
    return std::nullopt;
  }
  return std::string(data);
}

// A run of these forms an unquoted key or value; anything else, every non-ASCII byte included,
// ends the run.
bool IsUnquotedCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '_' || c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Each round skips space, returns the table at the end, reads a key, then takes either ';' (the
  // key maps to itself) or '=', a value and ';'. Every break path has set error_ through Fail
  // first, so a failure always carries a message and no partial table is returned.
  std::optional<StringsTable> Parse(std::string* error) {
    StringsTable table;
    for (;;) {
      if (!SkipSpace()) break;
      if (AtEnd()) return table;
      std::optional<std::string> key = ParseString();
      if (!key || !SkipSpace()) break;
      std::string value;
      if (Next(';')) {
        value = *key;
      } else if (Next('=')) {
        std::optional<std::string> parsed;
        if (!SkipSpace() || !(parsed = ParseString())) break;
        value = std::move(*parsed);
        if (!SkipSpace()) break;
        if (!Next(';')) {
          Fail("expected ';' after the value");
          break;
        }
      } else {
        Fail("expected '=' or ';' after the key");
        break;
      }
      // A later entry for the same key replaces the earlier one.
      table.insert_or_assign(std::move(*key), std::move(value));
    }
    *error = error_;
    return std::nullopt;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }

  // Takes |c| when it is the next character.
  bool Next(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void Fail(std::string_view message) {
    const auto line = std::count(text_.begin(), text_.begin() + std::min(pos_, text_.size()), '\n');
    error_ = "line " + std::to_string(line + 1) + ": " + std::string(message);
  }

  // Skips white space and comments; false at a comment that never ends.
  bool SkipSpace() {
    while (!AtEnd()) {
      const std::string_view rest = text_.substr(pos_);
      const char c = rest[0];
      // '\t' through '\r' takes tab, line feed, vertical tab, form feed and carriage return.
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        ++pos_;
      } else if (rest.starts_with(kLineSeparator) || rest.starts_with(kParagraphSeparator)) {
        // Both separators are three bytes in UTF-8, so the line separator's size serves for
        // either.
        pos_ += kLineSeparator.size();
      } else if (rest.starts_with("//")) {
        while (!AtEnd() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else if (rest.starts_with("/*")) {
        const size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          Fail("comment without its end");
          return false;
        }
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // A quoted text or a run of unquoted characters; none (with the error set) when neither
  // starts here.
  std::optional<std::string> ParseString() {
    // Either quote may open a text; only the same one closes it.
    if (!AtEnd() && (text_[pos_] == '"' || text_[pos_] == '\'')) return ParseQuoted();
    const size_t start = pos_;
    while (!AtEnd() && IsUnquotedCharacter(text_[pos_])) ++pos_;
    // An empty run means the next character can start no text, or the text has ended.
    if (pos_ == start) {
      Fail(AtEnd() ? "unexpected end of the file" : "expected a quoted or unquoted text");
      return std::nullopt;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::optional<std::string> ParseQuoted() {
    const char quote = text_[pos_++];
    std::string out;
    while (!AtEnd()) {
      const char c = text_[pos_++];
      // Raw newlines and the other quote character are kept as they are.
      if (c == quote) return out;
      if (c != '\\') {
        out.push_back(c);
      } else if (!AtEnd()) {
        // A backslash as the last character adds nothing; the loop then ends and reports the
        // missing closing quote.
        ParseEscape(&out);
      }
    }
    Fail("quoted text without its closing quote");
    return std::nullopt;
  }

  // The character after a backslash, and what follows it for the longer escapes.
  void ParseEscape(std::string* out) {
    // ParseQuoted calls this only when a character is left, so this read stays in range.
    const char c = text_[pos_++];
    switch (c) {
      case 'a': out->push_back('\a'); return;
      case 'b': out->push_back('\b'); return;
      case 'f': out->push_back('\f'); return;
      case 'n': out->push_back('\n'); return;
      case 'r': out->push_back('\r'); return;
      case 't': out->push_back('\t'); return;
      case 'v': out->push_back('\v'); return;
      case 'U':
      case 'u': AppendUTF8(ParseUnicodeEscape(), out); return;
      default: break;
    }
    // Up to three octal digits in all: "\1019" gives 0101 ('A') followed by a literal 9. Values of
    // 0200 and above become the replacement character.
    if (c >= '0' && c <= '7') {
      int value = c - '0';
      for (int digits = 1; digits < 3 && !AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '7';
           ++digits) {
        value = value * 8 + (text_[pos_++] - '0');
      }
      AppendUTF8(value < 0x80 ? static_cast<char32_t>(value) : kReplacementCharacter, out);
      return;
    }
    // Every other character, including both quotes and the backslash, stands for itself: "\y"
    // gives "y".
    out->push_back(c);
  }

  // Up to four hexadecimal digits (none gives U+0000).
  char32_t ParseHexUnit() {
    // The result is at most 0xFFFF; reading stops at the first non-hex character, so "\U41;" gives
    // 0x41.
    char32_t unit = 0;
    for (int digits = 0; digits < 4 && !AtEnd() && HexValue(text_[pos_]) >= 0; ++digits)
      unit = unit * 16 + static_cast<char32_t>(HexValue(text_[pos_++]));
    return unit;
  }

  // The character of a \U escape, joined with a following \U low surrogate when it is a high one.
  char32_t ParseUnicodeEscape() {
    const char32_t unit = ParseHexUnit();
    // A low surrogate cannot start a pair.
    if (U16_IS_TRAIL(unit)) return kReplacementCharacter;
    if (!U16_IS_LEAD(unit)) return unit;
    // Remembered so that after a high surrogate with no low one, the following text is read
    // normally: in "\UD83D\U0041" the second escape is no low unit, so reading resumes before it
    // and it later yields 'A'.
    const size_t after_high = pos_;
    if (text_.substr(pos_).starts_with("\\U") || text_.substr(pos_).starts_with("\\u")) {
      pos_ += 2;
      const char32_t low = ParseHexUnit();
      if (U16_IS_TRAIL(low)) return U16_GET_SUPPLEMENTARY(unit, low);
    }
    pos_ = after_high;
    return kReplacementCharacter;
  }

  // A view into the caller's text, so the Parser must not outlive it; ParseStringsFile keeps the
  // decoded string alive for the whole Parse call.
  const std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::optional<StringsTable> ParseStringsFile(std::string_view data, std::string* error) {
  std::string ignored;
  // With no error requested, messages go to a local string, so the decoder and parser always have
  // somewhere to write.
  std::string* why = error ? error : &ignored;
  std::optional<std::string> text = DecodeText(data, why);
  if (!text) return std::nullopt;
  // The parser sees only valid UTF-8 and copies it byte for byte, adding only whole characters
  // from escapes, so accepted tables stay UTF-8.
  return Parser(*text).Parse(why);
}

}  // namespace foundation
