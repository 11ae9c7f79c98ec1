// Parses JSON text (RFC 8259) into a base::Value. Integers that fit in 32 bits become INTEGER,
// every other number DOUBLE. Input nested deeper than 200 arrays or objects, invalid UTF-8 in a
// string, a NUL byte and anything after the value are errors; the reader never recurses per
// level, so hostile input cannot exhaust the stack.
#ifndef PLATFORM_BASE_JSON_READER_H_
#define PLATFORM_BASE_JSON_READER_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/values.h"

namespace base {

enum JSONParserOptions {
  // Strict RFC 8259, the only mode there is.
  JSON_PARSE_RFC = 0,
};

class JSONReader {
 public:
  // The deepest nesting of arrays and objects accepted.
  static constexpr int kStackMaxDepth = kMaxValueNesting;

  // The value of |json|, or empty when it is not valid JSON.
  static std::optional<Value> Read(std::string_view json, int options = JSON_PARSE_RFC);

  // As Read; on failure also describes the error in |error_message| (which may be null).
  static std::optional<Value> ReadAndReturnError(std::string_view json, int options,
                                                 std::string* error_message);
};

}  // namespace base

#endif  // PLATFORM_BASE_JSON_READER_H_
