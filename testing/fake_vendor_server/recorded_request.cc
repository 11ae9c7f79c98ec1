// Header look-up of a recorded request.
#include "testing/fake_vendor_server/recorded_request.h"

#include <strings.h>

namespace testing {

namespace {

// Lengths are compared first so strncasecmp covers whole names: "Host" matches "host" but not
// "Hostname".
bool SameName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// An absent header and one sent empty both give ""; HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return std::string();
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameName(header.first, name)) return true;
  }
  return false;
}

}  // namespace testing
