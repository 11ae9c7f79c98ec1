// Case-insensitive header lookup.
#include "platform/foundation/net/header_fields.h"

#include <strings.h>

#include <algorithm>

namespace foundation::internal {

// A linear scan that stops at the first match, so a repeated field gives its earliest entry;
// strcasecmp folds ASCII letters only.
HeaderList::const_iterator FindHeader(const HeaderList& headers, const std::string& name) {
  return std::find_if(headers.begin(), headers.end(), [&](const auto& entry) {
    return strcasecmp(entry.first.c_str(), name.c_str()) == 0;
  });
}

// The same scan over a mutable list, so callers can overwrite the matched value in place.
HeaderList::iterator FindHeader(HeaderList& headers, const std::string& name) {
  return std::find_if(headers.begin(), headers.end(), [&](const auto& entry) {
    return strcasecmp(entry.first.c_str(), name.c_str()) == 0;
  });
}

}  // namespace foundation::internal
