// The held folder and its walk: links are followed here, one at a time, rather than by the
// kernel, so that each one's owner can be judged before its target is used.
#include "platform/base/temp_root.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"

namespace base {
namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;

bool IsOfRootOrUs(const struct stat& info) {
  return info.st_uid == 0 || info.st_uid == geteuid();
}

// Whether no other user can rename, remove or add entries in the folder |info|: root's or ours,
// and writable by others only with the sticky bit, which leaves them only what is theirs.
bool IsSteadyFolder(const struct stat& info) {
  return IsOfRootOrUs(info) &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// The names of |path| but "." and empty ones, in order.
std::deque<std::string> Components(const std::filesystem::path& path) {
  std::deque<std::string> names;
  for (const std::filesystem::path& part : path.relative_path()) {
    if (!part.empty() && part != ".") names.push_back(part.string());
  }
  return names;
}

// The target of the link open (O_PATH) at |fd|; empty when it cannot be read.
std::string ReadLinkAt(int fd) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = readlinkat(fd, "", target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::string();
  target.resize(static_cast<size_t>(length));
  return target;
}

// The folders a walk has entered, "/" first; closes them on scope exit.
class WalkedFolders {
 public:
  WalkedFolders() = default;
  WalkedFolders(const WalkedFolders&) = delete;
  WalkedFolders& operator=(const WalkedFolders&) = delete;
  ~WalkedFolders() {
    for (const auto& [fd, name] : folders_) close(fd);
  }

  void Push(int fd, std::string name) { folders_.emplace_back(fd, std::move(name)); }
  // Back to the parent of the last folder ("/" stays).
  void Pop() {
    if (folders_.size() < 2) return;
    close(folders_.back().first);
    folders_.pop_back();
  }
  // Back to "/" alone.
  void PopToTop() {
    while (folders_.size() > 1) Pop();
  }
  int last() const { return folders_.back().first; }
  // Gives up the last folder's descriptor; its path goes to |path|.
  int TakeLast(std::filesystem::path* path) {
    *path = "/";
    for (size_t i = 1; i < folders_.size(); ++i) *path /= folders_[i].second;
    int fd = folders_.back().first;
    folders_.pop_back();
    return fd;
  }

 private:
  std::vector<std::pair<int, std::string>> folders_;
};

}  // namespace

TempRoot::TempRoot() = default;

TempRoot::TempRoot(TempRoot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), info_(other.info_) {
  other.path_.clear();
}

TempRoot& TempRoot::operator=(TempRoot&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
    info_ = other.info_;
  }
  return *this;
}

TempRoot::~TempRoot() { Close(); }

bool TempRoot::Open(const std::filesystem::path& path) {
  CHECK(!IsValid());
  std::filesystem::path absolute = path;
  if (path.is_relative()) {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return false;
    absolute = std::filesystem::path(cwd) / path;
    free(cwd);
  }
  const bool strict = geteuid() == 0;
  std::deque<std::string> pending = Components(absolute);
  WalkedFolders walked;
  int top = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return false;
  walked.Push(top, "");
  struct stat info;
  if (fstat(top, &info) != 0) return false;
  if (strict && !IsSteadyFolder(info)) {
    errno = EPERM;
    return false;
  }
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      walked.Pop();
      continue;
    }
    int entry = openat(walked.last(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return false;
    if (fstat(entry, &info) != 0) {
      close(entry);
      return false;
    }
    if (S_ISLNK(info.st_mode)) {
      // The last name must be the folder itself; a link anywhere else is followed only when
      // nobody but root or us could have made or changed it.
      const bool refused = pending.empty() || ++links > kMaxLinks;
      const bool foreign = strict && !IsOfRootOrUs(info);
      const std::string target = refused || foreign ? std::string() : ReadLinkAt(entry);
      close(entry);
      if (refused || foreign || target.empty()) {
        errno = foreign ? EPERM : refused ? ELOOP : ENOENT;
        return false;
      }
      if (target[0] == '/') walked.PopToTop();
      std::deque<std::string> parts = Components(target);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      continue;
    }
    if (!S_ISDIR(info.st_mode) || (strict && !IsSteadyFolder(info))) {
      close(entry);
      errno = S_ISDIR(info.st_mode) ? EPERM : ENOTDIR;
      return false;
    }
    walked.Push(entry, name);
  }
  std::filesystem::path resolved;
  int fd = walked.TakeLast(&resolved);
  return Hold(fd, std::move(resolved));
}

bool TempRoot::OpenIn(const TempRoot& parent, std::string_view name) {
  CHECK(!IsValid());
  CHECK(parent.IsValid());
  const std::string entry(name);
  int fd = openat(parent.fd_, entry.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  return Hold(fd, parent.path_ / entry);
}

bool TempRoot::CreateUniqueDirectory(std::string_view stem, std::filesystem::path* new_dir) const {
  CHECK(IsValid());
  CHECK(new_dir);
  std::optional<std::string> name = CreateUniqueDirectoryAt(fd_, stem);
  if (!name) return false;
  *new_dir = path_ / *name;
  return true;
}

bool TempRoot::MayHoldFilesOfARun() const {
  return IsValid() && S_ISDIR(info_.st_mode) &&
         (info_.st_uid == geteuid() || (info_.st_uid == 0 && (info_.st_mode & S_ISVTX) != 0)) &&
         ((info_.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info_.st_mode & S_ISVTX) != 0);
}

bool TempRoot::IsPrivate() const {
  return IsValid() && S_ISDIR(info_.st_mode) && info_.st_uid == geteuid() &&
         (info_.st_mode & 077) == 0;
}

bool TempRoot::Hold(int fd, std::filesystem::path path) {
  if (fstat(fd, &info_) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = std::move(path);
  return true;
}

void TempRoot::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace base
