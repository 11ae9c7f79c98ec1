/*
 * Finds the process of a per-user systemd service by label. PIDForJob first defers to a test
 * override held in a function-local static, which ScopedJobLookupForTesting installs and restores.
 * Otherwise it refuses labels that are not plain names and runs systemctl for "<label>.service",
 * reading its standard output through a pipe. ParseMainPID then returns the number on the first
 * "MainPID=" line, or -1.
 */
#include "platform/base/launchd.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>

#include "platform/base/process.h"

namespace base {

namespace {

ScopedJobLookupForTesting::Lookup& LookupOverride() {
  // Empty until a test installs a lookup.
  static ScopedJobLookupForTesting::Lookup lookup;
  return lookup;
}

// The label becomes one argument of systemctl: it may not read as an option or a pattern.
bool IsPlainLabel(const std::string& label) {
  // A leading '-' would make systemctl read the label as an option.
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
  int read_fd = -1;
  int write_fd = -1;
  if (!CreatePipe(&read_fd, &write_fd))
    return -1;
  LaunchOptions options;
  options.stdout_fd = write_fd;
  Process process = Process::Launch(
      {"systemctl", "--user", "show", "-p", "MainPID", label + ".service"}, options);
  // The parent closes its copy of the write end here; otherwise read would never see end of file
  // while this process still held it.
  close(write_fd);
  std::string output;
  if (process.IsValid()) {
    char buffer[512];
    // Reading continues to the end even past the cap, so the child is not left stuck on a full
    // pipe before WaitForExit.
    while (true) {
      ssize_t n = read(read_fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      // A MainPID line is short; a flood of output is not systemctl's answer.
      if (output.size() < 4096)
        output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(read_fd);
  int exit_code = -1;
  // A failed wait or a non-zero exit gives -1, whatever the output says.
  if (!process.IsValid() || !process.WaitForExit(&exit_code) || exit_code != 0)
    return -1;
  return ParseMainPID(output);
}

}  // namespace

pid_t ParseMainPID(std::string_view output) {
  constexpr std::string_view kPrefix = "MainPID=";
  while (!output.empty()) {
    size_t end = output.find('\n');
    // With no newline left, end is npos and the line runs to the end of the text, so a last line
    // without a newline is still read.
    std::string_view line = output.substr(0, end);
    if (line.substr(0, kPrefix.size()) == kPrefix) {
      line.remove_prefix(kPrefix.size());
      pid_t pid = -1;
      // The whole rest of the line must be a number. An empty value fails, "12x" leaves "x"
      // unread, 99999999999 overflows pid_t, and "-5" parses but is refused as negative.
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
  // An installed override answers even labels that IsPlainLabel would refuse.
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
