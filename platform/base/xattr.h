// Extended attributes of files under the names the system uses; each name is stored in the
// "user." namespace of the file system. Reading follows symbolic links (an attribute of what a
// path names); writing and removing never do, so that metadata meant for a file inside a tree
// cannot land on a file a link points to.
#ifndef PLATFORM_BASE_XATTR_H_
#define PLATFORM_BASE_XATTR_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// Reads attribute |name| of |path| into |value| (replaced; may be empty). False when the file
// has no such attribute or it cannot be read.
[[nodiscard]] bool GetExtendedAttribute(const std::filesystem::path& path, std::string_view name,
                                        std::string* value);

// Sets attribute |name| of |path| to |value|, replacing an older value.
[[nodiscard]] bool SetExtendedAttribute(const std::filesystem::path& path, std::string_view name,
                                        std::string_view value);

// Removes attribute |name| of |path|; false when it was not there or cannot be removed.
[[nodiscard]] bool RemoveExtendedAttribute(const std::filesystem::path& path,
                                           std::string_view name);

}  // namespace base

#endif  // PLATFORM_BASE_XATTR_H_
