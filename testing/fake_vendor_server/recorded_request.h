// One request as the fake vendor server received it, kept for a test's assertions.
#ifndef TESTING_FAKE_VENDOR_SERVER_RECORDED_REQUEST_H_
#define TESTING_FAKE_VENDOR_SERVER_RECORDED_REQUEST_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing {

struct RecordedRequest {
  // The first value of header `name` (compared without case), or "" when it is absent.
  std::string Header(std::string_view name) const;
  // Whether header `name` (compared without case) was sent at all, even empty.
  bool HasHeader(std::string_view name) const;

  std::string scheme;  // "https" or "http"
  std::string method;
  std::string path;   // as sent, without the query
  std::string query;  // the raw query after "?", still percent-encoded; "" when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace testing

#endif  // TESTING_FAKE_VENDOR_SERVER_RECORDED_REQUEST_H_
