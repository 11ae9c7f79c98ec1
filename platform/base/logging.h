// Process-wide logging: LOG(severity), VLOG(level), CHECK(condition) and their stream syntax.
//
// Every line has the form
//   "[MMDD/HHMMSS.uuuuuu:SEVERITY:path/relative/to/source/root.cc:LINE] message\n"
// with the local time, SEVERITY one of INFO, WARNING, ERROR, FATAL or VERBOSEn. Until
// InitLogging names a file, lines go to standard error. With a file, lines go to the file only,
// and ERROR and FATAL lines are copied to standard error. FATAL ends the process after writing.
// Verbose lines are written only when the switches "v" / "vmodule" of the process command line
// (read by InitLogging, or set through SetMinVerbosity / SetVModule) allow their level.
#ifndef PLATFORM_BASE_LOGGING_H_
#define PLATFORM_BASE_LOGGING_H_

#include <fcntl.h>

#include <sstream>
#include <string>
#include <string_view>

namespace logging {

using LogSeverity = int;
inline constexpr LogSeverity LOGGING_VERBOSE = -1;  // VLOG(n) logs at severity -n.
inline constexpr LogSeverity LOGGING_INFO = 0;
inline constexpr LogSeverity LOGGING_WARNING = 1;
inline constexpr LogSeverity LOGGING_ERROR = 2;
inline constexpr LogSeverity LOGGING_FATAL = 3;

struct LoggingSettings {
  // The log file; empty keeps logging on standard error.
  std::string log_file;
  // The folder a relative |log_file| is made in, by descriptor (the working directory by
  // default), so that its path is not resolved again.
  int directory_fd = AT_FDCWD;
  // Delete an existing file at |log_file| and create it anew, never opening a file someone
  // else made (a fresh file each run).
  bool delete_old = true;
};

// Opens the log file of |settings| (created 0600, never through a symbolic link) and reads
// "v" and "vmodule" from the process command line when it is initialised. Returns false when
// the file cannot be opened; logging then stays on standard error.
[[nodiscard]] bool InitLogging(const LoggingSettings& settings);

// Closes the log file and returns to standard error (for tests).
void CloseLogFile();

// The global verbose level (switch "v").
void SetMinVerbosity(int level);
// Per-file verbose levels (switch "vmodule"): "pattern=N,pattern=N". A pattern without "/"
// matches the file's base name without extension; with "/" it matches the whole path. "*" and
// "?" are wildcards.
void SetVModule(std::string_view vmodule);

// The verbose level in force for |file| (a __FILE__ path).
int GetVlogLevel(std::string_view file);
bool VlogIsOn(std::string_view file, int level);

// Formats one line, without writing it; exposed for tests.
std::string FormatLogLine(LogSeverity severity, std::string_view file, int line,
                          std::string_view message);

// Replaces the handling of FATAL (which aborts) in tests; returns the previous handler.
using FatalHandler = void (*)(const std::string& line);
FatalHandler SetFatalHandlerForTesting(FatalHandler handler);

// One message, written when the object is destroyed.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  LogSeverity severity_;
  std::ostringstream stream_;
};

// Swallows a stream expression in the ternary of the macros below.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace logging

#define LOG_STREAM_(severity) ::logging::LogMessage(__FILE__, __LINE__, severity).stream()

#define LOG_SEVERITY_INFO ::logging::LOGGING_INFO
#define LOG_SEVERITY_WARNING ::logging::LOGGING_WARNING
#define LOG_SEVERITY_ERROR ::logging::LOGGING_ERROR
#define LOG_SEVERITY_FATAL ::logging::LOGGING_FATAL

#define LOG(severity) LOG_STREAM_(LOG_SEVERITY_##severity)
#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : ::logging::LogMessageVoidify() & LOG(severity)

#define VLOG_IS_ON(level) ::logging::VlogIsOn(__FILE__, (level))
#define VLOG(level)                  \
  !VLOG_IS_ON(level) ? (void)0       \
                     : ::logging::LogMessageVoidify() & LOG_STREAM_(-(level))

#define CHECK(condition)                                                       \
  (condition) ? (void)0                                                        \
              : ::logging::LogMessageVoidify() &                               \
                    LOG_STREAM_(::logging::LOGGING_FATAL) << "Check failed: " #condition ". "

#define CHECK_EQ(a, b) CHECK((a) == (b))
#define CHECK_NE(a, b) CHECK((a) != (b))
#define CHECK_LT(a, b) CHECK((a) < (b))
#define CHECK_LE(a, b) CHECK((a) <= (b))
#define CHECK_GT(a, b) CHECK((a) > (b))
#define CHECK_GE(a, b) CHECK((a) >= (b))
#define NOTREACHED() LOG(FATAL) << "Unreachable code. "

#ifdef NDEBUG
#define DCHECK(condition) \
  while (false) CHECK(condition)
#else
#define DCHECK(condition) CHECK(condition)
#endif

#endif  // PLATFORM_BASE_LOGGING_H_
