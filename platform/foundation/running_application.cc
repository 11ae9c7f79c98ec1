#include "platform/foundation/running_application.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/foundation/bundle.h"

namespace foundation {
namespace {

constexpr std::string_view kExecutableFolder = "/Contents/MacOS/";

// The executable of process |pid|, or empty when it cannot be read (another user's, a kernel
// thread, a process that just ended).
std::string ExecutableOf(pid_t pid) {
  char buffer[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

// The bundle holding |executable| directly in its Contents/MacOS folder, or empty.
std::string BundlePathOf(const std::string& executable) {
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string folder = executable.substr(0, slash + 1);
  if (folder.size() <= kExecutableFolder.size() || !folder.ends_with(kExecutableFolder)) {
    return std::string();
  }
  return Bundle::BundlePathForExecutable(executable);
}

std::vector<pid_t> ProcessIdentifiers() {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return pids;
  while (dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

RunningApplication::RunningApplication(pid_t pid, std::string bundleIdentifier,
                                       std::string bundlePath, std::string executablePath)
    : pid_(pid),
      bundleIdentifier_(std::move(bundleIdentifier)),
      bundlePath_(std::move(bundlePath)),
      executablePath_(std::move(executablePath)) {}

std::vector<RunningApplication> RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) {
  std::vector<RunningApplication> found;
  if (bundleIdentifier.empty()) return found;
  // Several processes often share a bundle; its information property list is read once.
  std::map<std::string, std::string> identifiers;
  for (pid_t pid : ProcessIdentifiers()) {
    std::string executable = ExecutableOf(pid);
    std::string bundlePath = BundlePathOf(executable);
    if (bundlePath.empty()) continue;
    auto known = identifiers.find(bundlePath);
    if (known == identifiers.end()) {
      std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath(bundlePath);
      known = identifiers.emplace(bundlePath, bundle ? bundle->bundleIdentifier() : "").first;
    }
    if (known->second != bundleIdentifier) continue;
    found.push_back(RunningApplication(pid, bundleIdentifier, bundlePath, executable));
  }
  return found;
}

bool RunningApplication::terminate() const { return kill(pid_, SIGTERM) == 0; }

bool RunningApplication::activateWithOptions(unsigned /*options*/) const {
  return kill(pid_, 0) == 0 || errno == EPERM;
}

}  // namespace foundation
