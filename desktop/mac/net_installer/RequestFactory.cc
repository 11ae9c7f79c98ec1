// The request factory.
#include "desktop/mac/net_installer/RequestFactory.h"

#include <cstdint>
#include <optional>

#include "absl/strings/str_format.h"
#include "platform/base/sys_info.h"
#include "platform/foundation/main_bundle.h"

namespace {

// The header's name and the two fixed parts of its value.
constexpr char kUserAgentHeader[] = "User-Agent";
constexpr char kUserAgentProduct[] = "Kelvo NetInstaller";
constexpr char kUserAgentSystem[] = "Mac OS X";
// What the platform's formatting writes for a missing object, which the servers see when the
// bundle has no short version.
constexpr char kMissingText[] = "(null)";

}  // namespace

// Both the bundle version and the system version are read anew on every call. For example, a
// bundle version "1.2" on system 14.5.1 gives "Kelvo NetInstaller/1.2 Mac OS X/14.5.1".
std::string InstallerUserAgent() {
  std::optional<std::string> version =
      foundation::BundleShortVersionString(*foundation::MainBundle());
  // If the platform call fills nothing, the zero defaults give "0.0.0".
  int32_t major = 0, minor = 0, patch = 0;
  base::OperatingSystemVersionNumbers(&major, &minor, &patch);
  // A bundle with no short version puts "(null)" after the slash.
  return absl::StrFormat("%s/%s %s/%s", kUserAgentProduct, version.value_or(kMissingText),
                         kUserAgentSystem, absl::StrFormat("%d.%d.%d", major, minor, patch));
}

// Each call builds a new request and a new User-Agent text.
foundation::URLRequest CreateRequestWithUserAgent(const base::Url& url) {
  foundation::URLRequest request(
      url, foundation::URLRequestCachePolicy::kReloadIgnoringLocalCacheData,
      kRequestTimeoutInterval);
  // The value comes first and the header field second, in that argument order.
  request.setValueForHTTPHeaderField(InstallerUserAgent(), kUserAgentHeader);
  return request;
}

// The text is parsed and then handed to the Url overload, so both overloads give the same request
// for the same URL.
foundation::URLRequest CreateRequestWithUserAgent(const std::string& url) {
  return CreateRequestWithUserAgent(base::Url::Parse(url));
}
