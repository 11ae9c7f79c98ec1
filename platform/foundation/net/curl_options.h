// The libcurl settings every connection of this layer shares: http and https only, peer and
// host verification against the system's trust store (which SSL_CERT_FILE and SSL_CERT_DIR
// replace, as they do for OpenSSL), proxies from the environment, no signals, never verbose.
#ifndef PLATFORM_FOUNDATION_NET_CURL_OPTIONS_H_
#define PLATFORM_FOUNDATION_NET_CURL_OPTIONS_H_

#include <curl/curl.h>

namespace foundation::internal {

// Applies the shared settings to |easy|.
void SetCommonCurlOptions(CURL* easy);

}  // namespace foundation::internal

#endif  // PLATFORM_FOUNDATION_NET_CURL_OPTIONS_H_
