// JSON parsing through nlohmann-json's event interface, whose parser keeps its own stack instead
// of recursing, building the value tree on an explicit stack of open containers.
#include "platform/base/json_reader.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/logging.h"

namespace base {

namespace {

class ValueBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return AddValue(Value()); }
  bool boolean(bool b) { return AddValue(Value(b)); }

  bool number_integer(json::number_integer_t n) {
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
      return AddValue(Value(static_cast<int>(n)));
    return AddValue(Value(static_cast<double>(n)));
  }

  bool number_unsigned(json::number_unsigned_t n) {
    if (n <= static_cast<json::number_unsigned_t>(std::numeric_limits<int32_t>::max()))
      return AddValue(Value(static_cast<int>(n)));
    return AddValue(Value(static_cast<double>(n)));
  }

  bool number_float(json::number_float_t d, const json::string_t&) {
    return AddValue(Value(static_cast<double>(d)));
  }

  bool string(json::string_t& s) { return AddValue(Value(std::move(s))); }

  bool binary(json::binary_t&) {
    // Only the binary formats produce these; JSON text never does.
    NOTREACHED();
    return false;
  }

  bool start_object(std::size_t) { return Open(Value::Type::DICT); }
  bool key(json::string_t& k) {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }

  bool start_array(std::size_t) { return Open(Value::Type::LIST); }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }
  std::optional<Value> TakeResult() { return std::move(result_); }

 private:
  struct OpenContainer {
    Value container;
    // The key of the member being read, in an object.
    std::string key;
  };

  bool Open(Value::Type type) {
    if (open_.size() >= static_cast<size_t>(JSONReader::kStackMaxDepth)) {
      error_ = "nesting deeper than " + std::to_string(JSONReader::kStackMaxDepth) + " levels";
      return false;
    }
    open_.push_back({Value(type), std::string()});
    return true;
  }

  bool Close() {
    CHECK(!open_.empty());
    Value done = std::move(open_.back().container);
    open_.pop_back();
    return AddValue(std::move(done));
  }

  bool AddValue(Value value) {
    if (open_.empty()) {
      result_ = std::move(value);
      return true;
    }
    OpenContainer& top = open_.back();
    if (ListValue* list = top.container.GetIfList())
      list->Append(std::move(value));
    else
      top.container.GetDict().Set(top.key, std::move(value));
    return true;
  }

  std::vector<OpenContainer> open_;
  std::optional<Value> result_;
  std::string error_;
};

}  // namespace

// static
std::optional<Value> JSONReader::Read(std::string_view json, int options) {
  return ReadAndReturnError(json, options, nullptr);
}

// static
std::optional<Value> JSONReader::ReadAndReturnError(std::string_view json, int options,
                                                    std::string* error_message) {
  CHECK_EQ(options, JSON_PARSE_RFC);
  auto fail = [error_message](std::string message) -> std::optional<Value> {
    if (error_message)
      *error_message = std::move(message);
    return std::nullopt;
  };
  // The parser takes a NUL byte for the end of the input, which would let anything after it
  // through; JSON text never holds one unescaped.
  size_t nul = json.find('\0');
  if (nul != std::string_view::npos)
    return fail("NUL byte at offset " + std::to_string(nul));

  ValueBuilder builder;
  bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                      nlohmann::json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  if (!ok)
    return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  std::optional<Value> result = builder.TakeResult();
  if (!result)
    return fail("invalid JSON");
  if (error_message)
    error_message->clear();
  return result;
}

}  // namespace base
