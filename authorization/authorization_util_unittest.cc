/*
 * Tests the authorization helpers against a FakeAuthority that ScopedAuthorityForTesting puts in
 * place of the system authority. The fake records the rights, environment and flags of each
 * request and answers with answer_, and it runs tools through LaunchWithOutputPipe as ordinary
 * shell scripts that the fixture writes into a temporary directory. The tests cover what a request
 * sends, which refusals are logged, exit statuses and logs for good and bad identifier lines,
 * identifiers that name no single process, failures to start, and the statuses
 * LaunchWithOutputPipe gives for refusal exit codes.
 */
#include "authorization/authorization_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "authorization/scoped_authorization_ref.h"
#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"

namespace {

// Grants, cancels or fails as told, and runs tools without any privilege.
class FakeAuthority : public security::Authority {
 public:
  security::OSStatus CopyRights(const std::vector<security::AuthorizationItem>& rights,
                                const std::vector<security::AuthorizationItem>& environment,
                                security::AuthorizationFlags flags) override {
    // The last request's arguments are kept so a test can check what the helper sent.
    rights_ = rights;
    environment_ = environment;
    flags_ = flags;
    return answer_;
  }
  security::OSStatus ExecuteWithPrivileges(const std::string& tool,
                                           const std::vector<std::string>& arguments,
                                           FILE** output) override {
    // The tool path comes first, followed by the arguments as given, one element each, so no shell
    // splits or expands them.
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return security::LaunchWithOutputPipe(argv, false, output);
  }

  security::OSStatus answer_ = security::errAuthorizationSuccess;
  std::vector<security::AuthorizationItem> rights_;
  std::vector<security::AuthorizationItem> environment_;
  security::AuthorizationFlags flags_ = 0;
};

class AuthorizationTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  std::string Tool(const std::string& body) {
    // The counter gives tool1, tool2 and so on, so scripts written in the same test never
    // overwrite each other.
    std::string path = dir_.GetPath().string() + "/tool" + std::to_string(++tools_);
    EXPECT_TRUE(base::WriteFile(path, "#!/bin/sh\n" + body + "\n"));
    // The script must be executable by its owner or launching it would fail.
    EXPECT_EQ(0, chmod(path.c_str(), 0700));
    return path;
  }

  FakeAuthority authority_;
  // Declared after authority_, so the fake is built before it is installed and destroyed only
  // after it has been removed.
  security::ScopedAuthorityForTesting scoped_authority_{&authority_};
  base::ScopedTempDir dir_;
  int tools_ = 0;
};

TEST_F(AuthorizationTest, RequestAdminAuthorization) {
  // The capture spans both the granted request and the cancelled one, so the check at the end
  // shows neither was logged.
  testing::internal::CaptureStderr();
  ScopedAuthorizationRef granted(RequestAdminAuthorization(std::string("Install now")));
  EXPECT_TRUE(granted);
  ASSERT_EQ(1u, authority_.rights_.size());
  EXPECT_EQ("system.privilege.admin", authority_.rights_[0].name);
  EXPECT_FALSE(authority_.rights_[0].value);
  EXPECT_EQ(0x13u, authority_.flags_);
  ASSERT_EQ(2u, authority_.environment_.size());
  EXPECT_EQ("icon", authority_.environment_[0].name);
  // The test binary has no "product_logo_32" resource: the icon item goes without a value.
  EXPECT_FALSE(authority_.environment_[0].value);
  EXPECT_EQ("prompt", authority_.environment_[1].name);
  EXPECT_EQ("Install now", authority_.environment_[1].value);

  authority_.answer_ = security::errAuthorizationCanceled;
  EXPECT_EQ(nullptr, RequestAdminAuthorization(std::nullopt));
  // A nullopt prompt still reaches the authority as a prompt item, only without a value.
  EXPECT_FALSE(authority_.environment_[1].value);
  EXPECT_EQ(std::string::npos,
            testing::internal::GetCapturedStderr().find("AuthorizationCopyRights"));

  authority_.answer_ = security::errAuthorizationDenied;
  testing::internal::CaptureStderr();
  // An empty prompt string is sent as it is; the denial is logged with the status description.
  EXPECT_EQ(nullptr, RequestAdminAuthorization(std::string()));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find(
                "AuthorizationCopyRights: The authorization was denied. (-60005)"));
}

TEST_F(AuthorizationTest, RunPrivilegedToolAndWait) {
  ScopedAuthorizationRef authorization(RequestAdminAuthorization(std::nullopt));
  ASSERT_TRUE(authorization);
  struct Case {
    const char* name;
    std::string body;
    bool waited;  // whether the raw status of exit code |code| is expected, else -1
    int code;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"pid line, exit 0", "echo $$; exit 0", true, 0, nullptr},
      {"pid line, exit 3, status raw", "echo $$; exit 3", true, 3, nullptr},
      {"pid line without newline", "printf %s $$; exit 0", true, 0, nullptr},
      // More output than a pipe holds: the tool ends only because the pipe is drained.
      {"pid line and a flood", "echo $$; head -c 1000000 /dev/zero; exit 0", true, 0, nullptr},
      {"no line", "exit 0", false, 0, "ExecuteWithPrivilegesAndGetPid: no line"},
      {"funny line", "echo 'word 42'", false, 0,
       "ExecuteWithPrivilegesAndGetPid: funny line: word 42"},
      {"number out of range", "echo 99999999999", false, 0,
       "ExecuteWithPrivilegesAndGetPid: funny line: 99999999999"},
      {"blank before the number", "echo ' 42'", false, 0,
       "ExecuteWithPrivilegesAndGetPid: funny line:  42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 12345 is a marker: each case expects it overwritten, either with a raw status or with -1.
    int exit_status = 12345;
    testing::internal::CaptureStderr();
    // No pipe is passed, so the helper drains the output itself before waiting.
    EXPECT_EQ(0, RunPrivilegedToolAndWait(authorization.get(), Tool(c.body), 0, {}, nullptr,
                                          &exit_status));
    std::string log = testing::internal::GetCapturedStderr();
    if (c.waited) {
      ASSERT_TRUE(WIFEXITED(exit_status));
      EXPECT_EQ(c.code, WEXITSTATUS(exit_status));
    } else {
      EXPECT_EQ(-1, exit_status);
    }
    if (c.log) {
      EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
  }

  // Arguments reach the tool as they are, one each.
  std::string out = dir_.GetPath().string() + "/args";
  int exit_status = 0;
  // "$(x);" arriving unchanged shows the arguments are not parsed by a shell on the way.
  EXPECT_EQ(0, RunPrivilegedToolAndWait(authorization.get(),
                                        Tool("echo $$; printf '%s|' \"$@\" > " + out), 0,
                                        {"/a b", "$(x);", out}, nullptr, &exit_status));
  std::string args;
  ASSERT_TRUE(base::ReadFileToString(out, &args));
  // The script writes each argument followed by '|', so three arguments give three separators.
  EXPECT_EQ("/a b|$(x);|" + out + "|", args);
}

// A pid line that names no single process is refused before any wait: waitpid would take
// another child of ours for it (0, -1) or wait on a whole process group (-N).
TEST_F(AuthorizationTest, PidLinesThatNameNoProcessAreNeverWaitedFor) {
  ScopedAuthorizationRef authorization(RequestAdminAuthorization(std::nullopt));
  ASSERT_TRUE(authorization);
  for (const char* line : {"0", "-0", "-1", "-4242"}) {
    SCOPED_TRACE(line);
    // Another child of ours, already ended and not yet reaped: a wait for any child takes it.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
      _exit(0);
    siginfo_t info;
    // WNOWAIT waits until the child has ended but leaves it unreaped.
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT));

    int exit_status = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, RunPrivilegedToolAndWait(authorization.get(),
                                          Tool(std::string("printf '%s\\n' ") + line), 0, {}, nullptr,
                                          &exit_status));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, exit_status);
    EXPECT_NE(std::string::npos, log.find(":ERROR:")) << log;
    EXPECT_NE(std::string::npos,
              log.find(std::string("ExecuteWithPrivilegesAndGetPid: funny line: ") + line))
        << log;
    // Getting other back shows it was still unreaped, so no wait took it; this call also reaps it
    // before the next round.
    EXPECT_EQ(other, waitpid(other, nullptr, WNOHANG));
  }
}

TEST_F(AuthorizationTest, StartFailuresComeBackWithoutTouchingTheStatus) {
  // The reference is not checked here; only the missing tool's status and the untouched exit
  // status matter.
  ScopedAuthorizationRef authorization(RequestAdminAuthorization(std::nullopt));
  int exit_status = 12345;
  EXPECT_EQ(security::errAuthorizationToolExecuteFailure,
            RunPrivilegedToolAndWait(authorization.get(), dir_.GetPath().string() + "/missing",
                                     0, {}, nullptr, &exit_status));
  // The start failed, so the helper returned before the wait and the marker stays as it was.
  EXPECT_EQ(12345, exit_status);

  // A reference whose rights were never granted runs nothing.
  ScopedAuthorizationRef empty(NewEmptyAuthorization());
  EXPECT_EQ(security::errAuthorizationDenied,
            RunPrivilegedToolAndWait(empty.get(), Tool("echo $$"), 0, {}, nullptr,
                                     &exit_status));
  EXPECT_EQ(12345, exit_status);
}

// pkexec's refusals become the cancel and deny statuses; a tool that merely prints nothing
// stays a tool run.
TEST(LaunchWithOutputPipeTest, RefusalStatuses) {
  struct Case {
    const char* script;
    security::OSStatus status;
  };
  const Case cases[] = {
      {"exit 126", security::errAuthorizationCanceled},
      {"exit 127", security::errAuthorizationDenied},
      {"exit 1", security::errAuthorizationSuccess},
      {"echo 7; exit 126", security::errAuthorizationSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    FILE* output = nullptr;
    EXPECT_EQ(c.status, security::LaunchWithOutputPipe({"/bin/sh", "-c", c.script}, true,
                                                       &output));
    // A pipe is handed back only for statuses that count as a run; where a line was printed it
    // must be "7".
    if (output) {
      char line[16] = {};
      if (fgets(line, sizeof(line), output)) {
        EXPECT_STREQ("7\n", line);
      }
      fclose(output);
    }
  }
  // The launches leave children that the test never waits for; each one is reaped until waitpid
  // reports none left.
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

}  // namespace
