// A URL request: the URL, method, header fields, body, cache policy and time-out of one HTTP
// exchange. A plain copyable value; the session copies it when a task is made, so a caller may
// change its own copy afterwards.
#ifndef PLATFORM_FOUNDATION_NET_URL_REQUEST_H_
#define PLATFORM_FOUNDATION_NET_URL_REQUEST_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/url.h"

namespace foundation {

// Only the policy is kept: the session has no cache, so every request reaches the origin.
enum class URLRequestCachePolicy {
  kUseProtocolCachePolicy = 0,
  kReloadIgnoringLocalCacheData = 1,
};

class URLRequest {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  // A GET of |url| with no header and no body.
  explicit URLRequest(base::Url url,
                      URLRequestCachePolicy cache_policy =
                          URLRequestCachePolicy::kUseProtocolCachePolicy,
                      double timeout_interval = 60.0);

  const base::Url& URL() const { return url_; }
  void setURL(base::Url url) { url_ = std::move(url); }

  // "GET" unless set.
  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }

  // The body sent with the request; none for a GET.
  const std::optional<std::string>& HTTPBody() const { return body_; }
  void setHTTPBody(std::string body) { body_ = std::move(body); }

  URLRequestCachePolicy cachePolicy() const { return cache_policy_; }
  void setCachePolicy(URLRequestCachePolicy policy) { cache_policy_ = policy; }

  // Seconds without a received or sent byte after which the request fails.
  double timeoutInterval() const { return timeout_interval_; }
  void setTimeoutInterval(double seconds) { timeout_interval_ = seconds; }

  // Sets |field| to |value|, replacing a field of the same name (names compare without case).
  void setValueForHTTPHeaderField(std::string value, const std::string& field);
  // The value of |field|, or none.
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
  // Every header field, in the order first set.
  const HeaderFields& allHTTPHeaderFields() const { return headers_; }

 private:
  base::Url url_;
  std::string method_ = "GET";
  std::optional<std::string> body_;
  URLRequestCachePolicy cache_policy_;
  double timeout_interval_;
  HeaderFields headers_;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_REQUEST_H_
