// The rig's libcurl client.
#include "testing/helpers/test_fetch.h"

#include <strings.h>

#include "testing/pki/test_pki.h"

namespace testing {

namespace {

// Appends each chunk libcurl delivers; returning fewer bytes than given would make libcurl abort
// the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<FetchResult*>(user)->body.append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, the status line included, with its line end still
// attached.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<FetchResult*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line starts the headers of the next reply (after a redirect or a 100).
  if (line.compare(0, 5, "HTTP/") == 0) result->header_lines.clear();
  // The blank line that ends the headers is not stored.
  if (!line.empty()) result->header_lines.push_back(line);
  return size * count;
}

}  // namespace

std::string FetchResult::Header(std::string_view name) const {
  for (const std::string& line : header_lines) {
    // The name must be followed directly by ':', so "Content-Type" matches "content-type: x" but
    // not "Content-Type-X: y"; spaces after the colon are skipped.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      size_t start = name.size() + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
  }
  return std::string();
}

FetchResult Fetch(const std::string& url, const FetchOptions& options) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  for (const std::string& header : options.headers) headers = curl_slist_append(headers, header.c_str());
  // An empty "Expect:" keeps libcurl from sending "Expect: 100-continue" with a body, so no
  // interim reply is awaited.
  headers = curl_slist_append(headers, "Expect:");
  for (const std::string& entry : options.resolve) resolve = curl_slist_append(resolve, entry.c_str());
  const std::string ca = TestPki::Get().root_pem().string();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only the test root is trusted, and CAPATH is cleared so no directory of system roots is
  // searched.
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  if (!options.body.empty()) {
    // POSTFIELDS does not copy the data, so options.body must stay alive until curl_easy_perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  if (!options.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, options.range.c_str());
  // An empty proxy string turns off any proxy taken from the environment; with a proxy, an empty
  // NOPROXY sends every host through it.
  curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
  if (!options.proxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYSTATUS, options.verify_status ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  if (options.idle_timeout_seconds > 0) {
    // A transfer slower than 1 byte per second for idle_timeout_seconds is aborted.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.idle_timeout_seconds);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  result.code = curl_easy_perform(curl);
  // Read even after a failure; it stays 0 when no reply arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    result.effective_url = effective;
  curl_easy_cleanup(curl);
  // The lists are freed only after cleanup, since the handle refers to them until then.
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return result;
}

}  // namespace testing
