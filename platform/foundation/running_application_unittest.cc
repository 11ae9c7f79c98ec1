#include "platform/foundation/running_application.h"

#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/other_user_for_testing.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/property_list.h"

namespace foundation {
namespace {

class RunningApplicationTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  void TearDown() override {
    for (base::Process& process : processes_) {
      process.Terminate(SIGKILL);
      int exit_code = 0;
      (void)process.WaitForExit(&exit_code);
    }
  }

  // A bundle |name| with identifier |identifier| whose executable is a copy of sleep(1) (a link
  // would not do: the process's executable is what the link names).
  std::string MakeBundle(const std::string& name, const std::string& identifier) {
    std::filesystem::path bundle = dir_.GetPath() / name;
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    PlistDictionary info;
    info.emplace("CFBundleIdentifier", PlistValue(identifier));
    EXPECT_TRUE(WriteBinaryPropertyListFile(PlistValue(info), bundle / "Contents/Info.plist"));
    std::filesystem::copy_file("/bin/sleep", bundle / "Contents/MacOS/sleeper");
    return bundle;
  }

  pid_t Run(const std::string& executable) {
    processes_.push_back(base::Process::Launch({executable, "30"}, base::LaunchOptions()));
    EXPECT_TRUE(processes_.back().IsValid());
    return processes_.back().Pid();
  }

  static std::vector<pid_t> Pids(const std::string& identifier) {
    std::vector<pid_t> pids;
    for (const RunningApplication& app :
         RunningApplication::runningApplicationsWithBundleIdentifier(identifier)) {
      pids.push_back(app.processIdentifier());
    }
    return pids;
  }

  base::ScopedTempDir dir_;
  std::vector<base::Process> processes_;
};

TEST_F(RunningApplicationTest, FindsProcessesByTheirBundlesIdentifier) {
  const std::string id = "com.kelvo.test.running." + std::to_string(getpid());
  std::string bundle = MakeBundle("Mine.app", id);
  std::string other = MakeBundle("Other.app", id + ".other");
  EXPECT_TRUE(Pids(id).empty());

  pid_t first = Run(bundle + "/Contents/MacOS/sleeper");
  Run(other + "/Contents/MacOS/sleeper");
  // The same program outside a bundle's executable folder is no application of the bundle.
  std::filesystem::copy_file("/bin/sleep", std::filesystem::path(bundle) / "Contents/loose");
  Run(bundle + "/Contents/loose");
  EXPECT_EQ(Pids(id), std::vector<pid_t>{first});

  pid_t second = Run(bundle + "/Contents/MacOS/sleeper");
  std::vector<RunningApplication> apps =
      RunningApplication::runningApplicationsWithBundleIdentifier(id);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].processIdentifier(), std::min(first, second));
  EXPECT_EQ(apps[1].processIdentifier(), std::max(first, second));
  EXPECT_EQ(apps[0].bundleIdentifier(), id);
  EXPECT_EQ(apps[0].bundlePath(), bundle);
  EXPECT_EQ(apps[0].executablePath(), bundle + "/Contents/MacOS/sleeper");
  EXPECT_TRUE(Pids("").empty());
}

TEST_F(RunningApplicationTest, TerminateSendsSigtermAndActivateAnswersWhetherItRuns) {
  const std::string id = "com.kelvo.test.terminate." + std::to_string(getpid());
  std::string bundle = MakeBundle("Mine.app", id);
  Run(bundle + "/Contents/MacOS/sleeper");
  std::vector<RunningApplication> apps =
      RunningApplication::runningApplicationsWithBundleIdentifier(id);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps[0].activateWithOptions(kApplicationActivateIgnoringOtherApps));
  EXPECT_TRUE(apps[0].terminate());
  int exit_code = 0;
  ASSERT_TRUE(processes_[0].WaitForExitWithTimeout(base::Seconds(10), &exit_code));
  ASSERT_TRUE(WIFSIGNALED(processes_[0].raw_status()));
  EXPECT_EQ(WTERMSIG(processes_[0].raw_status()), SIGTERM);
  EXPECT_FALSE(apps[0].activateWithOptions(kApplicationActivateIgnoringOtherApps));
  EXPECT_TRUE(Pids(id).empty());
}

// A root install must neither count nor stop another user's browser: a process of the "nobody"
// account, running inside a bundle with the identifier, is not listed, and terminating every
// listed application leaves it running.
TEST_F(RunningApplicationTest, AnotherUsersProcessIsNeitherListedNorSignalled) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // A folder the other user can reach, unlike the private temporary folder.
  base::ScopedTempDir shared;
  ASSERT_TRUE(shared.CreateUniqueTempDirUnderPath("/tmp"));
  ASSERT_EQ(chmod(shared.GetPath().c_str(), 0755), 0);
  const std::string id = "com.kelvo.test.other-user." + std::to_string(getpid());
  std::filesystem::path bundle = shared.GetPath() / "Theirs.app";
  std::filesystem::create_directories(bundle / "Contents/MacOS");
  PlistDictionary info;
  info.emplace("CFBundleIdentifier", PlistValue(id));
  ASSERT_TRUE(WriteBinaryPropertyListFile(PlistValue(info), bundle / "Contents/Info.plist"));
  ASSERT_EQ(chmod((bundle / "Contents/Info.plist").c_str(), 0644), 0);
  const std::string executable = bundle / "Contents/MacOS/sleeper";
  std::filesystem::copy_file("/bin/sleep", executable);

  const char* path = executable.c_str();
  pid_t theirs = base::ForkAsOtherUser([path] {
    execl(path, path, "30", static_cast<char*>(nullptr));
    return 127;
  });
  ASSERT_GT(theirs, 0);
  pid_t mine = Run(executable);
  // Until the other user's child has become the bundle's program, it is not one to find.
  const std::string exe_link = "/proc/" + std::to_string(theirs) + "/exe";
  std::error_code error;
  for (int i = 0; i < 1000 && std::filesystem::read_symlink(exe_link, error) != executable; ++i)
    usleep(1000);

  EXPECT_EQ(Pids(id), std::vector<pid_t>{mine});
  for (const RunningApplication& app : RunningApplication::runningApplicationsWithBundleIdentifier(id))
    EXPECT_TRUE(app.terminate());
  int exit_code = 0;
  ASSERT_TRUE(processes_[0].WaitForExitWithTimeout(base::Seconds(10), &exit_code));
  int status = 0;
  EXPECT_EQ(waitpid(theirs, &status, WNOHANG), 0) << "the other user's process was stopped";
  kill(theirs, SIGKILL);
  waitpid(theirs, &status, 0);
}

// After an application has ended and its number has been given to a new process, the entry
// listed earlier must not reach the new process. The number is reused on purpose (clone3 with
// a chosen pid, which root may do).
TEST_F(RunningApplicationTest, EndedApplicationsNumberReusedByAnotherProcessIsNotSignalled) {
  const std::string id = "com.kelvo.test.reuse." + std::to_string(getpid());
  std::string bundle = MakeBundle("Mine.app", id);
  const pid_t pid = Run(bundle + "/Contents/MacOS/sleeper");
  std::vector<RunningApplication> apps =
      RunningApplication::runningApplicationsWithBundleIdentifier(id);
  ASSERT_EQ(apps.size(), 1u);
  processes_[0].Terminate(SIGKILL);
  int exit_code = 0;
  ASSERT_TRUE(processes_[0].WaitForExit(&exit_code));

  clone_args args = {};
  args.exit_signal = SIGCHLD;
  pid_t wanted = pid;
  args.set_tid = reinterpret_cast<uintptr_t>(&wanted);
  args.set_tid_size = 1;
  long reused = syscall(SYS_clone3, &args, sizeof(args));
  if (reused == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (reused < 0) GTEST_SKIP() << "cannot choose the pid of a new process here";
  ASSERT_EQ(reused, pid);

  EXPECT_FALSE(apps[0].terminate());
  EXPECT_FALSE(apps[0].activateWithOptions(kApplicationActivateIgnoringOtherApps));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the process that reused the number was stopped";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace foundation
