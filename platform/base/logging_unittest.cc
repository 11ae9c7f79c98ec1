/*
 * Tests for the logging library. They parse a formatted line field by field, check which lines
 * reach the log file and which reach standard error, and check how the log file is created: a
 * stale file, a symbolic link, a folder or FIFO at the log path, and a name another user keeps
 * re-creating. They also cover vmodule matching, the "v"/"vmodule" switches, and FATAL handling.
 * Logging state is process-wide, so the fixture resets it after each test, and ScopedStderrCapture
 * points descriptor 2 at a file so copies sent to standard error can be read back.
 */
#include "platform/base/logging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/command_line.h"
#include "platform/base/other_user_for_testing.h"
#include "platform/base/scoped_temp_dir.h"

namespace logging {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends standard error to a file for the life of the object.
class ScopedStderrCapture {
 public:
  // dup keeps the real standard error so Restore can put it back. The temporary descriptor is
  // closed once dup2 has copied it onto descriptor 2, and O_TRUNC makes each capture start empty.
  explicit ScopedStderrCapture(const std::filesystem::path& path) : path_(path) {
    saved_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~ScopedStderrCapture() { Restore(); }
  // Puts standard error back and returns what was written meanwhile.
  std::string Restore() {
    // The guard makes Restore idempotent: after an explicit call, the destructor only rereads the
    // file instead of restoring a descriptor that is already closed.
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return ReadFile(path_);
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// Leaves logging as the test main set it up, whatever a test changed.
class LoggingTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  // The log file, verbose levels and fatal handler belong to the whole process, so leaving them
  // changed would leak into later tests.
  void TearDown() override {
    CloseLogFile();
    SetMinVerbosity(0);
    SetVModule("");
    SetFatalHandlerForTesting(nullptr);
  }
  base::ScopedTempDir dir_;
};

// An empty field is rejected, so a missing time or line number fails the match.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The fields of "[MMDD/HHMMSS.uuuuuu:SEVERITY:file:line] message\n" with the whole line first,
// or nothing when the line does not have that shape.
std::vector<std::string> SplitLogLine(std::string_view line) {
  // Fixed offsets of "[MMDD/HHMMSS.uuuuuu:": '[' at 0, '/' at 5, '.' at 12 and ':' at 19.
  // Twenty-one characters is the shortest possible line, the prefix plus a newline.
  if (line.size() < 21 || line[0] != '[' || line[5] != '/' || line[12] != '.' ||
      line[19] != ':' || line.back() != '\n')
    return {};
  std::vector<std::string> fields = {std::string(line)};
  // Two digits each for month, day, hour, minute and second, then six digits of microseconds from
  // offset 13.
  for (size_t start : {1, 3, 6, 8, 10, 13})
    fields.emplace_back(line.substr(start, start == 13 ? 6 : 2));
  std::string_view rest = line.substr(20);
  size_t colon1 = rest.find(':');
  // Only the first two colons after the time separate severity, file and line, so a colon inside
  // the message (as in "hello: world") stays in the message.
  size_t colon2 = colon1 == std::string_view::npos ? colon1 : rest.find(':', colon1 + 1);
  size_t close = colon2 == std::string_view::npos ? colon2 : rest.find("] ", colon2);
  if (close == std::string_view::npos)
    return {};
  fields.emplace_back(rest.substr(0, colon1));
  fields.emplace_back(rest.substr(colon1 + 1, colon2 - colon1 - 1));
  fields.emplace_back(rest.substr(colon2 + 1, close - colon2 - 1));
  // Drops "] " and the final newline: with close at 10 in a rest of 24 characters, the message
  // takes 24 - 10 - 3 = 11 characters.
  fields.emplace_back(rest.substr(close + 2, rest.size() - close - 3));
  for (size_t i = 1; i <= 6; ++i)
    if (!AllDigits(fields[i]))
      return {};
  // Field 9 is the line number. The result has 11 entries: the whole line, six clock fields,
  // severity, file, line and message.
  if (!AllDigits(fields[9]))
    return {};
  return fields;
}

TEST_F(LoggingTest, LineFormatFieldByField) {
  const struct {
    LogSeverity severity;
    const char* name;
  } kCases[] = {
      {LOGGING_INFO, "INFO"},       {LOGGING_WARNING, "WARNING"}, {LOGGING_ERROR, "ERROR"},
      {LOGGING_FATAL, "FATAL"},     {-1, "VERBOSE1"},             {-5, "VERBOSE5"},
  };
  for (const auto& c : kCases) {
    // time() reads a coarse clock that can lag the one the line is stamped with.
    auto now = [] {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      return ts.tv_sec;
    };
    // The stamp second is known only when the clock reads the same second before and after
    // formatting.
    time_t before = now();
    std::string line = FormatLogLine(c.severity, "desktop/mac/x.cc", 42, "hello: world");
    time_t after = now();
    std::vector<std::string> m = SplitLogLine(line);
    ASSERT_EQ(m.size(), 11u) << line;
    // Across a second boundary the clock fields cannot be pinned down; the rest still can.
    if (before == after) {
      struct tm local;
      localtime_r(&before, &local);
      // tm_mon counts from zero, while the line prints months from 1.
      EXPECT_EQ(std::stoi(m[1]), local.tm_mon + 1) << line;
      EXPECT_EQ(std::stoi(m[2]), local.tm_mday) << line;
      EXPECT_EQ(std::stoi(m[3]), local.tm_hour) << line;
      EXPECT_EQ(std::stoi(m[4]), local.tm_min) << line;
      EXPECT_EQ(std::stoi(m[5]), local.tm_sec) << line;
    }
    EXPECT_EQ(m[7], c.name);
    EXPECT_EQ(m[8], "desktop/mac/x.cc");
    EXPECT_EQ(m[9], "42");
    EXPECT_EQ(m[10], "hello: world");
  }
}

TEST_F(LoggingTest, FileGetsEveryLineAndStderrOnlyErrors) {
  std::filesystem::path log = dir_.GetPath() / "run.log";
  {
    std::ofstream old(log);
    old << "left over from the last run\n";
  }
  LoggingSettings settings;
  settings.log_file = log.string();
  // The capture starts before InitLogging so the ERROR copy sent to standard error lands in it.
  ScopedStderrCapture capture(dir_.GetPath() / "stderr");
  ASSERT_TRUE(InitLogging(settings));
  LOG(INFO) << "informational";
  LOG(WARNING) << "warned";
  LOG(ERROR) << "failed " << 7;
  CloseLogFile();
  std::string err = capture.Restore();

  std::string text = ReadFile(log);
  // delete_old defaults to true, so the old content must be gone.
  EXPECT_EQ(text.find("left over"), std::string::npos) << text;
  EXPECT_NE(text.find(":INFO:platform/base/logging_unittest.cc:"), std::string::npos) << text;
  EXPECT_NE(text.find("] informational\n"), std::string::npos) << text;
  EXPECT_NE(text.find(":WARNING:"), std::string::npos) << text;
  EXPECT_NE(text.find("] failed 7\n"), std::string::npos) << text;
  EXPECT_EQ(err.find("informational"), std::string::npos) << err;
  EXPECT_EQ(err.find("warned"), std::string::npos) << err;
  EXPECT_NE(err.find(":ERROR:platform/base/logging_unittest.cc:"), std::string::npos) << err;

  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The 0777 mask drops the file-type bits and keeps only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggingTest, NeverWritesThroughASymbolicLink) {
  std::filesystem::path target = dir_.GetPath() / "target";
  {
    std::ofstream keep(target);
    keep << "precious";
  }
  std::filesystem::path log = dir_.GetPath() / "link.log";
  std::filesystem::create_symlink(target, log);

  LoggingSettings keep_old;
  keep_old.log_file = log.string();
  keep_old.delete_old = false;
  // Without deletion, the existing path is a link, so opening it is refused rather than followed.
  EXPECT_FALSE(InitLogging(keep_old));

  // Deleting the old file removes the link itself, never what it points at.
  LoggingSettings fresh;
  fresh.log_file = log.string();
  ASSERT_TRUE(InitLogging(fresh));
  LOG(INFO) << "into the new file";
  CloseLogFile();
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(log));
  EXPECT_NE(ReadFile(log).find("into the new file"), std::string::npos);
}

// A log path that names something other than a file (a device, a directory) is refused and
// left in place: running as root must never delete /dev/null or a folder.
TEST_F(LoggingTest, RefusesToReplaceWhatIsNotAFile) {
  std::filesystem::path folder = dir_.GetPath() / "folder.log";
  std::filesystem::create_directory(folder);
  std::filesystem::path fifo = dir_.GetPath() / "fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {folder, fifo}) {
    LoggingSettings settings;
    settings.log_file = path.string();
    EXPECT_FALSE(InitLogging(settings)) << path;
    // symlink_status checks the entry itself, so the refused path must still be present.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// In a shared folder (1777) another user keeps re-creating the log's name, hoping to be
// handed root's log in a file of theirs. The log must always be a fresh file of our own, 0600,
// and the file planted before the start is reported.
TEST_F(LoggingTest, LogNameRacedInASharedFolderIsNeverOpened) {
  // Only root can start the racing process as a different user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the racer as another user";
  base::ScopedTempDir shared;
  ASSERT_TRUE(shared.CreateUniqueTempDirUnderPath("/tmp"));
  // Sticky and writable by all, the shape of a shared temporary folder.
  ASSERT_EQ(chmod(shared.GetPath().c_str(), 01777), 0);
  const std::filesystem::path log = shared.GetPath() / "kelvo_installer_261215000000.log";
  // The pointer stays valid because |log| outlives the racer, which is killed before the test
  // returns.
  const char* log_path = log.c_str();
  const pid_t racer = base::ForkAsOtherUser([log_path] {
    for (;;) {
      // Without O_EXCL this re-creates the name whenever it is missing, so the file is owned by
      // the other user.
      int fd = open(log_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) close(fd);
    }
    return 0;
  });
  ASSERT_GT(racer, 0);
  // The wait below blocks until the racer has created the name once, so round 0 always starts with
  // the other user's file in place.
  struct stat info;
  while (lstat(log_path, &info) != 0) usleep(1000);

  LoggingSettings settings;
  settings.log_file = log.string();
  int foreign = 0;
  // Up to 2000 rounds give the racer many chances; the loop stops at the first foreign file.
  for (int round = 0; round < 2000 && foreign == 0; ++round) {
    ScopedStderrCapture capture(dir_.GetPath() / "stderr");
    // A round whose InitLogging is refused while the racer holds the name is skipped, not counted.
    if (!InitLogging(settings)) continue;
    LOG(INFO) << "secret " << round;
    CloseLogFile();
    ASSERT_EQ(lstat(log_path, &info), 0);
    // Any owner other than root, or any permission or special bit beyond 0600, counts as the
    // racer's file.
    if (info.st_uid != 0 || (info.st_mode & 07777) != 0600) ++foreign;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("secret " + std::to_string(round)), std::string::npos) << round;
    // Only round 0 is sure to have replaced a planted file; the warning about it is written into
    // the new log itself.
    if (round == 0) {
      EXPECT_NE(text.find(":WARNING:platform/base/logging.cc:"), std::string::npos) << text;
      EXPECT_NE(text.find("] Removed a link or another user's file in place of the log file " +
                          log.string() + "\n"),
                std::string::npos)
          << text;
    }
  }
  kill(racer, SIGKILL);
  int status = 0;
  // Reaping the killed racer keeps it from staying behind as a zombie.
  waitpid(racer, &status, 0);
  EXPECT_EQ(foreign, 0) << "the log was written into a file of the racer";
}

TEST_F(LoggingTest, VModuleMatching) {
  SetMinVerbosity(1);
  // "bad" and "x=y" are malformed entries; the cases expect them to be ignored while the other
  // patterns still apply.
  SetVModule("values=2,platform/foundation/*=3,json_*=4,b?se64=5,*/net/url_*=6,bad,x=y");
  const struct {
    const char* file;
    int level;
  } kCases[] = {
      {"platform/base/values.cc", 2},            // base name without extension
      {"platform/base/values.h", 2},
      {"other/dir/values.cc", 2},
      {"platform/base/values_unittest.cc", 1},   // a base name pattern matches it whole
      {"platform/foundation/error.cc", 3},       // path pattern
      {"platform/foundation/net/session.cc", 3}, // "*" crosses "/"
      {"x/platform/foundation/error.cc", 1},     // a path pattern is anchored
      {"platform/base/json_reader.cc", 4},       // "*" in a base name pattern
      {"platform/base/json.cc", 1},
      {"platform/base/base64.cc", 5},            // "?"
      {"platform/base/bse64.cc", 1},
      {"platform/foundation/net/url_session.cc", 3},  // the first matching pattern wins
      {"desktop/net/url_fetcher.cc", 6},
      {"desktop/mac/installer_core.cc", 1},      // no pattern: the "v" level
  };
  for (const auto& c : kCases)
    EXPECT_EQ(GetVlogLevel(c.file), c.level) << c.file;
  EXPECT_TRUE(VlogIsOn("platform/base/values.cc", 2));
  EXPECT_FALSE(VlogIsOn("platform/base/values.cc", 3));
}

TEST_F(LoggingTest, SwitchesRaiseVerbosity) {
  std::vector<std::string> saved = base::CommandLine::ForCurrentProcess()->argv();
  // The saved argv is put back before any assertion, so a failure cannot leave the fake command
  // line in place.
  base::CommandLine::ResetForTesting({"prog", "--v=1", "--vmodule=logging_unittest=5"});
  bool ok = InitLogging(LoggingSettings());
  base::CommandLine::ResetForTesting(saved);
  ASSERT_TRUE(ok);
  EXPECT_EQ(GetVlogLevel("desktop/other.cc"), 1);
  // VLOG_IS_ON uses this file's path, whose base name "logging_unittest" matches the pattern set
  // to 5.
  EXPECT_TRUE(VLOG_IS_ON(5));
  EXPECT_FALSE(VLOG_IS_ON(6));

  std::filesystem::path log = dir_.GetPath() / "v.log";
  LoggingSettings settings;
  settings.log_file = log.string();
  // This call reads the restored command line; the test expects the levels from the first call to
  // stay in force.
  ASSERT_TRUE(InitLogging(settings));
  VLOG(5) << "detail";
  VLOG(6) << "too much";
  CloseLogFile();
  std::string text = ReadFile(log);
  EXPECT_NE(text.find(":VERBOSE5:platform/base/logging_unittest.cc:"), std::string::npos) << text;
  EXPECT_EQ(text.find("too much"), std::string::npos) << text;
}

// The handler is a plain function pointer, so a lambda without captures can reach the result only
// through a global.
std::string* g_fatal_line = nullptr;

TEST_F(LoggingTest, FatalAndCheckReachTheHandler) {
  std::string line;
  g_fatal_line = &line;
  SetFatalHandlerForTesting([](const std::string& l) { *g_fatal_line = l; });
  ScopedStderrCapture capture(dir_.GetPath() / "stderr");
  int zero = 0;
  // The handler receives the line instead of the process aborting; the capture keeps the copy sent
  // to standard error out of the test output.
  CHECK(zero == 1) << "detail " << zero;
  capture.Restore();
  g_fatal_line = nullptr;
  EXPECT_NE(line.find(":FATAL:platform/base/logging_unittest.cc:"), std::string::npos) << line;
  EXPECT_NE(line.find("] Check failed: zero == 1. detail 0\n"), std::string::npos) << line;
}

// A plain TEST keeps the default fatal handling. EXPECT_DEATH runs the statement in a child
// process and matches its standard error, where [0-9]+ stands for the line number.
TEST(LoggingDeathTest, FatalEndsTheProcessAfterWriting) {
  EXPECT_DEATH(LOG(FATAL) << "the end", ":FATAL:platform/base/logging_unittest.cc:[0-9]+\\] the end");
}

}  // namespace
}  // namespace logging
