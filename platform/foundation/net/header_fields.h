// Case-insensitive lookup in a list of HTTP header fields, shared by requests and responses.
#ifndef PLATFORM_FOUNDATION_NET_HEADER_FIELDS_H_
#define PLATFORM_FOUNDATION_NET_HEADER_FIELDS_H_

#include <string>
#include <utility>
#include <vector>

namespace foundation::internal {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The entry named |name| (ASCII case ignored), or end().
HeaderList::const_iterator FindHeader(const HeaderList& headers, const std::string& name);
HeaderList::iterator FindHeader(HeaderList& headers, const std::string& name);

}  // namespace foundation::internal

#endif  // PLATFORM_FOUNDATION_NET_HEADER_FIELDS_H_
