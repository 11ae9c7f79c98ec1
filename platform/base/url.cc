// Parsing and resolution are libcurl's URL API; host names go through ICU's UTS #46 mapping, as
// browsers do, so that two spellings of one host compare equal.
#include "platform/base/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/base/logging.h"

namespace base {
namespace {

// Lets a unique_ptr free a libcurl URL handle through curl_url_cleanup.
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using ScopedCurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// CURLU_NON_SUPPORT_SCHEME lets schemes libcurl does not speak itself still parse, such as
// "gopher+x:" in the tests. CURLU_URLENCODE percent-encodes what the input left raw, such as the
// blank in "/a b".
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// Errors of the strict DNS rules that URLs do not follow (hyphen placement, label lengths).
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                        UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Nothing when libcurl reports the part as absent or fails. Otherwise the text libcurl allocated
// is copied and freed with curl_free.
std::optional<std::string> GetPart(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

// The shared UTS #46 mapper; ICU allows concurrent use of one instance.
const UIDNA* Idna() {
  // Opened once, on the first call, by the thread-safe static initializer and never closed. A
  // failure to open is fatal through CHECK.
  static const UIDNA* idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    const UIDNA* result = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &error);
    CHECK(U_SUCCESS(error)) << "uidna_openUTS46: " << u_errorName(error);
    return result;
  }();
  return idna;
}

// The ASCII form of a host name in lower case, or nothing when it is not a valid name.
std::optional<std::string> HostToAscii(const std::string& host) {
  // The buffer starts at four bytes per input byte, and at least 64, so a 10-byte host gets 64
  // bytes. On overflow ICU returns the needed length, the buffer is resized to it plus one and the
  // second attempt runs.
  std::string ascii(std::max<size_t>(host.size() * 4, 64), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(Idna(), host.data(), static_cast<int32_t>(host.size()), ascii.data(),
                               static_cast<int32_t>(ascii.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      ascii.resize(static_cast<size_t>(length) + 1);
      continue;
    }
    // Any IDNA error outside the ignored hyphen and length rules rejects the host. So does an
    // empty result.
    if (U_FAILURE(error) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length == 0) {
      return std::nullopt;
    }
    ascii.resize(static_cast<size_t>(length));
    return ascii;
  }
  // Reached only when the second, exactly sized attempt still reports overflow.
  return std::nullopt;
}

// One byte as "%" and two upper-case hex digits: 0xC3 becomes "%C3".
void AppendEscaped(unsigned char c, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0xF]);
}

// Percent-encodes what may not stand in a query or fragment: controls, blanks, non-ASCII bytes,
// quotes, angle brackets and "#". Existing escapes are kept.
std::string EscapeDisallowed(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The bound at 0x20 takes in every control and the space, and the bound at 0x7F takes in DEL
    // and every non-ASCII byte. "%" is not in the set, so an existing "%41" passes through
    // unchanged.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '`') {
      AppendEscaped(c, &out);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Returns null rather than an invalid Url, so callers can tell a parse failure apart. curl_url()
// returns null only when it cannot allocate, which CHECK makes fatal.
ScopedCurlUrl ParseIntoHandle(std::string_view text) {
  // libcurl reads C strings: an embedded NUL would silently cut the URL short.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  ScopedCurlUrl handle(curl_url());
  CHECK(handle);
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags) !=
      CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

}  // namespace

Url::Url() = default;

Url Url::Parse(std::string_view text) {
  ScopedCurlUrl handle = ParseIntoHandle(text);
  return handle ? FromHandle(handle.get()) : Url();
}

// The handle holds a parsed URL already. The host and fragment are normalized in place in the
// handle, and then every part is read back from it, so spec_ and the single parts always agree.
// Every failure returns a fresh invalid Url, and |url| is filled only once the spec has been read,
// so no partly filled Url escapes.
Url Url::FromHandle(CURLU* handle) {
  Url url;
  std::optional<std::string> scheme = GetPart(handle, CURLUPART_SCHEME);
  if (!scheme) return Url();
  std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  std::string host = GetPart(handle, CURLUPART_HOST).value_or("");
  if (!host.empty() && host[0] != '[') {
    std::optional<std::string> ascii = HostToAscii(host);
    if (!ascii) return Url();
    // The ASCII form is written back into the handle only when it differs from the parsed host.
    // The spec read later then carries the same "xn--" form that host_ holds.
    if (*ascii != host && curl_url_set(handle, CURLUPART_HOST, ascii->c_str(), 0) != CURLUE_OK) {
      return Url();
    }
    host = *ascii;
  }

  // The fragment is escaped by EscapeDisallowed and written back only if that changed it.
  std::optional<std::string> fragment = GetPart(handle, CURLUPART_FRAGMENT);
  if (fragment) {
    std::string escaped = EscapeDisallowed(*fragment);
    if (escaped != *fragment &&
        curl_url_set(handle, CURLUPART_FRAGMENT, escaped.c_str(), 0) != CURLUE_OK) {
      return Url();
    }
    // Read back: libcurl writes escapes in its own (lower-case) form.
    fragment = GetPart(handle, CURLUPART_FRAGMENT);
  }

  std::optional<std::string> spec = GetPart(handle, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!spec) return Url();

  url.valid_ = true;
  url.spec_ = std::move(*spec);
  url.scheme_ = std::move(*scheme);
  url.host_ = std::move(host);
  // With the same flag, port_ stays -1 both when no port was written and when the written one is
  // the default.
  if (std::optional<std::string> port = GetPart(handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    url.port_ = std::atoi(port->c_str());
  }
  // CURLU_DEFAULT_PORT answers the scheme's default when no port was written, e.g. 21 for ftp.
  if (std::optional<std::string> port = GetPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    // libcurl answers 0 for schemes without a port (file:).
    url.default_port_ = std::atoi(port->c_str()) > 0 ? std::atoi(port->c_str()) : -1;
  }
  url.path_ = GetPart(handle, CURLUPART_PATH).value_or("");
  url.query_ = GetPart(handle, CURLUPART_QUERY).value_or("");
  url.fragment_ = fragment.value_or("");
  return url;
}

int Url::EffectivePort() const { return port_ != -1 ? port_ : default_port_; }

// Reparses this URL's own spec into a new handle, then sets |relative| as the whole URL on that
// handle. libcurl resolves it against the URL the handle already holds. The spec came from a
// successful parse, so reparsing it is expected to succeed, which the CHECK asserts.
Url Url::Resolve(std::string_view relative) const {
  if (!valid_ || relative.find('\0') != std::string_view::npos) return Url();
  ScopedCurlUrl handle = ParseIntoHandle(spec_);
  CHECK(handle);
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(relative).c_str(), kParseFlags) !=
      CURLUE_OK) {
    return Url();
  }
  return FromHandle(handle.get());
}

Url Url::WithQuery(std::string_view encoded_query) const {
  if (!valid_) return Url();
  ScopedCurlUrl handle = ParseIntoHandle(spec_);
  CHECK(handle);
  // EscapeDisallowed keeps existing escapes, so an already-encoded query passes through as
  // written. A null part makes libcurl remove the query, so the spec loses its "?".
  std::string query = EscapeDisallowed(encoded_query);
  if (curl_url_set(handle.get(), CURLUPART_QUERY, query.empty() ? nullptr : query.c_str(), 0) !=
      CURLUE_OK) {
    return Url();
  }
  return FromHandle(handle.get());
}

bool Url::SchemeIsHTTPOrHTTPS() const {
  return valid_ && (scheme_ == "http" || scheme_ == "https");
}

// host_ comes from FromHandle already in ASCII lower case, so "LOCALHOST" matches the literal
// "localhost".
bool Url::HostIsLoopback() const {
  if (!valid_ || host_.empty()) return false;
  if (host_ == "localhost") return true;
  // The brackets are stripped before inet_pton, so "[0:0::1]" parses as ::1 and counts as
  // loopback.
  if (host_.front() == '[' && host_.back() == ']') {
    in6_addr address;
    std::string inner = host_.substr(1, host_.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address;
  return inet_pton(AF_INET, host_.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Only ASCII letters and digits and "-._~" pass unchanged. The c < 0x80 test keeps a
// locale-dependent isalnum from letting high bytes through. "a b&c" gives "a%20b%26c", with the
// escapes in upper case.
std::string EscapeQueryParamValue(std::string_view value) {
  std::string out;
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) && c < 0x80) {
      out.push_back(ch);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      AppendEscaped(c, &out);
    }
  }
  return out;
}

}  // namespace base
