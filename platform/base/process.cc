// Launch through posix_spawn (no shell, no code of ours between fork and exec) and waits on a
// process descriptor, so that a time-out wait sleeps in poll() instead of spinning.
#include "platform/base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/base/logging.h"

// The calling process's environment, copied into the child's by Launch unless clear_environment is
// set.
extern char** environ;

namespace base {
namespace {

// The longest sleep between two looks at a child when the kernel has no process descriptors.
constexpr TimeDelta kMaxPollInterval = Milliseconds(5);

// Only a normal exit gives its status (0 to 255); a child ended by a signal gives -1, and
// raw_status keeps which signal it was.
int ExitCodeFromStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Frees posix_spawn's helper objects on scope exit.
class SpawnSetup {
 public:
  // Both inits must succeed before the destructor may destroy the objects, so a failure is fatal
  // rather than returned.
  SpawnSetup() {
    CHECK(posix_spawn_file_actions_init(&actions_) == 0);
    CHECK(posix_spawnattr_init(&attributes_) == 0);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Process::Process() = default;

Process::Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      raw_status_(std::exchange(other.raw_status_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    raw_status_ = std::exchange(other.raw_status_, -1);
  }
  return *this;
}

Process::~Process() {
  if (pidfd_ >= 0) close(pidfd_);
}

Process Process::Launch(const std::vector<std::string>& argv, const LaunchOptions& options) {
  CHECK(!argv.empty());
  // The file actions run in order in the child: stdin is reopened on /dev/null first and
  // descriptors above 2 are closed last, after the dup2 copies; a descriptor at 0 to 2 could be
  // overwritten before it is copied.
  CHECK(options.stdout_fd == -1 || options.stdout_fd > STDERR_FILENO);
  CHECK(options.stderr_fd == -1 || options.stderr_fd > STDERR_FILENO);

  SpawnSetup setup;
  bool ok = posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                             0) == 0;
  // The copy dup2 makes has no close-on-exec flag, so a pipe end from CreatePipe still reaches the
  // program as its output.
  if (options.stdout_fd >= 0) {
    ok = ok &&
         posix_spawn_file_actions_adddup2(setup.actions(), options.stdout_fd, STDOUT_FILENO) == 0;
  }
  if (options.stderr_fd >= 0) {
    ok = ok &&
         posix_spawn_file_actions_adddup2(setup.actions(), options.stderr_fd, STDERR_FILENO) == 0;
  }
  // Descriptors of ours that are not close-on-exec (a log file, a socket) stay ours.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1) == 0;

  // Signals that a thread of ours blocks or ignores must not stay blocked or ignored in the child.
  sigset_t empty_mask;
  sigset_t all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  ok = ok && posix_spawnattr_setsigmask(setup.attributes(), &empty_mask) == 0 &&
       posix_spawnattr_setsigdefault(setup.attributes(), &all_signals) == 0 &&
       posix_spawnattr_setflags(setup.attributes(), flags) == 0;
  if (!ok) return Process();

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers point into |argv|, which outlives the posix_spawnp call; the array ends with the
  // null entry exec expects.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> variables;
  if (!options.clear_environment) {
    // An inherited entry is dropped when options.environment sets its name. The name is the text
    // before the first '=', or the whole entry when it has none. E.g. ours KEEP=1 and SET=ours,
    // with SET=child asked for, give KEEP=1 and SET=child.
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (!options.environment.contains(std::string(text.substr(0, text.find('=')))))
        variables.emplace_back(text);
    }
  }
  for (const auto& [name, value] : options.environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp reports failure by its return value; any nonzero result gives an invalid Process
  // and no pid is kept.
  if (posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(), args.data(),
                   envp.data()) != 0) {
    return Process();
  }
  // Without process descriptors (older kernels) the pid alone is used.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // pidfd is -1 when pidfd_open fails; the waits and Terminate then fall back to the pid.
  return Process(pid, pidfd);
}

Process::ReapResult Process::Reap(int* exit_code) {
  int status = 0;
  pid_t result;
  do {
    // WNOHANG makes this only a look; a waitpid cut short by a signal is retried.
    result = waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return ReapResult::kRunning;
  // Any other result, such as -1 when the child can no longer be waited for, is a failure and
  // leaves reaped_ unset.
  if (result != pid_) return ReapResult::kFailed;
  reaped_ = true;
  raw_status_ = status;
  if (exit_code) *exit_code = ExitCodeFromStatus(status);
  return ReapResult::kEnded;
}

bool Process::WaitForExitWithTimeout(TimeDelta timeout, int* exit_code) {
  if (!IsValid()) return false;
  // A reaped child cannot be waited for again, so later calls answer from the recorded status.
  if (reaped_) {
    if (exit_code) *exit_code = ExitCodeFromStatus(raw_status_);
    return true;
  }
  // Time-outs too long to add to the clock mean no limit.
  const TimeTicks deadline =
      timeout >= TimeDelta::max() / 2
          ? TimeTicks::max()
          : TickClock::Default()->NowTicks() + std::max(timeout, TimeDelta::zero());
  // Back-off without a process descriptor: sleeps of 1, 2 and 4 ms, then 5 ms each, never past the
  // time left.
  TimeDelta interval = Milliseconds(1);
  for (;;) {
    const ReapResult result = Reap(exit_code);
    if (result != ReapResult::kRunning) return result == ReapResult::kEnded;
    const TimeTicks now = TickClock::Default()->NowTicks();
    if (now >= deadline) return false;
    const TimeDelta remaining = deadline - now;
    if (pidfd_ >= 0) {
      // Readable once the child has ended; rounded up so that the deadline is really reached.
      int wait_ms = -1;
      if (deadline != TimeTicks::max()) {
        // The count divided by 1000 and rounded up, so poll never wakes before the deadline: 1500
        // gives 2 and 1000 gives 1. Huge values are capped to what fits in poll's int.
        wait_ms = static_cast<int>(
            std::min<int64_t>((remaining.count() + 999) / 1000, std::numeric_limits<int>::max()));
      }
      pollfd fd = {pidfd_, POLLIN, 0};
      // Poll only wakes the loop and the next Reap decides; an interrupted poll just goes round
      // again.
      if (poll(&fd, 1, wait_ms) < 0 && errno != EINTR) return false;
    } else {
      std::this_thread::sleep_for(std::min(interval, remaining));
      interval = std::min(interval * 2, kMaxPollInterval);
    }
  }
}

bool Process::WaitForExit(int* exit_code) {
  return WaitForExitWithTimeout(TimeDelta::max(), exit_code);
}

bool Process::Terminate(int signal) {
  if (!IsValid() || reaped_) return false;
  if (pidfd_ >= 0) return syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0;
  return kill(pid_, signal) == 0;
}

bool CreatePipe(int* read_fd, int* write_fd) {
  CHECK(read_fd && write_fd);
  int fds[2];
  // O_CLOEXEC keeps both ends out of every child; Launch passes one on only by dup2.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_fd = fds[0];
  *write_fd = fds[1];
  return true;
}

}  // namespace base
