#include "platform/foundation/running_application.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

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

}  // namespace
}  // namespace foundation
