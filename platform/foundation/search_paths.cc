#include "platform/foundation/search_paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

namespace foundation {
namespace {

constexpr char kLocalApplications[] = "/Applications";
constexpr char kUserApplications[] = "Applications";

std::mutex& OverrideLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Guarded by OverrideLock().
std::string& LocalOverride() {
  static std::string* path = new std::string();
  return *path;
}

// $HOME when set, else the account's home directory; empty when neither is known.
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

}  // namespace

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
      paths.push_back(home + kUserApplications);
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
