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
#include <limits>
#include <memory>
#include <optional>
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
constexpr char kNotSealed[] = "Not sealed: ";
constexpr char kLargerThanSealed[] = "Larger than sealed: ";
constexpr char kNotAFileFolderOrLink[] = "Not a file, directory or link: ";
constexpr char kCopyCheckFailed[] = "Signature check of the copy failed: ";
constexpr char kRemovingLeftover[] = "Removing what a killed copy left: ";

bool Fail(const std::string& what) {
  LOG(ERROR) << what << ": " << strerror(errno) << " (" << errno << ")";
  return false;
}

// Only the user namespace is the bundle's own: the system, security and trusted ones carry
// access lists, capabilities and labels that would give the source's owner rights on the copy.
constexpr std::string_view kCopiedAttributePrefix = "user.";

// Copies the user extended attributes of |from| (an open descriptor) to |to|.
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
    if (!std::string_view(name).starts_with(kCopiedAttributePrefix))
      continue;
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

// Copies a tree entry by entry. Nothing is followed: links are copied as links, and only
// regular files, folders and links are copied. Given a seal, the copy holds only what the seal
// lets stand: an entry that it does not list, or lists as another type, stops the copy at once,
// every file is copied no further than its sealed size, and the digest of each file is taken of
// the bytes written, so that checking the copy needs no second read.
class TreeCopier {
 public:
  explicit TreeCopier(const security::ResourceManifest* seal) : seal_(seal) {}
  TreeCopier(const TreeCopier&) = delete;
  TreeCopier& operator=(const TreeCopier&) = delete;

  // Copies the entries of the folder |from| (at |path|, at |relative| in the bundle, "" for the
  // bundle itself) into the folder |to|, but the entry named |skip| when given.
  bool CopyDirectoryContents(int from, int to, const std::string& path,
                             const std::string& relative, const char* skip);
  // Copies the entry |name| of the folder |from_dir| into |to_dir|.
  bool CopyEntry(int from_dir, int to_dir, const char* name, const std::string& path,
                 const std::string& relative);

  // The digests of the files written, by path under Contents; sealed copies only.
  const security::ResourceDigests& digests() const { return digests_; }

 private:
  // What the seal lets stand at |relative|: its type and, for a file, the most bytes it may
  // hold. The bundle holds Contents alone, and the signature folder the manifest and the
  // signature alone.
  struct Allowance {
    security::ResourceType type;
    uint64_t max_size = 0;
  };
  std::optional<Allowance> Allowed(const std::string& relative) const;

  bool CopyFileContents(int from, int to, const std::string& path, uint64_t max_size,
                        security::ResourceDigester* digester);

  const security::ResourceManifest* seal_;
  security::ResourceDigests digests_;
};

std::optional<TreeCopier::Allowance> TreeCopier::Allowed(const std::string& relative) const {
  constexpr std::string_view kContents = "Contents";
  const std::string signature_folder = security::kCodeSignatureFolder;
  if (relative == kContents || relative == signature_folder)
    return Allowance{security::ResourceType::kDirectory};
  if (relative == security::kCodeResourcesPath)
    return Allowance{security::ResourceType::kFile, security::kMaxManifestSize};
  if (relative == security::kCodeSignaturePath)
    return Allowance{security::ResourceType::kFile, security::kMaxSignatureSize};
  if (!relative.starts_with(std::string(kContents) + "/") ||
      relative.starts_with(signature_folder + "/")) {
    return std::nullopt;
  }
  auto sealed = seal_->find(relative.substr(kContents.size() + 1));
  if (sealed == seal_->end())
    return std::nullopt;
  return Allowance{sealed->second.type, sealed->second.size};
}

bool TreeCopier::CopyFileContents(int from, int to, const std::string& path, uint64_t max_size,
                                  security::ResourceDigester* digester) {
  char buffer[128 * 1024];
  uint64_t total = 0;
  while (true) {
    ssize_t n = read(from, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Fail("read " + path);
    if (n == 0)
      return true;
    total += static_cast<uint64_t>(n);
    if (total > max_size) {
      LOG(ERROR) << kLargerThanSealed << path;
      return false;
    }
    if (digester)
      digester->Update(std::string_view(buffer, static_cast<size_t>(n)));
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

bool TreeCopier::CopyDirectoryContents(int from, int to, const std::string& path,
                                       const std::string& relative, const char* skip) {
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
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
        (skip && strcmp(entry->d_name, skip) == 0)) {
      continue;
    }
    if (!CopyEntry(from, to, entry->d_name, path + "/" + entry->d_name,
                   relative.empty() ? entry->d_name : relative + "/" + entry->d_name)) {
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

bool TreeCopier::CopyEntry(int from_dir, int to_dir, const char* name, const std::string& path,
                           const std::string& relative) {
  struct stat info;
  if (fstatat(from_dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail("stat " + path);
  uint64_t max_size = std::numeric_limits<uint64_t>::max();
  if (seal_) {
    const security::ResourceType type = S_ISDIR(info.st_mode)   ? security::ResourceType::kDirectory
                                        : S_ISLNK(info.st_mode) ? security::ResourceType::kSymlink
                                                                : security::ResourceType::kFile;
    std::optional<Allowance> allowed = Allowed(relative);
    if (!allowed || allowed->type != type) {
      LOG(ERROR) << kNotSealed << path;
      return false;
    }
    max_size = allowed->max_size;
  }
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
    bool ok = to >= 0 ? CopyDirectoryContents(from, to, path, relative, nullptr) &&
                            CopyMetadata(from, to, info, path)
                      : Fail("open " + path);
    if (to >= 0)
      close(to);
    close(from);
    return ok;
  }
  if (S_ISREG(info.st_mode)) {
    // O_NONBLOCK: what was listed as a file may have been swapped for a FIFO since.
    int from = openat(from_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
      return Fail("open " + path);
    struct stat opened;
    if (fstat(from, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(from);
      LOG(ERROR) << kNotAFileFolderOrLink << path;
      return false;
    }
    int to = openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::optional<security::ResourceDigester> digester;
    if (seal_)
      digester.emplace();
    bool ok = to >= 0 ? CopyFileContents(from, to, path, max_size,
                                         digester ? &*digester : nullptr) &&
                            CopyMetadata(from, to, opened, path)
                      : Fail("create " + path);
    if (to >= 0 && close(to) != 0 && ok)
      ok = Fail("close " + path);
    close(from);
    if (ok && digester)
      digests_[relative.substr(relative.find('/') + 1)] = digester->Finish();
    return ok;
  }
  LOG(ERROR) << kNotAFileFolderOrLink << path;
  return false;
}

// Stages the bundle |from| (at |source|) into the empty folder |to| without any check.
bool StageUnchecked(int from, int to, const std::string& source, const struct stat& info) {
  TreeCopier copier(nullptr);
  return copier.CopyDirectoryContents(from, to, source, "", nullptr) &&
         CopyMetadata(from, to, info, source);
}

// Stages the bundle |from| (at |source|) into the empty folder |to| (at |staged|) as its seal
// allows: the signature folder first, whose signature must satisfy the vendor's requirement
// before any other byte is copied; then the rest, each entry against the manifest; last a look
// at what was written, against the manifest, with the digests taken while writing.
bool StageSealed(int from, int to, const std::string& source, const struct stat& info,
                 const std::string& staged) {
  security::ResourceManifest seal;
  TreeCopier copier(&seal);
  const std::string contents_path = source + "/Contents";
  int from_contents = openat(from, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (from_contents < 0)
    return Fail("open " + contents_path);
  int to_contents = mkdirat(to, "Contents", 0700) == 0
                        ? openat(to, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                        : -1;
  if (to_contents < 0) {
    close(from_contents);
    return Fail("mkdir " + staged + "/Contents");
  }
  const std::string signature_folder =
      std::filesystem::path(security::kCodeSignatureFolder).filename().string();
  bool ok = copier.CopyEntry(from_contents, to_contents, signature_folder.c_str(),
                             source + "/" + security::kCodeSignatureFolder,
                             security::kCodeSignatureFolder);
  std::string manifest;
  if (ok && (!codesignature_checker::IsManifestSignatureValid(
                 staged, codesignature_checker::kVendorRequirement) ||
             !base::ReadFileToString(std::filesystem::path(staged) / security::kCodeResourcesPath,
                                     &manifest) ||
             !security::ParseResourceManifest(manifest, &seal))) {
    LOG(ERROR) << kCopyCheckFailed << source;
    ok = false;
  }
  struct stat contents_info;
  ok = ok && copier.CopyDirectoryContents(from, to, source, "", "Contents") &&
       copier.CopyDirectoryContents(from_contents, to_contents, contents_path, "Contents",
                                    signature_folder.c_str()) &&
       (fstat(from_contents, &contents_info) == 0 || Fail("stat " + contents_path)) &&
       CopyMetadata(from_contents, to_contents, contents_info, contents_path) &&
       CopyMetadata(from, to, info, source);
  close(to_contents);
  close(from_contents);
  if (ok && !security::BundleMatchesResourceManifest(staged, seal, &copier.digests())) {
    LOG(ERROR) << kCopyCheckFailed << source;
    ok = false;
  }
  return ok;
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
  bool ok = to >= 0 && flock(to, LOCK_EX) == 0 ? true : Fail("open " + staged);
  ok = ok && (verify_signatures ? StageSealed(from, to, source, info, staged)
                                : StageUnchecked(from, to, source, info));
  close(from);
  ok = ok && PutInPlace(staged, destination);
  if (!ok && !base::DeletePathRecursively(staged))
    LOG(ERROR) << "Cannot remove " << staged;
  if (to >= 0)
    close(to);
  return ok;
}

}  // namespace package_copy
