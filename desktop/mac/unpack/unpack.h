// Extraction of an archive (tar or zip, optionally xz-compressed) into a directory, with the
// AppleDouble "._" entries re-applied as extended attributes of the files they describe.
//
// Entries that are absolute, contain "..", or would be written through a symbolic link are
// refused, hard-link targets included; so are devices, FIFOs and sockets. Files that were in the
// target before the call (downloads saved beside the archive) are never replaced, written into
// or linked to: an entry that would reach one fails the call. What one call may write is bounded,
// per entry and in all, by the larger of what each entry declares and what it holds (a folder,
// link or empty file counts as one block), so that neither a compression bomb nor a sparse file
// of a huge size gets through, and so is the number of entries. The call
// changes the process's working directory while it runs and restores it: no other thread may
// rely on the working directory meanwhile.
#ifndef DESKTOP_MAC_UNPACK_UNPACK_H_
#define DESKTOP_MAC_UNPACK_UNPACK_H_

#include <cstdint>
#include <filesystem>

// Bounds on what one extraction writes.
struct UnpackLimits {
  uint64_t total_bytes;  // All entries together.
  uint64_t entry_bytes;  // Any one entry.
  uint64_t entries;      // How many entries.
};

// Extracts |archive| into |target| (created with missing parents, mode 0700); true when every
// entry was extracted and the archive's end reached. What was extracted before a failure stays.
bool UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& target);

// UnpackArchive with other bounds than its own, for tests and fuzzers.
bool UnpackArchiveWithLimits(const std::filesystem::path& archive,
                             const std::filesystem::path& target, const UnpackLimits& limits);

#endif  // DESKTOP_MAC_UNPACK_UNPACK_H_
