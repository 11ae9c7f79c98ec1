// The package of the installation tests: an xz-compressed tar archive that holds a bundle at its
// top level under the name the installer expects ("KelvoBundleName"), with modes, times and
// symbolic links as they are on disk.
#ifndef TESTING_PACKAGE_BUILDER_PACKAGE_BUILDER_H_
#define TESTING_PACKAGE_BUILDER_PACKAGE_BUILDER_H_

#include <filesystem>
#include <string>

namespace fixtures {

// Writes the tree at |bundle| into the archive |output| as |top_name|/...; |xz_level| 0 to 9.
// False when a file cannot be read or the archive written.
[[nodiscard]] bool BuildPackage(const std::filesystem::path& bundle, const std::string& top_name,
                                const std::filesystem::path& output, int xz_level = 6);

}  // namespace fixtures

#endif  // TESTING_PACKAGE_BUILDER_PACKAGE_BUILDER_H_
