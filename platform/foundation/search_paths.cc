#include "platform/foundation/search_paths.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/path_walk.h"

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
  base::PathWalk walk;
  if (!walk.Start(path)) return kCannotExamine + path;
  if (walk.folderInfo().st_uid != 0) return std::string(kFolderOfAnotherUser) + "/";
  if (OthersMayChange(walk.folderInfo())) return std::string(kFolderOthersMayChange) + "/";
  for (;;) {
    switch (walk.Next()) {
      case base::PathWalk::Step::kEnd:
        return std::string();
      case base::PathWalk::Step::kMissing:
        // Root makes what is missing, unless another user makes it first.
        return OthersMayWrite(walk.folderInfo()) ? kOthersMayCreate + walk.path().string()
                                                 : std::string();
      case base::PathWalk::Step::kError:
        return kCannotExamine + walk.path().string();
      case base::PathWalk::Step::kLink:
        if (walk.info().st_uid != 0) return kLinkOfAnotherUser + walk.path().string();
        if (!walk.Follow()) {
          return (errno == ELOOP ? kTooManyLinks : kCannotExamine) + walk.path().string();
        }
        break;
      case base::PathWalk::Step::kFolder:
        if (walk.info().st_uid != 0) return kFolderOfAnotherUser + walk.path().string();
        if (OthersMayChange(walk.info())) return kFolderOthersMayChange + walk.path().string();
        break;
      case base::PathWalk::Step::kOther:
        if (walk.info().st_uid != 0) return kFolderOfAnotherUser + walk.path().string();
        break;
    }
  }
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
