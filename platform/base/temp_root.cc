// The held folder, and what its walk asks of each folder and link on the way.
#include "platform/base/temp_root.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/path_walk.h"

namespace base {
namespace {

bool IsOfRootOrUs(const struct stat& info) {
  return info.st_uid == 0 || info.st_uid == geteuid();
}

// Whether no other user can rename, remove or add entries in the folder |info|: root's or ours,
// and writable by others only with the sticky bit, which leaves them only what is theirs.
bool IsSteadyFolder(const struct stat& info) {
  return IsOfRootOrUs(info) &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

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
  const bool strict = geteuid() == 0;
  PathWalk walk;
  if (!walk.Start(path)) return false;
  if (strict && !IsSteadyFolder(walk.folderInfo())) {
    errno = EPERM;
    return false;
  }
  for (;;) {
    switch (walk.Next()) {
      case PathWalk::Step::kEnd: {
        std::filesystem::path resolved;
        const int fd = walk.TakeFolder(&resolved);
        return Hold(fd, std::move(resolved));
      }
      case PathWalk::Step::kMissing:
      case PathWalk::Step::kError:
        return false;
      case PathWalk::Step::kLink:
        // A link is followed only when nobody but root or us could have made or changed it;
        // as the last name too, since the folders of its target are judged as they are walked
        // and the walk ends in the folder itself, not in the link.
        if (strict && !IsOfRootOrUs(walk.info())) {
          errno = EPERM;
          return false;
        }
        if (!walk.Follow()) return false;
        break;
      case PathWalk::Step::kFolder:
        if (strict && !IsSteadyFolder(walk.info())) {
          errno = EPERM;
          return false;
        }
        break;
      case PathWalk::Step::kOther:
        errno = ENOTDIR;
        return false;
    }
  }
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
