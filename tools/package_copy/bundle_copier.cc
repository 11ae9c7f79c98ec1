#include "tools/package_copy/bundle_copier.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/strings/ascii.h"

#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/security/codesign/code_resources.h"

namespace package_copy {

namespace {

// The staging folder beside the destination: "<destination>" + infix + six characters of
// mkdtemp's.
constexpr char kStagingInfix[] = ".partial-";
constexpr char kStagingTemplate[] = "XXXXXX";

constexpr char kModeBitsNotCarried[] = "Mode bits not carried: ";
constexpr char kRemovingLeftover[] = "Removing what a killed copy left: ";

bool Fail(const std::string& what) {
  LOG(ERROR) << what << ": " << strerror(errno) << " (" << errno << ")";
  return false;
}

// Copies every extended attribute of |from| (an open descriptor) to |to|.
bool CopyAttributes(int from, int to, const std::string& path) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0)
    return errno == ENOTSUP || Fail("listxattr " + path);
  std::vector<char> names(static_cast<size_t>(size));
  size = flistxattr(from, names.data(), names.size());
  if (size < 0)
    return Fail("listxattr " + path);
  for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(strlen(&names[i])) + 1) {
    const char* name = &names[i];
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0)
      return Fail("getxattr " + path);
    std::vector<char> value(static_cast<size_t>(length));
    length = fgetxattr(from, name, value.data(), value.size());
    if (length < 0)
      return Fail("getxattr " + path);
    if (fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) != 0)
      return Fail("setxattr " + path);
  }
  return true;
}

bool CopyFileContents(int from, int to, const std::string& path) {
  char buffer[128 * 1024];
  while (true) {
    ssize_t n = read(from, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Fail("read " + path);
    if (n == 0)
      return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t written = write(to, buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR)
        continue;
      if (written < 0)
        return Fail("write " + path);
      done += written;
    }
  }
}

// Copies the entry |name| of directory |from_dir| into |to_dir|. Nothing is followed: links
// are copied as links, and only regular files, directories and links are copied.
bool CopyEntry(int from_dir, int to_dir, const char* name, const std::string& path);

bool CopyDirectoryContents(int from, int to, const std::string& path) {
  int listing_fd = dup(from);
  if (listing_fd < 0)
    return Fail("dup " + path);
  DIR* listing = fdopendir(listing_fd);
  if (!listing) {
    close(listing_fd);
    return Fail("opendir " + path);
  }
  bool ok = true;
  errno = 0;
  while (dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    if (!CopyEntry(from, to, entry->d_name, path + "/" + entry->d_name)) {
      ok = false;
      break;
    }
    errno = 0;
  }
  if (ok && errno != 0)
    ok = Fail("readdir " + path);
  closedir(listing);
  return ok;
}

// Gives |to| the permission bits of |info| but the unsafe ones, and the attributes of |from|.
bool CopyMetadata(int from, int to, const struct stat& info, const std::string& path) {
  if (!CopyAttributes(from, to, path))
    return false;
  const mode_t mode = info.st_mode & 07777;
  if (mode & security::kUnsafeModeBits) {
    LOG(WARNING) << kModeBitsNotCarried << std::oct << (mode & security::kUnsafeModeBits)
                 << std::dec << " of " << path;
  }
  if (fchmod(to, mode & ~security::kUnsafeModeBits) != 0)
    return Fail("chmod " + path);
  return true;
}

bool CopyEntry(int from_dir, int to_dir, const char* name, const std::string& path) {
  struct stat info;
  if (fstatat(from_dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail("stat " + path);
  // A link has no mode of its own here: it is made with every bit, which nothing reads.
  if (S_ISLNK(info.st_mode)) {
    std::vector<char> target(static_cast<size_t>(info.st_size) + 1);
    ssize_t length = readlinkat(from_dir, name, target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size())
      return Fail("readlink " + path);
    target[static_cast<size_t>(length)] = '\0';
    if (symlinkat(target.data(), to_dir, name) != 0)
      return Fail("symlink " + path);
    return true;
  }
  if (S_ISDIR(info.st_mode)) {
    int from = openat(from_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
      return Fail("open " + path);
    if (mkdirat(to_dir, name, 0700) != 0) {
      close(from);
      return Fail("mkdir " + path);
    }
    int to = openat(to_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = to >= 0 ? CopyDirectoryContents(from, to, path) &&
                            CopyMetadata(from, to, info, path)
                      : Fail("open " + path);
    if (to >= 0)
      close(to);
    close(from);
    return ok;
  }
  if (S_ISREG(info.st_mode)) {
    int from = openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
      return Fail("open " + path);
    int to = openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = to >= 0 ? CopyFileContents(from, to, path) && CopyMetadata(from, to, info, path)
                      : Fail("create " + path);
    if (to >= 0 && close(to) != 0 && ok)
      ok = Fail("close " + path);
    close(from);
    return ok;
  }
  LOG(ERROR) << "Not a file, directory or link: " << path;
  return false;
}

// Puts |staged| at |destination|: swapped with an existing destination (whose old content then
// sits at |staged| and is deleted), else renamed.
bool PutInPlace(const std::string& staged, const std::string& destination) {
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
    if (!base::DeletePathRecursively(staged))
      LOG(ERROR) << "Cannot remove the old bundle at " << staged;
    return true;
  }
  if (errno != ENOENT)
    return Fail("exchange " + destination);
  if (rename(staged.c_str(), destination.c_str()) != 0)
    return Fail("rename " + destination);
  return true;
}

// Whether |name| is a staging folder's name for the destination named |base|.
bool IsStagingName(std::string_view name, std::string_view base) {
  const std::string prefix = std::string(base) + kStagingInfix;
  if (name.size() != prefix.size() + strlen(kStagingTemplate) || !name.starts_with(prefix))
    return false;
  for (char c : name.substr(prefix.size())) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

// Removes the staging folders that copies into |destination| were killed in: folders of our
// own name pattern owned by this user, never a link nor what it points to, and none that a
// copy still working holds locked.
void RemoveLeftoverStaging(const std::filesystem::path& destination) {
  const std::filesystem::path parent = destination.parent_path();
  int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return;
  int listing_fd = dup(dir);
  DIR* listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (!listing) {
    if (listing_fd >= 0)
      close(listing_fd);
    close(dir);
    return;
  }
  const std::string base = destination.filename().string();
  while (dirent* entry = readdir(listing)) {
    if (!IsStagingName(entry->d_name, base))
      continue;
    int staged = openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staged < 0)
      continue;
    struct stat info;
    if (fstat(staged, &info) == 0 && info.st_uid == geteuid() &&
        flock(staged, LOCK_EX | LOCK_NB) == 0) {
      const std::filesystem::path path = parent / entry->d_name;
      LOG(WARNING) << kRemovingLeftover << path.string();
      if (!base::DeletePathRecursively(path))
        LOG(ERROR) << "Cannot remove " << path.string();
    }
    close(staged);
  }
  closedir(listing);
  close(dir);
}

}  // namespace

bool CopyBundle(const std::string& source, const std::string& destination,
                bool verify_signatures) {
  if (source.empty() || source[0] != '/' || destination.empty() || destination[0] != '/') {
    LOG(ERROR) << "Paths must be absolute";
    return false;
  }
  int from = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0)
    return Fail("open " + source);
  struct stat info;
  if (fstat(from, &info) != 0) {
    close(from);
    return Fail("stat " + source);
  }

  // A fresh home has no Applications folder of its own yet: the install makes that one
  // folder, but no deeper path that does not exist.
  std::filesystem::path parent = std::filesystem::path(destination).parent_path();
  if (!base::DirectoryExists(parent) && mkdir(parent.c_str(), 0755) != 0) {
    close(from);
    return Fail("mkdir " + parent.string());
  }

  RemoveLeftoverStaging(destination);
  std::string staged = destination + kStagingInfix + kStagingTemplate;
  if (!mkdtemp(staged.data())) {
    close(from);
    return Fail("mkdtemp " + staged);
  }
  // Locked until the copy is over, so that the clean-up of another copy leaves it alone.
  int to = open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = to >= 0 && flock(to, LOCK_EX) == 0
                ? CopyDirectoryContents(from, to, source) && CopyMetadata(from, to, info, source)
                : Fail("open " + staged);
  close(from);

  if (ok && verify_signatures &&
      !codesignature_checker::IsSignatureValid(staged,
                                               codesignature_checker::kVendorRequirement)) {
    LOG(ERROR) << "Signature check of the copy failed: " << source;
    ok = false;
  }
  ok = ok && PutInPlace(staged, destination);
  if (!ok && !base::DeletePathRecursively(staged))
    LOG(ERROR) << "Cannot remove " << staged;
  if (to >= 0)
    close(to);
  return ok;
}

}  // namespace package_copy
