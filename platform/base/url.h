// A parsed absolute URL in canonical form: scheme and host in lower case, international host
// names in their ASCII (punycode) form, the default port dropped, dot segments resolved and
// characters that may not stand in a URL percent-encoded (escapes are written in lower case). Any
// scheme written with "//" parses; callers that may only fetch over the web test
// SchemeIsHTTPOrHTTPS(). An invalid Url has empty parts. Copyable value.
#ifndef PLATFORM_BASE_URL_H_
#define PLATFORM_BASE_URL_H_

#include <string>
#include <string_view>

struct Curl_URL;

namespace base {

class Url {
 public:
  // An invalid URL.
  Url();

  // Parses an absolute URL; invalid when |text| is not one.
  static Url Parse(std::string_view text);

  bool is_valid() const { return valid_; }
  // The canonical text of the whole URL; empty when invalid.
  const std::string& spec() const { return spec_; }
  // The scheme in lower case, without ":".
  const std::string& scheme() const { return scheme_; }
  // The host in canonical form; an IPv6 address keeps its brackets.
  const std::string& host() const { return host_; }
  // The port written in the URL, -1 when none (or the scheme's default) was written.
  int port() const { return port_; }
  // port(), else the scheme's default port, else -1.
  int EffectivePort() const;
  // The path as encoded, "/" at least for URLs with a host.
  const std::string& path() const { return path_; }
  // The query as encoded, without "?"; empty when none.
  const std::string& query() const { return query_; }
  // The fragment, without "#"; empty when none.
  const std::string& fragment() const { return fragment_; }

  // |relative| resolved against this URL (as a link or a redirect's Location); invalid when
  // this URL is invalid or the result is not a URL.
  Url Resolve(std::string_view relative) const;
  // This URL with its query replaced by |encoded_query| (already percent-encoded; characters
  // that may not stand in a query are encoded on top); an empty text removes the query.
  Url WithQuery(std::string_view encoded_query) const;

  bool SchemeIsHTTPOrHTTPS() const;
  // Whether the host is "localhost", in 127.0.0.0/8 or ::1.
  bool HostIsLoopback() const;

 private:
  // The canonical form of the URL held by |handle|, which it adjusts on the way.
  static Url FromHandle(Curl_URL* handle);

  bool valid_ = false;
  std::string spec_;
  std::string scheme_;
  std::string host_;
  int port_ = -1;
  int default_port_ = -1;
  std::string path_;
  std::string query_;
  std::string fragment_;
};

// Percent-encodes |value| for use as one value in a query: every byte but the unreserved
// characters (letters, digits, "-", ".", "_", "~") becomes "%XX".
std::string EscapeQueryParamValue(std::string_view value);

}  // namespace base

#endif  // PLATFORM_BASE_URL_H_
