#include "platform/foundation/running_application.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "platform/base/file_util.h"
#include "platform/foundation/bundle.h"

namespace foundation {
namespace {

constexpr std::string_view kExecutableFolder = "/Contents/MacOS/";

// The executable of process |pid|, or empty when it cannot be read (a kernel thread, a process
// that just ended).
std::string ExecutableOf(pid_t pid) {
  char buffer[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

// Whether process |pid| runs with |uid| as its real user id ("Uid:" of its status, first field).
bool HasRealUser(pid_t pid, uid_t uid) {
  std::string status;
  if (!base::ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status)) return false;
  size_t line = status.find("\nUid:");
  if (line == std::string::npos) return false;
  const char* start = status.c_str() + line + 5;
  char* end = nullptr;
  unsigned long real = strtoul(start, &end, 10);
  return end != start && real == uid;
}

bool SignalProcess(int pidfd, int signal) {
  return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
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

RunningApplication::RunningApplication(pid_t pid, int pidfd, std::string bundleIdentifier,
                                       std::string bundlePath, std::string executablePath)
    : pid_(pid),
      pidfd_(pidfd),
      bundleIdentifier_(std::move(bundleIdentifier)),
      bundlePath_(std::move(bundlePath)),
      executablePath_(std::move(executablePath)) {}

RunningApplication::RunningApplication(RunningApplication&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::exchange(other.pidfd_, -1)),
      bundleIdentifier_(std::move(other.bundleIdentifier_)),
      bundlePath_(std::move(other.bundlePath_)),
      executablePath_(std::move(other.executablePath_)) {}

RunningApplication& RunningApplication::operator=(RunningApplication&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = std::exchange(other.pidfd_, -1);
    bundleIdentifier_ = std::move(other.bundleIdentifier_);
    bundlePath_ = std::move(other.bundlePath_);
    executablePath_ = std::move(other.executablePath_);
  }
  return *this;
}

RunningApplication::~RunningApplication() {
  if (pidfd_ >= 0) close(pidfd_);
}

std::vector<RunningApplication> RunningApplication::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) {
  std::vector<RunningApplication> found;
  if (bundleIdentifier.empty()) return found;
  // Several processes often share a bundle; its information property list is read once.
  std::map<std::string, std::string> identifiers;
  const uid_t user = getuid();
  for (pid_t pid : ProcessIdentifiers()) {
    // The descriptor comes first: the process is still the one it names when it is still alive
    // after /proc has been read, so what was read belongs to it and not to a reuse of the number.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    std::string executable = HasRealUser(pid, user) ? ExecutableOf(pid) : std::string();
    std::string bundlePath = BundlePathOf(executable);
    if (bundlePath.empty() || !SignalProcess(pidfd, 0)) {
      close(pidfd);
      continue;
    }
    auto known = identifiers.find(bundlePath);
    if (known == identifiers.end()) {
      std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath(bundlePath);
      known = identifiers.emplace(bundlePath, bundle ? bundle->bundleIdentifier() : "").first;
    }
    if (known->second != bundleIdentifier) {
      close(pidfd);
      continue;
    }
    found.push_back(RunningApplication(pid, pidfd, bundleIdentifier, bundlePath, executable));
  }
  return found;
}

bool RunningApplication::terminate() const { return SignalProcess(pidfd_, SIGTERM); }

bool RunningApplication::activateWithOptions(unsigned /*options*/) const {
  return SignalProcess(pidfd_, 0) || errno == EPERM;
}

}  // namespace foundation
