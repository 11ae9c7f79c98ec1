// JSON text from the value tree.
#include "platform/base/json_writer.h"

#include <cmath>

#include <absl/strings/str_format.h>
#include <double-conversion/double-conversion.h>

#include "platform/base/command_line.h"
#include "platform/base/json_reader.h"

namespace base {

namespace {

constexpr int kIndentWidth = 3;

// Appends text to *out_ while it walks the tree recursively. A false return can leave partial text
// behind, which WriteWithOptions then clears.
class Writer {
 public:
  Writer(bool pretty, std::string* out) : pretty_(pretty), out_(out) {}

  // depth counts the containers enclosing node. A container passes depth + 1 to its own writer,
  // which hands that same depth to its children, so the root container is at depth 1.
  bool WriteValue(const Value& node, int depth) {
    switch (node.type()) {
      case Value::Type::NONE:
        out_->append("null");
        return true;
      case Value::Type::BOOLEAN:
        out_->append(node.GetBool() ? "true" : "false");
        return true;
      case Value::Type::INTEGER:
        out_->append(std::to_string(node.GetInt()));
        return true;
      case Value::Type::DOUBLE:
        return WriteDouble(node.GetDouble());
      case Value::Type::STRING:
        return WriteString(node.GetString());
      case Value::Type::DICT:
        return WriteDict(node.GetDict(), depth + 1);
      case Value::Type::LIST:
        return WriteList(node.GetList(), depth + 1);
    }
    // Reached only for a type value outside the listed cases.
    return false;
  }

 private:
  bool WriteDouble(double d) {
    // JSON has no literal for infinities or NaN.
    if (!std::isfinite(d))
      return false;
    char buffer[64];
    double_conversion::StringBuilder builder(buffer, sizeof(buffer));
    // ToShortest gives the fewest digits that read back to the same double. It switches to
    // exponent form only from 1e21 on, so 1e20 prints in full and 1e21 prints as "1e+21".
    if (!double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToShortest(d, &builder))
      return false;
    std::string text = builder.Finalize();
    // Keeps a double a double when the text is read back.
    if (text.find_first_of(".eE") == std::string::npos)
      text += ".0";
    out_->append(text);
    return true;
  }

  bool WriteString(std::string_view s) {
    // Invalid UTF-8 is refused before any byte of the string is written.
    if (!IsStringUTF8(s))
      return false;
    out_->push_back('"');
    for (char c : s) {
      switch (c) {
        case '"':
          out_->append("\\\"");
          break;
        case '\\':
          out_->append("\\\\");
          break;
        case '\b':
          out_->append("\\b");
          break;
        case '\f':
          out_->append("\\f");
          break;
        case '\n':
          out_->append("\\n");
          break;
        case '\r':
          out_->append("\\r");
          break;
        case '\t':
          out_->append("\\t");
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20)
            out_->append(absl::StrFormat("\\u%04X", static_cast<unsigned char>(c)));
          else
            out_->push_back(c);
      }
    }
    out_->push_back('"');
    return true;
  }

  bool WriteDict(const DictValue& dict, int depth) {
    // With the root at depth 1, 200 nested containers pass and the 201st fails, the same limit the
    // reader enforces.
    if (depth > JSONReader::kStackMaxDepth)
      return false;
    out_->push_back('{');
    bool first = true;
    for (const auto& [key, value] : dict) {
      if (!first)
        out_->push_back(',');
      first = false;
      NewLine(depth);
      if (!WriteString(key))
        return false;
      out_->append(pretty_ ? ": " : ":");
      if (!WriteValue(value, depth))
        return false;
    }
    // An empty container stays "{}" or "[]" even when pretty; otherwise the closing bracket goes
    // on its own line, one level less indented.
    if (!first)
      NewLine(depth - 1);
    out_->push_back('}');
    return true;
  }

  bool WriteList(const ListValue& list, int depth) {
    if (depth > JSONReader::kStackMaxDepth)
      return false;
    out_->push_back('[');
    bool first = true;
    for (const Value& value : list) {
      if (!first)
        out_->push_back(',');
      first = false;
      NewLine(depth);
      if (!WriteValue(value, depth))
        return false;
    }
    if (!first)
      NewLine(depth - 1);
    out_->push_back(']');
    return true;
  }

  void NewLine(int depth) {
    if (!pretty_)
      return;
    out_->push_back('\n');
    // At depth 2 this writes 6 spaces, as for the "1" inside the list in the pretty-print test.
    out_->append(static_cast<size_t>(depth * kIndentWidth), ' ');
  }

  const bool pretty_;
  std::string* const out_;
};

}  // namespace

// static
bool JSONWriter::Write(const Value& node, std::string* json) {
  return WriteWithOptions(node, 0, json);
}

// static
bool JSONWriter::WriteWithOptions(const Value& node, int options, std::string* json) {
  // Clearing both here and on failure means *json never holds old or partial text.
  json->clear();
  // Only the pretty-print bit is read; any other bit is ignored.
  bool pretty = options & OPTIONS_PRETTY_PRINT;
  Writer writer(pretty, json);
  if (!writer.WriteValue(node, 0)) {
    json->clear();
    return false;
  }
  if (pretty)
    json->push_back('\n');
  return true;
}

}  // namespace base
