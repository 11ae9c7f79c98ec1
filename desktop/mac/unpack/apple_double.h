// AppleDouble data (the "._" companions of files in archives made on a Mac): its extended
// attributes, Finder information and resource fork, and applying them to the file described.
//
// Attributes are applied as Linux extended attributes with the "user." prefix. Access-control
// lists have no counterpart here and are applied as the attribute that carries them.
#ifndef DESKTOP_MAC_UNPACK_APPLE_DOUBLE_H_
#define DESKTOP_MAC_UNPACK_APPLE_DOUBLE_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace unpack {

inline constexpr char kFinderInfoAttribute[] = "com.apple.FinderInfo";
inline constexpr char kResourceForkAttribute[] = "com.apple.ResourceFork";
// The most AppleDouble data taken for one file: far above the few kilobytes of attributes the
// files of a bundle carry, and little enough to hold in memory while it is applied.
inline constexpr size_t kMaxAppleDoubleSize = 16 << 20;

// Name and value of each attribute in |data|; false when |data| is not well-formed AppleDouble.
[[nodiscard]] bool ParseAppleDouble(std::string_view data,
                                    std::vector<std::pair<std::string, std::string>>* attributes);

// Applies the AppleDouble file |apple_double| to |target| (relative to the working directory;
// empty means the directory itself) without following symbolic links anywhere on the way.
// False when nothing could be applied, also when |apple_double| is not a regular file of at
// most kMaxAppleDoubleSize bytes; callers may ignore it.
bool ApplyAppleDouble(const std::filesystem::path& apple_double,
                      const std::filesystem::path& target);

}  // namespace unpack

#endif  // DESKTOP_MAC_UNPACK_APPLE_DOUBLE_H_
