// Process-wide logging.
#include "platform/base/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "platform/base/command_line.h"

namespace logging {
namespace {

// The whole text must be a number: "", "3x" and values that overflow int all fail.
bool ParseInt(std::string_view text, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// How many times a log name re-created by someone else between the unlink and the open is
// removed again before the log is given up.
constexpr int kLogCreateAttempts = 10;

constexpr char kReplacedForeignLog[] =
    "Removed a link or another user's file in place of the log file ";

struct VModulePattern {
  std::string pattern;
  int level;
};

// Every field is read and written only while holding lock.
struct LoggingState {
  std::mutex lock;
  int log_fd = -1;
  int min_verbosity = 0;
  std::vector<VModulePattern> vmodule;
  FatalHandler fatal_handler = nullptr;
};

LoggingState& State() {
  // Allocated once and never deleted, so it stays usable even for log calls made during static
  // destruction.
  static LoggingState* state = new LoggingState();
  return *state;
}

// Glob match with "*" and "?".
bool MatchPattern(std::string_view text, std::string_view pattern) {
  // star keeps the position of the last '*' and mark the text index it has absorbed up to. On a
  // mismatch the '*' takes one more character and matching resumes after it. For "f*bar" against
  // "foo_bar", the '*' grows over "oo_" until "bar" matches to the end.
  size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const char* SeverityName(LogSeverity severity, char* buffer, size_t size) {
  switch (severity) {
    case LOGGING_INFO: return "INFO";
    case LOGGING_WARNING: return "WARNING";
    case LOGGING_ERROR: return "ERROR";
    case LOGGING_FATAL: return "FATAL";
    default:
      if (severity < 0) {
        // Negative severities are verbose levels, for example -2 becomes "VERBOSE2", written into
        // the caller's buffer.
        snprintf(buffer, size, "VERBOSE%d", -severity);
        return buffer;
      }
      return "UNKNOWN";
  }
}

// Retries after EINTR and after partial writes; any other error silently drops the rest.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool InitLogging(const LoggingSettings& settings) {
  // The -v and -vmodule switches are read only once the command line is initialised; a -v value
  // that does not parse leaves the level unchanged.
  if (base::CommandLine::InitializedForCurrentProcess()) {
    auto* command_line = base::CommandLine::ForCurrentProcess();
    if (command_line->HasSwitch("v")) {
      int level = 0;
      if (ParseInt(command_line->GetSwitchValueASCII("v"), &level)) SetMinVerbosity(level);
    }
    if (command_line->HasSwitch("vmodule")) SetVModule(command_line->GetSwitchValueASCII("vmodule"));
  }
  // Any earlier file is closed first, so a failure below leaves logging on stderr.
  CloseLogFile();
  if (settings.log_file.empty()) return true;
  const char* path = settings.log_file.c_str();
  const int dir = settings.directory_fd;
  int fd = -1;
  bool replaced_foreign = false;
  if (!settings.delete_old) {
    // Without delete_old the existing log is appended to; O_NOFOLLOW makes the open fail if the
    // name is a symlink.
    fd = openat(dir, path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  } else {
    // The file is always made new here (O_EXCL), so that a name planted or re-created by
    // someone else in a shared folder is never opened: whatever takes its place between the
    // unlink and the open is removed again, a bounded number of times.
    for (int attempt = 0; attempt < kLogCreateAttempts && fd < 0; ++attempt) {
      fd = openat(dir, path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
      // Any error other than EEXIST ends the loop with fd below 0, and the function returns false.
      if (fd >= 0 || errno != EEXIST) break;
      // Only an old log (a regular file) or a link in its place is removed: a path that names
      // a device, a directory or anything else is not ours to delete.
      struct stat info;
      if (fstatat(dir, path, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // The name vanished between the open and the stat, so creating it is tried again.
        if (errno == ENOENT) continue;
        return false;
      }
      if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
      // A link, or a regular file owned by another user, is still removed, but it is reported once
      // the new log is open.
      if (S_ISLNK(info.st_mode) || info.st_uid != geteuid()) replaced_foreign = true;
      if (unlinkat(dir, path, 0) != 0 && errno != ENOENT) return false;
    }
  }
  // Also reached when all kLogCreateAttempts attempts ended with EEXIST.
  if (fd < 0) return false;
  {
    LoggingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.log_fd = fd;
  }
  // Logged after the new fd is installed, so the warning lands in the new file; at WARNING
  // severity it is not copied to stderr.
  LOG_IF(WARNING, replaced_foreign) << kReplacedForeignLog << settings.log_file;
  return true;
}

void CloseLogFile() {
  LoggingState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.log_fd >= 0) close(state.log_fd);
  state.log_fd = -1;
}

void SetMinVerbosity(int level) {
  LoggingState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.min_verbosity = level;
}

void SetVModule(std::string_view vmodule) {
  std::vector<VModulePattern> patterns;
  for (absl::string_view piece : absl::StrSplit(absl::string_view(vmodule.data(), vmodule.size()), ',', absl::SkipEmpty())) {
    std::string_view item(piece.data(), piece.size());
    size_t eq = item.rfind('=');
    if (eq == std::string_view::npos) continue;
    int level = 0;
    if (!ParseInt(item.substr(eq + 1), &level)) continue;
    patterns.push_back({std::string(item.substr(0, eq)), level});
  }
  LoggingState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // The new list replaces the old one whole, so an empty string clears every pattern.
  state.vmodule = std::move(patterns);
}

int GetVlogLevel(std::string_view file) {
  LoggingState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.vmodule.empty()) {
    // The module is the base name up to its first dot: "a/b/foo.pb.cc" gives "foo".
    std::string_view module = file;
    size_t slash = module.find_last_of("/\\");
    if (slash != std::string_view::npos) module.remove_prefix(slash + 1);
    size_t dot = module.find('.');
    if (dot != std::string_view::npos) module = module.substr(0, dot);
    // The first matching entry wins, in the order given.
    for (const auto& entry : state.vmodule) {
      // A pattern holding a slash is matched against the full path; any other pattern only against
      // the module name.
      bool with_path = entry.pattern.find_first_of("/\\") != std::string::npos;
      std::string_view subject = with_path ? file : module;
      if (with_path) {
        // A path pattern is matched against the path without its extension as well.
        std::string_view stem = file;
        size_t last_dot = stem.rfind('.');
        size_t last_slash = stem.find_last_of("/\\");
        // The extension is stripped only when the last dot lies in the last path component, so
        // "dir.v2/file" is kept whole.
        if (last_dot != std::string_view::npos &&
            (last_slash == std::string_view::npos || last_dot > last_slash)) {
          stem = stem.substr(0, last_dot);
        }
        if (MatchPattern(subject, entry.pattern) || MatchPattern(stem, entry.pattern)) {
          return entry.level;
        }
      } else if (MatchPattern(subject, entry.pattern)) {
        return entry.level;
      }
    }
  }
  // No pattern matched, or none is set: the global level applies.
  return state.min_verbosity;
}

bool VlogIsOn(std::string_view file, int level) { return level <= GetVlogLevel(file); }

std::string FormatLogLine(LogSeverity severity, std::string_view file, int line,
                          std::string_view message) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char name_buffer[32];
  // Writes lines such as "[MMDD/hhmmss.uuuuuu:SEVERITY:file:line] message", in local time with
  // microseconds.
  return absl::StrFormat("[%02d%02d/%02d%02d%02d.%06d:%s:%s:%d] %s\n", local.tm_mon + 1,
                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<int>(now.tv_usec),
                         SeverityName(severity, name_buffer, sizeof(name_buffer)), file, line,
                         message);
}

FatalHandler SetFatalHandlerForTesting(FatalHandler handler) {
  LoggingState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // The previous handler is returned so a test can put it back.
  FatalHandler previous = state.fatal_handler;
  state.fatal_handler = handler;
  return previous;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : file_(file), line_(line), severity_(severity) {}

LogMessage::~LogMessage() {
  // The line is formatted before the lock is taken, keeping the time under the lock short.
  std::string line = FormatLogLine(severity_, file_, line_, stream_.str());
  LoggingState& state = State();
  FatalHandler fatal_handler;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // With a log file, ERROR and FATAL lines are copied to stderr as well; without one, every line
    // goes to stderr.
    if (state.log_fd >= 0) {
      WriteAll(state.log_fd, line);
      if (severity_ >= LOGGING_ERROR) WriteAll(STDERR_FILENO, line);
    } else {
      WriteAll(STDERR_FILENO, line);
    }
    // The handler is copied under the lock but called after it is released, so a handler that logs
    // does not deadlock on this non-recursive mutex.
    fatal_handler = state.fatal_handler;
  }
  if (severity_ >= LOGGING_FATAL) {
    if (fatal_handler) {
      // An installed handler takes the place of abort, and the message returns normally.
      fatal_handler(line);
      return;
    }
    abort();
  }
}

}  // namespace logging
