// The property-list form of URLs, as preference files of the platform store them: a dictionary
// of the URL text ("_CFURLString") and its kind ("_CFURLStringType": 15 for a URL text, 0 for a
// file-system path).
#ifndef PLATFORM_FOUNDATION_URL_PROPERTY_LIST_H_
#define PLATFORM_FOUNDATION_URL_PROPERTY_LIST_H_

#include <optional>
#include <string>

#include "platform/foundation/property_list.h"

namespace foundation {

// A URL read from its property-list form.
struct PlistURL {
  // The URL text.
  std::string spec;
  // Whether the scheme is "file" with no host other than "localhost".
  bool is_file = false;
  // For a file URL, the decoded path without a trailing "/" (the root stays "/").
  std::string path;
};

// The property-list form of the file URL of the absolute |path|, ending in "/" when
// |is_directory|; none when |path| is not absolute.
std::optional<PlistDictionary> FileURLPropertyList(const std::string& path, bool is_directory);

// The URL of a property-list form; none when |representation| is no such form or holds no
// valid URL.
std::optional<PlistURL> URLFromPropertyList(const PlistDictionary& representation);

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_URL_PROPERTY_LIST_H_
