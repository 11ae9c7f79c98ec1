#include "platform/foundation/search_paths.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/logging.h"

namespace foundation {
namespace {

constexpr char kLocalApplications[] = "/Applications";
constexpr char kUserApplications[] = "Applications";

constexpr char kNotUsing[] = "Not using the folder ";
constexpr char kLinkOfAnotherUser[] = ": a link of another user: ";
constexpr char kFolderOfAnotherUser[] = ": a folder of another user: ";
constexpr char kFolderOthersMayChange[] = ": others may change the folder ";
constexpr char kOthersMayCreate[] = ": others may create ";
constexpr char kCannotExamine[] = ": cannot examine ";
constexpr char kTooManyLinks[] = ": too many links at ";
// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;

std::mutex& OverrideLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Guarded by OverrideLock().
std::string& LocalOverride() {
  static std::string* path = new std::string();
  return *path;
}

// Whether others may add entries to the folder of |info|.
bool OthersMayWrite(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether others may also rename or remove the entries of the folder of |info| that are not theirs.
bool OthersMayChange(const struct stat& info) {
  return OthersMayWrite(info) && (info.st_mode & S_ISVTX) == 0;
}

// Why a process of root would not be alone in deciding what |path| reaches, or empty when it is:
// the name is walked as the system resolves it, from the root folder and through every link,
// each entry looked at without following it.
std::string WhyOthersCanRedirect(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return kCannotExamine + path;
  std::deque<std::string> pending;
  for (const std::filesystem::path& part : absolute.relative_path())
    pending.push_back(part.string());
  std::filesystem::path walked = "/";
  struct stat info;
  if (lstat("/", &info) != 0) return kCannotExamine + walked.string();
  if (info.st_uid != 0) return kFolderOfAnotherUser + walked.string();
  if (OthersMayChange(info)) return kFolderOthersMayChange + walked.string();
  bool othersMayWrite = OthersMayWrite(info);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    // The walk so far holds no link, so its parent is the folder the system goes up to.
    std::filesystem::path next = part == ".." ? walked.parent_path() : walked / part;
    if (lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT) return kCannotExamine + next.string();
      // Root makes what is missing, unless another user makes it first.
      return othersMayWrite ? kOthersMayCreate + next.string() : std::string();
    }
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != 0) return kLinkOfAnotherUser + next.string();
      if (++links > kMaxLinks) return kTooManyLinks + next.string();
      char target[PATH_MAX];
      ssize_t length = readlink(next.c_str(), target, sizeof(target) - 1);
      if (length <= 0) return kCannotExamine + next.string();
      const std::filesystem::path to(std::string(target, static_cast<size_t>(length)));
      std::vector<std::string> parts;
      for (const std::filesystem::path& link_part : to.relative_path())
        parts.push_back(link_part.string());
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (to.is_absolute()) {
        walked = "/";
        if (lstat("/", &info) != 0) return kCannotExamine + walked.string();
        othersMayWrite = OthersMayWrite(info);
      }
      continue;
    }
    if (info.st_uid != 0) return kFolderOfAnotherUser + next.string();
    if (S_ISDIR(info.st_mode) && OthersMayChange(info))
      return kFolderOthersMayChange + next.string();
    othersMayWrite = S_ISDIR(info.st_mode) && OthersMayWrite(info);
    walked = next;
  }
  return std::string();
}

}  // namespace

std::string HomeDirectory() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return std::string();
}

bool MayWriteIntoUserFolder(const std::string& path) {
  if (geteuid() != 0) return true;
  const std::string why = WhyOthersCanRedirect(path);
  if (why.empty()) return true;
  LOG(ERROR) << kNotUsing << path << why;
  return false;
}

std::vector<std::string> SearchPathForDirectoriesInDomains(SearchPathDirectory directory,
                                                           unsigned domainMask, bool expandTilde) {
  std::string local;
  switch (directory) {
    case SearchPathDirectory::kApplicationDirectory: {
      std::lock_guard<std::mutex> hold(OverrideLock());
      local = LocalOverride().empty() ? std::string(kLocalApplications) : LocalOverride();
      break;
    }
  }
  std::vector<std::string> paths;
  if (domainMask & kUserDomainMask) {
    std::string home = expandTilde ? HomeDirectory() : std::string("~");
    if (!home.empty()) {
      if (home.back() != '/') home += '/';
      std::string folder = home + kUserApplications;
      if (!expandTilde || MayWriteIntoUserFolder(folder)) paths.push_back(std::move(folder));
    }
  }
  if (domainMask & kLocalDomainMask) paths.push_back(local);
  return paths;
}

void SetLocalApplicationsDirectoryForTesting(const std::string& path) {
  std::lock_guard<std::mutex> hold(OverrideLock());
  LocalOverride() = path;
}

}  // namespace foundation
