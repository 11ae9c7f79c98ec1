// URL request fields.
#include "platform/foundation/net/url_request.h"

#include "platform/foundation/net/header_fields.h"

namespace foundation {

URLRequest::URLRequest(base::Url url, URLRequestCachePolicy cache_policy,
                       double timeout_interval)
    : url_(std::move(url)), cache_policy_(cache_policy), timeout_interval_(timeout_interval) {}

// A field whose name is already present keeps its place and its first spelling, and only its value
// changes; a new name goes at the end. So setting "Accept" and then "accept" leaves one entry,
// still spelled "Accept", holding the second value.
void URLRequest::setValueForHTTPHeaderField(std::string value, const std::string& field) {
  auto it = internal::FindHeader(headers_, field);
  if (it == headers_.end()) {
    headers_.emplace_back(field, std::move(value));
  } else {
    it->second = std::move(value);
  }
}

// Set replaces rather than adds, so at most one entry can match; its value is copied out.
std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
  auto it = internal::FindHeader(headers_, field);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace foundation
