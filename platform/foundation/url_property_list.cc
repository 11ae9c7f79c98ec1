#include "platform/foundation/url_property_list.h"

#include <cctype>
#include <string_view>

namespace foundation {

namespace {

constexpr char kURLStringKey[] = "_CFURLString";
constexpr char kURLStringTypeKey[] = "_CFURLStringType";
// The type value picks how the string is read: this one as a URL, 0 as a plain path; any other is
// refused.
constexpr int64_t kURLStringTypeURL = 15;
constexpr int64_t kURLStringTypePOSIXPath = 0;

// Every other byte is escaped: a space becomes "%20".
bool KeepsInPath(unsigned char c) {
  return isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                           std::string_view::npos;
}

std::string EscapePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : path) {
    if (KeepsInPath(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Each '%' needs two hex digits after it; "%4" at the end or "%zz" makes the whole path
// unreadable.
std::optional<std::string> UnescapePath(std::string_view escaped) {
  std::string path;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      path += escaped[i];
      continue;
    }
    if (i + 2 >= escaped.size())
      return std::nullopt;
    int high = HexDigit(escaped[i + 1]);
    int low = HexDigit(escaped[i + 2]);
    if (high < 0 || low < 0)
      return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::optional<PlistURL> ParseURL(const std::string& spec) {
  if (spec.empty())
    return std::nullopt;
  for (unsigned char c : spec) {
    // Spaces, control characters and non-ASCII bytes make the string no URL at all.
    if (c <= 0x20 || c >= 0x7f)
      return std::nullopt;
  }
  PlistURL url;
  url.spec = spec;
  size_t colon = spec.find(':');
  bool has_scheme =
      colon != std::string::npos && colon > 0 && isalpha(static_cast<unsigned char>(spec[0]));
  // The scheme is a letter, then letters, digits, '+', '-' or '.'; without one the URL keeps only
  // its string.
  for (size_t i = 0; has_scheme && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(spec[i]);
    has_scheme = isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!has_scheme)
    return url;
  std::string scheme = spec.substr(0, colon);
  for (char& c : scheme)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (scheme != "file")
    return url;
  std::string_view rest = std::string_view(spec).substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    // Only an empty host or "localhost" names a local file; any other host keeps the URL as a
    // non-file one.
    if (!host.empty() && host != "localhost")
      return url;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::optional<std::string> path = UnescapePath(rest);
  if (!path)
    return std::nullopt;
  url.is_file = true;
  url.path = StripTrailingSlash(*path);
  return url;
}

}  // namespace

std::optional<PlistDictionary> FileURLPropertyList(const std::string& path, bool is_directory) {
  if (path.empty() || path[0] != '/')
    return std::nullopt;
  std::string spec = "file://" + EscapePath(path);
  if (is_directory && spec.back() != '/')
    spec += '/';
  PlistDictionary representation;
  representation.emplace(kURLStringKey, PlistValue(spec));
  representation.emplace(kURLStringTypeKey, PlistValue(kURLStringTypeURL));
  return representation;
}

std::optional<PlistURL> URLFromPropertyList(const PlistDictionary& representation) {
  const PlistValue* text = FindPlistKey(representation, kURLStringKey);
  const PlistValue* type = FindPlistKey(representation, kURLStringTypeKey);
  // Both keys are needed, with a string and an integer; anything less gives none.
  if (!text || !text->GetIfString() || !type || !type->GetIfInteger())
    return std::nullopt;
  const std::string& spec = *text->GetIfString();
  switch (*type->GetIfInteger()) {
    case kURLStringTypeURL:
      return ParseURL(spec);
    case kURLStringTypePOSIXPath:
      if (spec.empty() || spec[0] != '/')
        return std::nullopt;
      // The path is kept as given, not unescaped; only trailing slashes are stripped.
      return PlistURL{"file://" + EscapePath(spec), true, StripTrailingSlash(spec)};
    default:
      return std::nullopt;
  }
}

}  // namespace foundation
