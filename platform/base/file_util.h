// Whole-file reads and writes, directory creation, a recursive delete that never follows
// symbolic links, and the process's temporary-files root with its naming rule for new
// temporary files and directories. Paths are std::filesystem::path; every fallible call
// reports failure by its result.
#ifndef PLATFORM_BASE_FILE_UTIL_H_
#define PLATFORM_BASE_FILE_UTIL_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// Reads the whole regular file at |path| into |contents| (replaced). False when it cannot be
// read or is not a regular file (a FIFO, a device, a socket), without blocking on it.
[[nodiscard]] bool ReadFileToString(const std::filesystem::path& path, std::string* contents);

// Writes |data| to |path| (created with 0666 less the umask, or truncated).
[[nodiscard]] bool WriteFile(const std::filesystem::path& path, std::string_view data);

// Replaces |path| by a file holding |data| with exactly |mode|: the data goes to a temporary file
// in the same folder, is synced, then renamed over |path|. On failure the old file stays whole
// and the temporary file is removed.
[[nodiscard]] bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                                       mode_t mode = 0644);

// Creates |path| and its missing parents with |mode| (less the umask). True when it exists as a
// directory afterwards.
[[nodiscard]] bool CreateDirectories(const std::filesystem::path& path, mode_t mode = 0755);

// Deletes |path| and, for a directory, everything below it. A symbolic link is removed itself,
// never what it points to, at any depth. A directory of the user's own whose modes deny the
// owner reading or changing it is given those rights back first. True when nothing is left at
// |path| (also when nothing was there).
[[nodiscard]] bool DeletePathRecursively(const std::filesystem::path& path);

// Whether something exists at |path| (symbolic links followed).
bool PathExists(const std::filesystem::path& path);
// Whether |path| is a directory (symbolic links followed).
bool DirectoryExists(const std::filesystem::path& path);
// Whether |path| itself is a symbolic link.
bool IsSymbolicLink(const std::filesystem::path& path);

// The temporary-files root: $MAC_CHROMIUM_TMPDIR when set and not empty, unless it is a folder
// of another user or one that others can write without the sticky bit (refused with a
// WARNING, the one line this file logs); else a directory of the user's own, "kelvo-<uid>" in
// $TMPDIR (when absolute) or /tmp, used only when it is a real directory owned by the user with
// no access for others (created 0700 when missing); when that name is taken by anything else, a
// fresh private directory of the process. Empty when none can be had.
std::filesystem::path GetTempDir();

// Creates a new empty file ".Kelvo.XXXXXX" (six random characters) in |dir| with mode 0600.
[[nodiscard]] bool CreateTemporaryFileInDir(const std::filesystem::path& dir,
                                            std::filesystem::path* temp_file);

// Creates a new directory "Kelvo.<prefix>.XXXXXX" (six random characters) in |base_dir| with
// mode 0700.
[[nodiscard]] bool CreateTemporaryDirInDir(const std::filesystem::path& base_dir,
                                           std::string_view prefix, std::filesystem::path* new_dir);

}  // namespace base

#endif  // PLATFORM_BASE_FILE_UTIL_H_
