// A child process started from an argument vector (never through a shell), and the waits for
// its end. The child gets standard input from /dev/null and no descriptor of ours but the ones
// named in LaunchOptions. The object holds a process descriptor of the child so that a wait or
// a signal can never reach another process that reused the pid; it neither waits for nor stops
// the child when destroyed. Move-only.
#ifndef PLATFORM_BASE_PROCESS_H_
#define PLATFORM_BASE_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/time.h"

namespace base {

struct LaunchOptions {
  // Starts the child in a session of its own, so that it outlives the installer's terminal and
  // process group.
  bool new_session = false;
  // Descriptors made the child's standard output and error; -1 inherits ours. Must be -1 or
  // above 2.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Starts the child with an empty environment instead of a copy of ours.
  bool clear_environment = false;
  // Variables set in the child's environment (by name), over what it gets from ours.
  std::map<std::string, std::string> environment;
};

class Process {
 public:
  // An invalid process.
  Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  // Starts argv[0] (searched on PATH when it has no "/") with |argv|; invalid on failure.
  static Process Launch(const std::vector<std::string>& argv, const LaunchOptions& options);

  // Whether a child was started.
  bool IsValid() const { return pid_ > 0; }
  // The child's process identifier; -1 when invalid.
  pid_t Pid() const { return pid_; }

  // Waits up to |timeout| for the child to end and reaps it. True with |exit_code| set once it
  // has ended (also on later calls); false when it is still running after |timeout| (it is left
  // alone) or cannot be waited for. The exit code is the child's exit status, or -1 when a
  // signal ended it; raw_status() keeps the full wait status.
  [[nodiscard]] bool WaitForExitWithTimeout(TimeDelta timeout, int* exit_code);
  // Waits without a time limit; as WaitForExitWithTimeout.
  [[nodiscard]] bool WaitForExit(int* exit_code);
  // The raw wait status of the reaped child; -1 until a wait has seen it end.
  int raw_status() const { return raw_status_; }

  // Sends |signal| to the child unless it has been reaped; true when it was sent.
  bool Terminate(int signal);

 private:
  Process(pid_t pid, int pidfd);

  enum class ReapResult { kEnded, kRunning, kFailed };

  // Reaps the child if it has ended and records its status.
  ReapResult Reap(int* exit_code);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int raw_status_ = -1;
};

// Creates a pipe whose two ends are closed on exec. Both ends belong to the caller.
[[nodiscard]] bool CreatePipe(int* read_fd, int* write_fd);

}  // namespace base

#endif  // PLATFORM_BASE_PROCESS_H_
