// File helpers on plain POSIX calls, so that links, modes and partial failures stay in our hands.
#include "platform/base/file_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/temp_root.h"

namespace base {
namespace {

constexpr int kRandomNameAttempts = 100;

// Closes a descriptor on scope exit.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

// Six characters of [A-Za-z0-9] from the kernel's random source.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;
  // Bytes at or past the largest multiple of the alphabet size are dropped to keep it uniform.
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  std::string suffix;
  while (suffix.size() < 6) {
    unsigned char bytes[16];
    ssize_t got = getrandom(bytes, sizeof(bytes), 0);
    if (got < 0) {
      CHECK(errno == EINTR) << "getrandom failed";
      continue;
    }
    for (ssize_t i = 0; i < got && suffix.size() < 6; ++i) {
      if (bytes[i] < kLimit) suffix.push_back(kAlphabet[bytes[i] % kAlphabetSize]);
    }
  }
  return suffix;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Creates ".Kelvo.XXXXXX" in |dir| and returns its open descriptor, or -1.
int CreateAndOpenTemporaryFile(const std::filesystem::path& dir, std::filesystem::path* path) {
  for (int attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
    std::filesystem::path candidate = dir / (".Kelvo." + RandomSuffix());
    int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Opens the directory |name| of |parent_fd| (described by |info|) to delete what it holds. A
// directory of ours that its modes close to us (an archive's 0555 folder) first gets back the
// owner's rights to list and change it; AT_SYMLINK_NOFOLLOW: a directory swapped for a link
// since |info| was read is neither changed nor entered.
int OpenDirectoryToEmpty(int parent_fd, const char* name, const struct stat& info) {
  if (info.st_uid == geteuid() && (info.st_mode & S_IRWXU) != S_IRWXU &&
      fchmodat(parent_fd, name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) {
    return -1;
  }
  return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Deletes everything inside the open directory |dir_fd|, never following links.
bool DeleteDirectoryContents(int dir_fd) {
  // The names are read first and the stream closed, so that each level of a deep tree holds
  // one descriptor only.
  std::vector<std::string> names;
  {
    int list_fd = dup(dir_fd);
    if (list_fd < 0) return false;
    DIR* dir = fdopendir(list_fd);
    if (!dir) {
      close(list_fd);
      return false;
    }
    while (dirent* entry = readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
  }
  bool ok = true;
  for (const std::string& name : names) {
    struct stat info;
    if (fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      int child = OpenDirectoryToEmpty(dir_fd, name.c_str(), info);
      if (child < 0) {
        ok = false;
        continue;
      }
      bool emptied = DeleteDirectoryContents(child);
      close(child);
      if (!emptied || unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok;
}

constexpr char kUnsafeConfiguredRoot[] =
    "Not using MAC_CHROMIUM_TMPDIR: not a folder of this user that only its owner can change: ";

// Chooses and opens the temporary-files root for the values |configured| (MAC_CHROMIUM_TMPDIR)
// and |tmpdir| (TMPDIR); null when none can be had. Why |configured| was refused goes to
// |refusal|.
std::shared_ptr<const TempRoot> OpenTempRoot(const std::optional<std::string>& configured,
                                             const std::optional<std::string>& tmpdir,
                                             std::string* refusal) {
  if (configured && !configured->empty()) {
    auto root = std::make_shared<TempRoot>();
    if (root->Open(*configured) && root->MayHoldFilesOfARun()) return root;
    *refusal = kUnsafeConfiguredRoot + *configured;
  }
  TempRoot base;
  if (!base.Open((tmpdir && tmpdir->starts_with('/')) ? *tmpdir : "/tmp")) return nullptr;
  // In a shared folder anyone may have made the name first: only a private folder of our own
  // is used, never a link or someone else's folder; else a fresh one of the process.
  const std::string name = "kelvo-" + std::to_string(geteuid());
  auto own = std::make_shared<TempRoot>();
  if ((mkdirat(base.fd(), name.c_str(), 0700) == 0 || errno == EEXIST) &&
      own->OpenIn(base, name) && own->IsPrivate()) {
    return own;
  }
  std::optional<std::string> fresh = CreateUniqueDirectoryAt(base.fd(), name + "-");
  auto process_own = std::make_shared<TempRoot>();
  if (fresh && process_own->OpenIn(base, *fresh) && process_own->IsPrivate()) return process_own;
  return nullptr;
}

// The held root and the values of the variables it was chosen for.
struct TempRootCache {
  std::mutex lock;
  bool chosen = false;
  std::optional<std::string> configured;
  std::optional<std::string> tmpdir;
  std::shared_ptr<const TempRoot> root;
};

TempRootCache& GetTempRootCache() {
  static TempRootCache* cache = new TempRootCache();
  return *cache;
}

std::optional<std::string> Variable(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int OpenRegularFileForReading(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. What is not a regular file (a FIFO,
  // a device such as /dev/zero, a socket) is refused before any read could block or never end.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = EINVAL;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

bool ReadFromFileDescriptor(int fd, size_t limit, std::string* contents) {
  CHECK(contents);
  std::string data;
  char buffer[64 * 1024];
  while (data.size() < limit) {
    ssize_t got = read(fd, buffer, std::min(sizeof(buffer), limit - data.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  *contents = std::move(data);
  return true;
}

bool ReadFileToString(const std::filesystem::path& path, std::string* contents) {
  CHECK(contents);
  int fd = OpenRegularFileForReading(path);
  if (fd < 0) return false;
  FdCloser closer(fd);
  return ReadFromFileDescriptor(fd, std::numeric_limits<size_t>::max(), contents);
}

bool WriteFile(const std::filesystem::path& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = WriteAll(fd, data);
  return close(fd) == 0 && written;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path temp;
  int fd = CreateAndOpenTemporaryFile(dir, &temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The rename itself is made durable too; a failure here no longer affects the contents.
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}

bool CreateDirectories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return false;
  std::filesystem::path partial;
  for (const std::filesystem::path& part : path) {
    partial /= part;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return DirectoryExists(path);
}

bool DeletePathRecursively(const std::filesystem::path& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT;
  // O_NOFOLLOW: a directory swapped for a link since the lstat is refused, not entered.
  int fd = OpenDirectoryToEmpty(AT_FDCWD, path.c_str(), info);
  if (fd < 0) return false;
  bool emptied = DeleteDirectoryContents(fd);
  close(fd);
  return emptied && (rmdir(path.c_str()) == 0 || errno == ENOENT);
}

bool PathExists(const std::filesystem::path& path) { return access(path.c_str(), F_OK) == 0; }

bool DirectoryExists(const std::filesystem::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSymbolicLink(const std::filesystem::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::shared_ptr<const TempRoot> GetTempRoot() {
  std::string refusal;
  std::shared_ptr<const TempRoot> root = GetTempRoot(&refusal);
  if (!refusal.empty()) LOG(WARNING) << refusal;
  return root;
}

std::shared_ptr<const TempRoot> GetTempRoot(std::string* refusal) {
  CHECK(refusal);
  refusal->clear();
  std::optional<std::string> configured = Variable("MAC_CHROMIUM_TMPDIR");
  std::optional<std::string> tmpdir = Variable("TMPDIR");
  TempRootCache& cache = GetTempRootCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (!cache.chosen || cache.configured != configured || cache.tmpdir != tmpdir) {
    cache.root = OpenTempRoot(configured, tmpdir, refusal);
    cache.chosen = true;
    cache.configured = std::move(configured);
    cache.tmpdir = std::move(tmpdir);
  }
  return cache.root;
}

std::filesystem::path GetTempDir() {
  std::shared_ptr<const TempRoot> root = GetTempRoot();
  return root ? root->path() : std::filesystem::path();
}

void ResetTempRootForTesting() {
  TempRootCache& cache = GetTempRootCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.chosen = false;
  cache.root.reset();
}

bool CreateTemporaryFileInDir(const std::filesystem::path& dir, std::filesystem::path* temp_file) {
  CHECK(temp_file);
  int fd = CreateAndOpenTemporaryFile(dir, temp_file);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool CreateTemporaryDirInDir(const std::filesystem::path& base_dir, std::string_view prefix,
                             std::filesystem::path* new_dir) {
  CHECK(new_dir);
  int dir_fd = open(base_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  FdCloser closer(dir_fd);
  std::optional<std::string> name =
      CreateUniqueDirectoryAt(dir_fd, "Kelvo." + std::string(prefix) + ".");
  if (!name) return false;
  *new_dir = base_dir / *name;
  return true;
}

std::optional<std::string> CreateUniqueDirectoryAt(int dir_fd, std::string_view stem) {
  for (int attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
    std::string name = std::string(stem) + RandomSuffix();
    if (mkdirat(dir_fd, name.c_str(), 0700) == 0) {
      // mkdir's mode is narrowed by the umask only; this makes it exact whatever the umask.
      if (fchmodat(dir_fd, name.c_str(), 0700, 0) != 0) {
        unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
        return std::nullopt;
      }
      return name;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace base
