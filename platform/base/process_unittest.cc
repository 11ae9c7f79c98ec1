/*
 * Tests of Process that launch real programs (/bin/sh, echo, env, sleep) and check exit codes,
 * wait statuses, arguments, environment, descriptors and sessions. RunAndRead is the common path:
 * it gives the child the write end of a pipe, reads everything printed until end of file, then
 * waits. Throughout, -2 is an exit code that no call has written. Several tests read /proc entries
 * of the child shell.
 */
#include "platform/base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace {

// Runs |argv| with its standard output on a pipe and returns what it printed and its exit code.
struct Output {
  std::string text;
  int exit_code = -2;
};

Output RunAndRead(const std::vector<std::string>& argv, LaunchOptions options = {}) {
  int read_fd = -1;
  int write_fd = -1;
  EXPECT_TRUE(CreatePipe(&read_fd, &write_fd));
  options.stdout_fd = write_fd;
  Process process = Process::Launch(argv, options);
  // The child holds its own copy of the write end, and read sees end of file only once every copy
  // is closed; keeping ours open would block the read loop forever.
  close(write_fd);
  Output output;
  EXPECT_TRUE(process.IsValid());
  char buffer[4096];
  ssize_t got;
  while ((got = read(read_fd, buffer, sizeof(buffer))) > 0) output.text.append(buffer, got);
  close(read_fd);
  EXPECT_TRUE(process.WaitForExit(&output.exit_code));
  return output;
}

TEST(ProcessTest, ExitCodesAndRawStatus) {
  struct Case {
    const char* script;
    int exit_code;
    bool signalled;
  } cases[] = {
      {"exit 0", 0, false},
      {"exit 3", 3, false},
      {"exit 255", 255, false},
      {"kill -TERM $$", -1, true},
  };
  // For "kill -TERM $$" the shell signals itself, so its exit code is -1 and only the raw status
  // tells which signal ended it.
  for (const Case& c : cases) {
    Process process = Process::Launch({"/bin/sh", "-c", c.script}, {});
    ASSERT_TRUE(process.IsValid()) << c.script;
    EXPECT_EQ(process.raw_status(), -1);
    int exit_code = -2;
    ASSERT_TRUE(process.WaitForExit(&exit_code)) << c.script;
    EXPECT_EQ(exit_code, c.exit_code) << c.script;
    EXPECT_EQ(WIFSIGNALED(process.raw_status()), c.signalled) << c.script;
    if (!c.signalled) {
      EXPECT_EQ(WEXITSTATUS(process.raw_status()), c.exit_code);
    }

    // Asking again after the reap gives the same answer, and nothing is signalled any more.
    exit_code = -2;
    // A zero timeout on a reaped child answers from the recorded status without another waitpid.
    EXPECT_TRUE(process.WaitForExitWithTimeout(Seconds(0), &exit_code));
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_FALSE(process.Terminate(SIGKILL));
  }
}

TEST(ProcessTest, ArgumentsReachTheProgramUntouchedByAnyShell) {
  // A shell would expand $HOME and *, and would split "a b" and "; ls"; echo gets each as one
  // argument and joins them with single spaces.
  Output output = RunAndRead({"/bin/echo", "a b", "$HOME", "; ls", "*"});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.text, "a b $HOME ; ls *\n");
  // A program name without "/" is searched on PATH.
  EXPECT_EQ(RunAndRead({"echo", "found"}).text, "found\n");
}

TEST(ProcessTest, EnvironmentIsOursWithChangesOrOnlyTheChanges) {
  ASSERT_EQ(setenv("KELVO_PROCESS_TEST_KEPT", "ours", 1), 0);
  ASSERT_EQ(setenv("KELVO_PROCESS_TEST_SET", "ours", 1), 0);
  LaunchOptions options;
  options.environment = {{"KELVO_PROCESS_TEST_SET", "child"}};
  const std::string inherited = RunAndRead({"/usr/bin/env"}, options).text;
  EXPECT_NE(inherited.find("KELVO_PROCESS_TEST_KEPT=ours\n"), std::string::npos) << inherited;
  EXPECT_NE(inherited.find("KELVO_PROCESS_TEST_SET=child\n"), std::string::npos) << inherited;
  EXPECT_EQ(inherited.find("KELVO_PROCESS_TEST_SET=ours"), std::string::npos) << inherited;
  options.clear_environment = true;
  EXPECT_EQ(RunAndRead({"/usr/bin/env"}, options).text, "KELVO_PROCESS_TEST_SET=child\n");
  unsetenv("KELVO_PROCESS_TEST_KEPT");
  unsetenv("KELVO_PROCESS_TEST_SET");
}

TEST(ProcessTest, LaunchFailureGivesInvalidProcess) {
  // A missing path, a name not found on PATH, and a folder, which cannot be executed.
  for (const char* program : {"/nonexistent/program", "no-such-program-on-path", "/etc"}) {
    Process process = Process::Launch({program}, {});
    EXPECT_FALSE(process.IsValid()) << program;
    EXPECT_EQ(process.Pid(), -1);
    int exit_code = -2;
    EXPECT_FALSE(process.WaitForExit(&exit_code));
    // WaitForExit returns false at the validity check before writing anything, so -2 is left.
    EXPECT_EQ(exit_code, -2);
    EXPECT_FALSE(process.Terminate(SIGKILL));
  }
}

TEST(ProcessTest, TimedWaitLeavesARunningChildAloneThenKillAndReap) {
  Process process = Process::Launch({"/bin/sleep", "60"}, {});
  ASSERT_TRUE(process.IsValid());
  const auto start = std::chrono::steady_clock::now();
  int exit_code = -2;
  EXPECT_FALSE(process.WaitForExitWithTimeout(Milliseconds(200), &exit_code));
  // The wait must last the whole timeout rather than give up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(exit_code, -2);
  // Signal 0 only checks that the pid still exists.
  EXPECT_EQ(kill(process.Pid(), 0), 0) << "the child must still be running";
  EXPECT_FALSE(process.WaitForExitWithTimeout(Seconds(0), &exit_code));

  ASSERT_TRUE(process.Terminate(SIGKILL));
  ASSERT_TRUE(process.WaitForExitWithTimeout(Seconds(30), &exit_code));
  EXPECT_EQ(exit_code, -1);
  EXPECT_TRUE(WIFSIGNALED(process.raw_status()));
  EXPECT_EQ(WTERMSIG(process.raw_status()), SIGKILL);
  // Reaped: no zombie is left under that pid.
  EXPECT_EQ(waitpid(process.Pid(), nullptr, WNOHANG), -1);
}

TEST(ProcessTest, TimedWaitSeesAChildEndingDuringTheWait) {
  Process process = Process::Launch({"/bin/sh", "-c", "sleep 0.2; exit 7"}, {});
  ASSERT_TRUE(process.IsValid());
  int exit_code = -2;
  // The child ends about 0.2 s into a 30 s wait, so the wait must wake on the child's end rather
  // than at the timeout.
  ASSERT_TRUE(process.WaitForExitWithTimeout(Seconds(30), &exit_code));
  EXPECT_EQ(exit_code, 7);
}

TEST(ProcessTest, ChildGetsDevNullInputAndNoStrayDescriptors) {
  // Neither close-on-exec nor one of the standard three: must not reach the child.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GT(stray, 2);
  // The shell prints where its descriptor 0 points, then cat copies its input, which is empty from
  // /dev/null, so it neither blocks nor prints. Last, it checks whether |stray| is open in its own
  // descriptor table.
  const std::string script = "readlink /proc/$$/fd/0; cat; test -e /proc/$$/fd/" +
                             std::to_string(stray) + " && echo leaked || echo closed";
  Output output = RunAndRead({"/bin/sh", "-c", script});
  close(stray);
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.text, "/dev/null\nclosed\n");
}

TEST(ProcessTest, StandardErrorCanBeRedirected) {
  int read_fd = -1;
  int write_fd = -1;
  ASSERT_TRUE(CreatePipe(&read_fd, &write_fd));
  LaunchOptions options;
  options.stderr_fd = write_fd;
  Process process = Process::Launch({"/bin/sh", "-c", "echo oops >&2"}, options);
  close(write_fd);
  char buffer[64] = {};
  // "oops\n" is 5 bytes; the zeroed buffer keeps the text terminated for EXPECT_STREQ.
  ASSERT_EQ(read(read_fd, buffer, sizeof(buffer)), 5);
  close(read_fd);
  EXPECT_STREQ(buffer, "oops\n");
  int exit_code = -2;
  EXPECT_TRUE(process.WaitForExit(&exit_code));
}

// The session identifier of the shell that prints it (field 6 of its stat line).
pid_t SessionOf(const Output& output) {
  // The command name in parentheses may hold spaces or ')', so fields are read after the last ')':
  // state, parent, group, then session. Searching the whole text also skips the pid echoed on the
  // first line.
  std::istringstream fields(output.text.substr(output.text.rfind(')') + 2));
  std::string state;
  pid_t ppid;
  pid_t group;
  pid_t session = -1;
  fields >> state >> ppid >> group >> session;
  return session;
}

TEST(ProcessTest, NewSessionDetachesTheChild) {
  const std::vector<std::string> argv = {"/bin/sh", "-c", "echo $$; cat /proc/$$/stat"};
  Output same = RunAndRead(argv);
  EXPECT_EQ(SessionOf(same), getsid(0));

  LaunchOptions options;
  options.new_session = true;
  Output detached = RunAndRead(argv, options);
  // The new session's leader is the shell itself, so the session identifier equals the pid it
  // echoed on its first line, which std::stoi reads.
  EXPECT_EQ(SessionOf(detached), std::stoi(detached.text));
  EXPECT_NE(SessionOf(detached), getsid(0));
}

TEST(ProcessTest, MovedProcessKeepsTheChild) {
  Process first = Process::Launch({"/bin/sh", "-c", "exit 4"}, {});
  ASSERT_TRUE(first.IsValid());
  const pid_t pid = first.Pid();
  Process second(std::move(first));
  // The moved-from object is left invalid, so its destructor closes nothing of the child's.
  EXPECT_FALSE(first.IsValid());  // NOLINT(bugprone-use-after-move)
  Process third;
  third = std::move(second);
  EXPECT_EQ(third.Pid(), pid);
  int exit_code = -2;
  ASSERT_TRUE(third.WaitForExit(&exit_code));
  EXPECT_EQ(exit_code, 4);
}

}  // namespace
}  // namespace base
