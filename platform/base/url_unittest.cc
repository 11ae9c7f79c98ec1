/*
 * Table-driven tests of Url: canonical forms and their parts, inputs that must be rejected,
 * schemes and effective ports, loopback detection, relative resolution, query replacement and
 * query-value escaping. Each check adds the case's input to its failure message, so a failing row
 * can be found in the table.
 */
#include "platform/base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Each row gives an input and the expected spec, host, port, path, query and fragment. A port of
// -1 means none was written or the written one equals the scheme's default, as in the ":443" row.
TEST(UrlTest, CanonicalForms) {
  struct Case {
    const char* input;
    const char* spec;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
  } cases[] = {
      {"HTTP://ExAmple.COM", "http://example.com/", "example.com", -1, "/", "", ""},
      {"https://example.com:443/a/./b/../c?x=1&y=%41#top", "https://example.com/a/c?x=1&y=%41#top",
       "example.com", -1, "/a/c", "x=1&y=%41", "top"},
      {"http://example.com:8080/p", "http://example.com:8080/p", "example.com", 8080, "/p", "", ""},
      {"http://b\xc3\xbc"
       "cher.de/",
       "http://xn--bcher-kva.de/", "xn--bcher-kva.de", -1, "/", "", ""},
      {"http://B\xc3\x9c"
       "CHER.DE/",
       "http://xn--bcher-kva.de/", "xn--bcher-kva.de", -1, "/", "", ""},
      // Non-transitional mapping: the sharp s stays a letter of its own.
      {"https://fa\xc3\x9f.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de", -1, "/", "", ""},
      {"http://[::1]:9000/x", "http://[::1]:9000/x", "[::1]", 9000, "/x", "", ""},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", -1, "/", "", ""},
      {"http://example.com/\xc3\xa9?q=\xc3\xa9#\xc3\xa9",
       "http://example.com/%c3%a9?q=%c3%a9#%c3%a9", "example.com", -1, "/%c3%a9", "q=%c3%a9",
       "%c3%a9"},
      {"http://example.com/a b", "http://example.com/a%20b", "example.com", -1, "/a%20b", "", ""},
      {"ftp://files.example.com/pub", "ftp://files.example.com/pub", "files.example.com", -1,
       "/pub", "", ""},
      {"file:///etc/hosts", "file:///etc/hosts", "", -1, "/etc/hosts", "", ""},
  };
  // ASSERT stops at the first row that fails to parse, since every later check would read the
  // parts of an invalid Url.
  for (const Case& c : cases) {
    Url url = Url::Parse(c.input);
    ASSERT_TRUE(url.is_valid()) << c.input;
    EXPECT_EQ(url.spec(), c.spec) << c.input;
    EXPECT_EQ(url.host(), c.host) << c.input;
    EXPECT_EQ(url.port(), c.port) << c.input;
    EXPECT_EQ(url.path(), c.path) << c.input;
    EXPECT_EQ(url.query(), c.query) << c.input;
    EXPECT_EQ(url.fragment(), c.fragment) << c.input;
    // The canonical text is a fixed point.
    EXPECT_EQ(Url::Parse(url.spec()).spec(), url.spec()) << c.input;
  }
}

TEST(UrlTest, InvalidInputs) {
  // The explicit length of 24 keeps the embedded NUL and everything after it. Built as a plain C
  // string, the text would end at the NUL and parse as a different, valid URL.
  const std::string with_nul("http://a.com\0.evil.test/", 24);
  // Covers empty text, a missing scheme, a missing host, a blank inside the host, a port out of
  // range, a bad punycode label, a scheme written without "//", and an embedded NUL.
  for (std::string_view input :
       {std::string_view(""), std::string_view("example.com"), std::string_view("http://"),
        std::string_view("http://exa mple.com/"), std::string_view("http://example.com:99999/"),
        std::string_view("http://xn--a.com/"), std::string_view("javascript:alert(1)"),
        std::string_view(with_nul)}) {
    Url url = Url::Parse(input);
    EXPECT_FALSE(url.is_valid()) << input;
    // An invalid Url must also give empty parts and false or invalid from every query, not just
    // from is_valid().
    EXPECT_EQ(url.spec(), "") << input;
    EXPECT_EQ(url.host(), "") << input;
    EXPECT_FALSE(url.SchemeIsHTTPOrHTTPS()) << input;
    EXPECT_FALSE(url.HostIsLoopback()) << input;
    EXPECT_FALSE(url.Resolve("/x").is_valid()) << input;
  }
}

// An effective port of -1 is expected for file:, where libcurl answers 0, and for a scheme with no
// known default port.
TEST(UrlTest, SchemesAndPorts) {
  struct Case {
    const char* input;
    bool web;
    int effective_port;
  } cases[] = {
      {"http://a.test/", true, 80},         {"HTTPS://a.test/", true, 443},
      {"https://a.test:8443/", true, 8443}, {"ftp://a.test/", false, 21},
      {"file:///tmp/x", false, -1},         {"gopher+x://a.test/", false, -1},
  };
  for (const Case& c : cases) {
    Url url = Url::Parse(c.input);
    ASSERT_TRUE(url.is_valid()) << c.input;
    EXPECT_EQ(url.SchemeIsHTTPOrHTTPS(), c.web) << c.input;
    EXPECT_EQ(url.EffectivePort(), c.effective_port) << c.input;
  }
}

TEST(UrlTest, LoopbackHosts) {
  struct Case {
    const char* input;
    bool loopback;
  } cases[] = {
      {"http://localhost:8000/", true},
      {"http://LOCALHOST/", true},
      {"http://127.0.0.1/", true},
      {"http://127.45.6.7:1/", true},
      {"http://[::1]:443/", true},
      {"http://[0:0::1]/", true},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://localhost.evil.test/", false},
      {"http://127.0.0.1.evil.test/", false},
      {"http://example.com/", false},
      {"file:///tmp/x", false},
  };
  for (const Case& c : cases) {
    Url url = Url::Parse(c.input);
    ASSERT_TRUE(url.is_valid()) << c.input;
    EXPECT_EQ(url.HostIsLoopback(), c.loopback) << c.input;
  }
}

// The base carries a query and a fragment, so each row shows which parts the reference replaces or
// drops. "?q=3" keeps the path but loses both the old query and the fragment.
TEST(UrlTest, ResolveRelativeReferences) {
  const Url base = Url::Parse("https://update.kelvo.test/dir/file?old=1#frag");
  struct Case {
    const char* relative;
    const char* resolved;
  } cases[] = {
      {"other", "https://update.kelvo.test/dir/other"},
      {"../up", "https://update.kelvo.test/up"},
      {"/abs?x=2", "https://update.kelvo.test/abs?x=2"},
      {"?q=3", "https://update.kelvo.test/dir/file?q=3"},
      {"//cdn.kelvo.test/pkg", "https://cdn.kelvo.test/pkg"},
      {"//B\xc3\xbc"
       "cher.de/",
       "https://xn--bcher-kva.de/"},
      {"http://Mirror.TEST:80/x", "http://mirror.test/x"},
  };
  for (const Case& c : cases) {
    Url resolved = base.Resolve(c.relative);
    ASSERT_TRUE(resolved.is_valid()) << c.relative;
    EXPECT_EQ(resolved.spec(), c.resolved) << c.relative;
  }
  // A blank in the host must fail resolution. So must an embedded NUL, which is passed with an
  // explicit length of 4 so that it reaches Resolve.
  EXPECT_FALSE(base.Resolve("http://exa mple/").is_valid());
  EXPECT_FALSE(base.Resolve(std::string_view("/a\0b", 4)).is_valid());
}

// Replacing the query must keep the fragment. Empty text removes the "?", and "%2F" comes back
// written as "%2f", libcurl's lower-case form.
TEST(UrlTest, WithQueryReplacesOnlyTheQuery) {
  const Url url = Url::Parse("https://config.kelvo.test/v0/config?old=1#frag");
  struct Case {
    const char* query;
    const char* spec;
  } cases[] = {
      {"a=1&b=%20x", "https://config.kelvo.test/v0/config?a=1&b=%20x#frag"},
      {"", "https://config.kelvo.test/v0/config#frag"},
      // What may not stand in a query is encoded; escapes already there are kept.
      {"v=a b#c\xc3\xa9&w=%2F", "https://config.kelvo.test/v0/config?v=a%20b%23c%c3%a9&w=%2f#frag"},
  };
  for (const Case& c : cases) {
    Url replaced = url.WithQuery(c.query);
    ASSERT_TRUE(replaced.is_valid()) << c.query;
    EXPECT_EQ(replaced.spec(), c.spec) << c.query;
    // Reparsing the new spec must give back the same query, so the text WithQuery wrote is already
    // canonical.
    EXPECT_EQ(Url::Parse(replaced.spec()).query(), replaced.query()) << c.query;
  }
  // A default-constructed Url is invalid, and WithQuery keeps it invalid.
  EXPECT_FALSE(Url().WithQuery("a=1").is_valid());
}

// Unlike WithQuery, EscapeQueryParamValue also encodes "&", "=", "/", "?", "+" and "%", and writes
// its escapes in upper case. Non-ASCII and control bytes are escaped one byte at a time.
TEST(UrlTest, EscapeQueryParamValue) {
  struct Case {
    const char* value;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d/e?f#g+h%", "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
      {"(null)", "%28null%29"},
      {"\xc3\xa9\x01", "%C3%A9%01"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeQueryParamValue(c.value), c.escaped) << c.value;
}

}  // namespace
}  // namespace base
