// Writes a base::Value as JSON text: compact, members in key order, strings escaped as JSON
// requires (non-ASCII kept as UTF-8), doubles in their shortest round-trip form with ".0" on
// integral values. It refuses what JSON cannot hold: infinities, NaN, invalid UTF-8, and
// nesting deeper than the reader accepts.
#ifndef PLATFORM_BASE_JSON_WRITER_H_
#define PLATFORM_BASE_JSON_WRITER_H_

#include <string>

#include "platform/base/values.h"

namespace base {

class JSONWriter {
 public:
  enum Options {
    // Three-space indent and a newline after every element.
    OPTIONS_PRETTY_PRINT = 1 << 0,
  };

  // Replaces |*json| with the text of |node|. Returns false (and leaves |*json| empty) when
  // |node| cannot be written.
  [[nodiscard]] static bool Write(const Value& node, std::string* json);

  // As Write, with a bitmask of Options.
  [[nodiscard]] static bool WriteWithOptions(const Value& node, int options, std::string* json);
};

}  // namespace base

#endif  // PLATFORM_BASE_JSON_WRITER_H_
