// HTTP reply fields.
#include "platform/foundation/net/http_url_response.h"

#include "platform/foundation/net/header_fields.h"

namespace foundation {

HTTPURLResponse::HTTPURLResponse(base::Url url, int status_code, HeaderFields headers)
    : url_(std::move(url)), status_code_(status_code), headers_(std::move(headers)) {}

// An absent field gives nullopt rather than an empty string, so a field that was sent with an
// empty value can still be told apart.
std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(
    const std::string& field) const {
  auto it = internal::FindHeader(headers_, field);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace foundation
