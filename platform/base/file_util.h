// Whole-file reads and writes, directory creation, a recursive delete that never follows
// symbolic links, and the process's temporary-files root with its naming rule for new
// temporary files and directories. Paths are std::filesystem::path; every fallible call
// reports failure by its result.
#ifndef PLATFORM_BASE_FILE_UTIL_H_
#define PLATFORM_BASE_FILE_UTIL_H_

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class TempRoot;

// Reads the whole regular file at |path| into |contents| (replaced). False when it cannot be
// read or is not a regular file (a FIFO, a device, a socket), without blocking on it.
[[nodiscard]] bool ReadFileToString(const std::filesystem::path& path, std::string* contents);

// Opens the regular file at |path| for reading, without blocking on it; -1 (errno set) when it
// cannot be opened or is not a regular file. The caller closes the descriptor.
int OpenRegularFileForReading(const std::filesystem::path& path);

// Reads from |fd| until its end or |limit| bytes into |contents| (replaced). False when a read
// fails.
[[nodiscard]] bool ReadFromFileDescriptor(int fd, size_t limit, std::string* contents);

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

// The temporary-files root, held open by descriptor: $MAC_CHROMIUM_TMPDIR when set and not
// empty, unless it is no folder (nothing is made at a name that is missing), is reached through
// a link or folder that others may change (for root; see TempRoot), is a folder that others may
// change or one of another user (refused with a WARNING, the one line this file logs); else a
// folder of the user's own, "kelvo-<uid>" in $TMPDIR (when absolute) or /tmp, used only when it
// is a real folder of the user's with no access for others (created 0700 when missing); when
// that name is taken by anything else, a fresh private folder of the process. Chosen and opened
// once for the values the two variables hold; null when none can be had.
std::shared_ptr<const TempRoot> GetTempRoot();
// As GetTempRoot(), for the caller that sets the log up: the refusal's text is not logged but
// goes to |refusal| when this call chose the root (else |refusal| is cleared), so that the
// caller can log it once the run's log file is open.
std::shared_ptr<const TempRoot> GetTempRoot(std::string* refusal);

// The path of GetTempRoot(); empty when there is none.
std::filesystem::path GetTempDir();

// Forgets the held temporary-files root, so that the next call chooses and opens it anew
// (tests that change the folders behind the same variables).
void ResetTempRootForTesting();

// Creates a new empty file ".Kelvo.XXXXXX" (six random characters) in |dir| with mode 0600.
[[nodiscard]] bool CreateTemporaryFileInDir(const std::filesystem::path& dir,
                                            std::filesystem::path* temp_file);

// Creates a new directory "Kelvo.<prefix>.XXXXXX" (six random characters) in |base_dir| with
// mode 0700.
[[nodiscard]] bool CreateTemporaryDirInDir(const std::filesystem::path& base_dir,
                                           std::string_view prefix, std::filesystem::path* new_dir);

// Creates a new directory "<stem>XXXXXX" (six random characters) with exactly mode 0700 inside
// the open directory |dir_fd|; its name, or none.
std::optional<std::string> CreateUniqueDirectoryAt(int dir_fd, std::string_view stem);

}  // namespace base

#endif  // PLATFORM_BASE_FILE_UTIL_H_
