/*
 * Resolves a path one name at a time, using O_PATH descriptors and never letting the system follow
 * a link by itself. Start opens "/" and queues the parts of the absolute path. Each call to Next
 * opens the next name relative to the folder on top of a stack of open folders, and reports a
 * folder, a link, some other entry, a missing name or an error. After kLink the caller chooses
 * whether to call Follow, which reads the link and queues its target ahead of the remaining names;
 * an absolute target restarts from "/". TakeFolder hands over the top folder's descriptor and
 * empties the walk.
 */
#include "platform/base/path_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "platform/base/logging.h"

namespace base {
namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;

// The target of the link open (O_PATH) at |fd|; empty when it cannot be read.
std::string ReadLinkAt(int fd) {
  // Uses a buffer of PATH_MAX bytes, which is then cut down to the length readlinkat reports.
  std::string target(PATH_MAX, '\0');
  ssize_t length = readlinkat(fd, "", target.data(), target.size());
  // A result that fills the whole buffer may have been cut short, so it is treated as unreadable.
  // Follow reports that case as ENOENT.
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::string();
  target.resize(static_cast<size_t>(length));
  return target;
}

}  // namespace

PathWalk::~PathWalk() {
  CloseLink();
  for (const Folder& folder : folders_) close(folder.fd);
}

bool PathWalk::Start(const std::filesystem::path& path) {
  CHECK(folders_.empty());
  std::error_code error;
  // A relative path is made absolute against the current directory, so every walk begins at "/".
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    errno = error.value();
    return false;
  }
  Folder top;
  top.fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top.fd < 0) return false;
  // errno is saved across close so that the caller sees the fstat error.
  if (fstat(top.fd, &top.info) != 0) {
    const int saved = errno;
    close(top.fd);
    errno = saved;
    return false;
  }
  folders_.push_back(top);
  folder_path_ = "/";
  Queue(absolute);
  return true;
}

void PathWalk::Queue(const std::filesystem::path& names) {
  std::deque<std::string> parts;
  for (const std::filesystem::path& part : names.relative_path()) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  // The parts go in front of what is pending, so a link's target is walked before the names after
  // the link. Example: in /a/l/b with l pointing to x/y, pending becomes x, y, b.
  pending_.insert(pending_.begin(), parts.begin(), parts.end());
}

void PathWalk::CloseLink() {
  if (link_fd_ >= 0) close(link_fd_);
  link_fd_ = -1;
}

PathWalk::Step PathWalk::Next() {
  CHECK(!folders_.empty());
  CloseLink();
  while (!pending_.empty()) {
    const std::string name = std::move(pending_.front());
    pending_.pop_front();
    if (name == "..") {
      // The walk so far holds no link, so this is the folder the system goes up to ("/" stays);
      // after an entry that is no folder it is the folder that holds the entry.
      if (blocked_) {
        blocked_ = false;
      } else if (folders_.size() > 1) {
        close(folders_.back().fd);
        folders_.pop_back();
        folder_path_ = folder_path_.parent_path();
      }
      continue;
    }
    // A name that follows an entry which is not a folder fails with ENOTDIR, and the full
    // attempted path is kept.
    if (blocked_) {
      path_ /= name;
      errno = ENOTDIR;
      return Step::kError;
    }
    path_ = folder_path_ / name;
    // O_NOFOLLOW opens a link itself instead of its target, so the link can be reported as kLink.
    const int fd = openat(folders_.back().fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Step::kMissing : Step::kError;
    if (fstat(fd, &info_) != 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return Step::kError;
    }
    if (S_ISLNK(info_.st_mode)) {
      link_fd_ = fd;
      return Step::kLink;
    }
    if (S_ISDIR(info_.st_mode)) {
      folders_.push_back({fd, info_});
      folder_path_ = path_;
      return Step::kFolder;
    }
    close(fd);
    blocked_ = true;
    return Step::kOther;
  }
  return Step::kEnd;
}

bool PathWalk::Follow() {
  CHECK(link_fd_ >= 0);
  // The 41st Follow in a single walk fails with ELOOP, the same limit the kernel uses.
  if (++links_ > kMaxLinks) {
    CloseLink();
    errno = ELOOP;
    return false;
  }
  const std::filesystem::path target = ReadLinkAt(link_fd_);
  CloseLink();
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  if (target.is_absolute()) {
    // An absolute target closes every folder except "/".
    while (folders_.size() > 1) {
      close(folders_.back().fd);
      folders_.pop_back();
    }
    folder_path_ = "/";
  }
  Queue(target);
  return true;
}

int PathWalk::TakeFolder(std::filesystem::path* path) {
  CHECK(!folders_.empty());
  *path = folder_path_;
  const int fd = folders_.back().fd;
  folders_.pop_back();
  // The caller now owns the returned descriptor. All the other folders are closed here.
  for (const Folder& folder : folders_) close(folder.fd);
  folders_.clear();
  pending_.clear();
  return fd;
}

}  // namespace base
