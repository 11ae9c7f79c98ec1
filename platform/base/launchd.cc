#include "platform/base/launchd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

extern char** environ;

namespace base {

namespace {

ScopedJobLookupForTesting::Lookup& LookupOverride() {
  static ScopedJobLookupForTesting::Lookup lookup;
  return lookup;
}

// The label becomes one argument of systemctl: it may not read as an option or a pattern.
bool IsPlainLabel(const std::string& label) {
  if (label.empty() || label[0] == '-')
    return false;
  for (unsigned char c : label) {
    if (!isalnum(c) && c != '.' && c != '_' && c != '-' && c != '@')
      return false;
  }
  return true;
}

// Runs systemctl with an argument vector, its output read to the end; -1 on any failure.
pid_t QuerySystemd(const std::string& label) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string unit = label + ".service";
  std::vector<char*> argv = {const_cast<char*>("systemctl"), const_cast<char*>("--user"),
                             const_cast<char*>("show"),      const_cast<char*>("-p"),
                             const_cast<char*>("MainPID"),   unit.data(),
                             nullptr};
  pid_t child = -1;
  int spawned = posix_spawnp(&child, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[512];
    while (true) {
      ssize_t n = read(fds[0], buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      // A MainPID line is short; a flood of output is not systemctl's answer.
      if (output.size() < 4096)
        output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  if (spawned != 0)
    return -1;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return ParseMainPID(output);
}

}  // namespace

pid_t ParseMainPID(std::string_view output) {
  constexpr std::string_view kPrefix = "MainPID=";
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.substr(0, kPrefix.size()) == kPrefix) {
      line.remove_prefix(kPrefix.size());
      pid_t pid = -1;
      auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
      if (error != std::errc() || rest != line.data() + line.size() || pid < 0)
        return -1;
      return pid;
    }
    if (end == std::string_view::npos)
      break;
    output.remove_prefix(end + 1);
  }
  return -1;
}

pid_t PIDForJob(const std::string& label) {
  if (LookupOverride())
    return LookupOverride()(label);
  if (!IsPlainLabel(label))
    return -1;
  return QuerySystemd(label);
}

ScopedJobLookupForTesting::ScopedJobLookupForTesting(Lookup lookup)
    : previous_(std::move(LookupOverride())) {
  LookupOverride() = std::move(lookup);
}

ScopedJobLookupForTesting::~ScopedJobLookupForTesting() {
  LookupOverride() = std::move(previous_);
}

}  // namespace base
