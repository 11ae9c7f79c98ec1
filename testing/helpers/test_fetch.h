// A blocking libcurl client for the rig's own tests: an independent peer of the fake vendor
// server and the CONNECT proxy. It trusts the test PKI's root and nothing else.
#ifndef TESTING_HELPERS_TEST_FETCH_H_
#define TESTING_HELPERS_TEST_FETCH_H_

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace testing {

struct FetchOptions {
  std::string method = "GET";
  std::string body;                  // sent when not empty
  std::vector<std::string> headers;  // "Name: value" lines
  std::string range;                 // "N-" or "N-M"; sent as "Range: bytes=..."
  std::string proxy;                 // "http://127.0.0.1:port"; "" for none
  std::vector<std::string> resolve;  // "host:port:address" entries
  bool verify_status = false;        // demand a good stapled OCSP answer
  bool follow_redirects = false;
  long idle_timeout_seconds = 0;     // fail when no byte arrives for this long; 0 for none
};

struct FetchResult {
  // The value of reply header `name` (compared without case), or "" when absent.
  std::string Header(std::string_view name) const;

  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> header_lines;  // of the last reply, without line ends
  std::string effective_url;
};

// Performs one request to `url`.
FetchResult Fetch(const std::string& url, const FetchOptions& options = FetchOptions());

}  // namespace testing

#endif  // TESTING_HELPERS_TEST_FETCH_H_
