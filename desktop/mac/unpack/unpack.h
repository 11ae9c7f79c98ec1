// Extraction of an archive (tar or zip, optionally xz-compressed) into a directory, with the
// AppleDouble "._" entries re-applied as extended attributes of the files they describe.
//
// Entries that are absolute, contain "..", or would be written through a symbolic link are
// refused, hard-link targets included. The call changes the process's working directory while
// it runs and restores it: no other thread may rely on the working directory meanwhile.
#ifndef DESKTOP_MAC_UNPACK_UNPACK_H_
#define DESKTOP_MAC_UNPACK_UNPACK_H_

#include <filesystem>

// Extracts |archive| into |target| (created with missing parents, mode 0700); true when every
// entry was extracted and the archive's end reached. What was extracted before a failure stays.
bool UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& target);

#endif  // DESKTOP_MAC_UNPACK_UNPACK_H_
