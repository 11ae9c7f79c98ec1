// The status line and header fields of one HTTP reply, with the URL that answered. Immutable;
// shared between the session and the callbacks that read it.
#ifndef PLATFORM_FOUNDATION_NET_HTTP_URL_RESPONSE_H_
#define PLATFORM_FOUNDATION_NET_HTTP_URL_RESPONSE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/url.h"

namespace foundation {

class HTTPURLResponse {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  HTTPURLResponse(base::Url url, int status_code, HeaderFields headers);

  // The URL of the reply (after followed redirects, the last one).
  const base::Url& URL() const { return url_; }
  int statusCode() const { return status_code_; }
  // The value of |field| (case ignored), or none; a repeated field gives its first value.
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
  // Every header field as received, in order.
  const HeaderFields& allHeaderFields() const { return headers_; }

 private:
  base::Url url_;
  int status_code_;
  HeaderFields headers_;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_HTTP_URL_RESPONSE_H_
