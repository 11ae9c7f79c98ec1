/*
 * Launches a tool with its stdout and stderr on two pipes and reads both until each reaches end of
 * file. It then waits for the exit code, with all of this bounded by one deadline set at the
 * start. Hitting the deadline in either phase kills the child with SIGKILL and reaps it, leaving
 * finished false. The helper functions turn a ToolResult into a one-line message.
 */
#include "testing/x11/bounded_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/base/process.h"

namespace x11 {
namespace {

// Closes a descriptor it owns on scope exit.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Reset(); }
  int get() const { return fd_; }
  int* receive() { return &fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Appends what is readable on |fd| to |sink|; false at end of file or on an error.
bool Drain(int fd, std::string* sink) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink->append(buffer, static_cast<size_t>(n));
    return true;
  }
  // A read of 0 bytes is end of file; EINTR and EAGAIN keep the stream open for another poll, and
  // any other error closes it.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment, base::TimeDelta limit) {
  ToolResult result;
  ScopedFd outRead, outWrite, errRead, errWrite;
  // receive() exposes the owned slot so CreatePipe fills the ScopedFds directly, and every
  // descriptor is closed on any return.
  if (!base::CreatePipe(outRead.receive(), outWrite.receive()) ||
      !base::CreatePipe(errRead.receive(), errWrite.receive())) {
    result.err = "cannot create a pipe";
    return result;
  }
  base::LaunchOptions options;
  options.stdout_fd = outWrite.get();
  options.stderr_fd = errWrite.get();
  options.environment = environment;
  base::Process process = base::Process::Launch(argv, options);
  // The parent's copies of the write ends are closed right after launch; otherwise the read ends
  // would never see end of file once the child exits.
  outWrite.Reset();
  errWrite.Reset();
  if (!process.IsValid()) return result;
  result.started = true;

  const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + limit;
  pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  bool open[2] = {true, true};
  bool inTime = true;
  while (open[0] || open[1]) {
    const base::TimeDelta left = deadline - base::TickClock::Default()->NowTicks();
    if (left <= base::TimeDelta::zero()) {
      inTime = false;
      break;
    }
    // poll() skips negative descriptors: the ones already at their end.
    fds[0].fd = open[0] ? outRead.get() : -1;
    fds[1].fd = open[1] ? errRead.get() : -1;
    // The timeout is clamped to at least 1, so a remainder under a millisecond does not become a 0
    // that makes poll return at once and the loop spin.
    const int ready = poll(fds, 2, static_cast<int>(std::max<int64_t>(1, left.count() / 1000)));
    // A poll failure other than an interruption ends collection early but leaves inTime true, so
    // the exit is still awaited.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (open[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        open[i] = Drain(fds[i].fd, sinks[i]);
    }
  }
  if (inTime) {
    const base::TimeDelta left =
        std::max(deadline - base::TickClock::Default()->NowTicks(), base::Milliseconds(1));
    inTime = process.WaitForExitWithTimeout(left, &result.exit_code);
  }
  if (!inTime) {
    process.Terminate(SIGKILL);
    int ignored = 0;
    (void)process.WaitForExit(&ignored);
    return result;
  }
  result.finished = true;
  return result;
}

std::string WithoutTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string SecondsText(base::TimeDelta delta) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", base::InSecondsF(delta));
  return text;
}

std::string DescribeRun(const std::vector<std::string>& argv, const ToolResult& result,
                        base::TimeDelta limit) {
  std::string command;
  for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
  std::string how;
  if (!result.started) {
    how = "could not be started";
  } else if (!result.finished) {
    how = "did not finish within " + SecondsText(limit);
  } else {
    how = "ended with exit code " + std::to_string(result.exit_code);
  }
  const std::string err = WithoutTrailingSpace(result.err);
  // For argv xwd -root that exited with 1 and wrote "bad\n" to stderr, this returns "xwd -root"
  // ended with exit code 1: bad.
  return "\"" + command + "\" " + how + (err.empty() ? "" : ": " + err);
}

}  // namespace x11
