// Running applications: processes of the caller's real user whose executable lies in the
// Contents/MacOS folder of a bundle, found by walking /proc (the platform lists the
// applications of the user's own session, so another user's processes are never seen, also by
// root). An entry holds a process descriptor (pidfd) of its process: once the process has ended,
// terminate() and activateWithOptions() fail instead of reaching whatever process reuses the
// number. Move-only.
#ifndef PLATFORM_FOUNDATION_RUNNING_APPLICATION_H_
#define PLATFORM_FOUNDATION_RUNNING_APPLICATION_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace foundation {

// Options of activateWithOptions.
inline constexpr unsigned kApplicationActivateIgnoringOtherApps = 2;

class RunningApplication {
 public:
  // Every running application whose bundle has the identifier |bundleIdentifier|, in process
  // identifier order.
  static std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier);

  RunningApplication(RunningApplication&& other) noexcept;
  RunningApplication& operator=(RunningApplication&& other) noexcept;
  ~RunningApplication();

  pid_t processIdentifier() const { return pid_; }
  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  // The bundle folder ("X.app").
  const std::string& bundlePath() const { return bundlePath_; }
  const std::string& executablePath() const { return executablePath_; }

  // Asks the application to quit (SIGTERM) without waiting; true when the signal was sent.
  bool terminate() const;
  // Brings the application forward. There is no window server to ask here, so this only
  // answers, as the platform does, whether the application is still there to activate.
  bool activateWithOptions(unsigned options) const;

 private:
  RunningApplication(pid_t pid, int pidfd, std::string bundleIdentifier, std::string bundlePath,
                     std::string executablePath);

  pid_t pid_;
  int pidfd_;
  std::string bundleIdentifier_;
  std::string bundlePath_;
  std::string executablePath_;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_RUNNING_APPLICATION_H_
