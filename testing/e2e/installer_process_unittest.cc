// The built installer as a process: help and version output, the store-distribution launch,
// the second-instance test and the reading of the silent switches, seen from outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/base/time.h"
#include "testing/browser_fixture/browser_bundle.h"
#include "testing/e2e/installer_sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr base::TimeDelta kQuickRun = base::Seconds(60);
// A guard against a hang in the waits for what a run does.
constexpr base::TimeDelta kWaitLimit = base::Seconds(60);

std::string Golden(const std::string& name) {
  std::string text;
  EXPECT_TRUE(base::ReadFileToString(fs::path(E2E_TESTDATA_DIR) / name, &text)) << name;
  return text;
}

// Waits until |predicate| holds, for at most kWaitLimit.
template <typename Predicate>
bool WaitFor(Predicate predicate) {
  const base::TimeTicks deadline = base::TickClock::Default()->NowTicks() + kWaitLimit;
  while (base::TickClock::Default()->NowTicks() < deadline) {
    if (predicate()) return true;
    usleep(20000);
  }
  return predicate();
}

class InstallerProcessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.Create()); }

  // Installs the fake browser into the user's applications folder.
  void InstallBrowser() {
    fixtures::BrowserBundleOptions options;
    options.bundle_identifier = sandbox_.browserBundleID();
    ASSERT_TRUE(fixtures::CreateBrowserBundle(sandbox_.userApplications() / "Kelvo.app", options));
  }

  e2e::InstallerSandbox sandbox_;
};

TEST_F(InstallerProcessTest, VersionIsOneLineAndNoLogFile) {
  e2e::RunResult run = sandbox_.Run({"--version"}, kQuickRun);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "Kelvo Installer 131.0.5877.111 Stable\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(sandbox_.LogFiles().empty());
}

TEST_F(InstallerProcessTest, HelpPrintsTheWholeTableWhateverElseIsAsked) {
  const std::string help = Golden("help.txt");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--help", "--version"}, {"--version", "--help"}, {"--help", "--silent"}}) {
    e2e::RunResult run = sandbox_.Run(args, kQuickRun);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0) << args[0];
    EXPECT_EQ(run.out, help) << args.size() << " arguments";
  }
  EXPECT_TRUE(sandbox_.LogFiles().empty());
}

TEST_F(InstallerProcessTest, StoreDistributionOpensTheInstalledBrowserAndEnds) {
  ASSERT_NO_FATAL_FAILURE(InstallBrowser());
  const std::string executable = (sandbox_.userApplications() / "Kelvo.app/Contents/MacOS/Kelvo").string();
  // Even with "silent" and "help" it ends at once, before any output or log file.
  e2e::RunResult run = sandbox_.Run({"--dks", "--silent", "--help"}, kQuickRun);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(sandbox_.LogFiles().empty());
  ASSERT_TRUE(WaitFor([&] { return !sandbox_.BrowserRuns().empty(); }));
  // Started without arguments, and still running.
  EXPECT_EQ(sandbox_.BrowserRuns(), std::vector<std::string>{executable});
  EXPECT_EQ(sandbox_.RunningInSandbox(sandbox_.browserBundleID()).size(), 1u);

  // Opened again while it runs, it is brought forward, not started a second time.
  run = sandbox_.Run({"--dks"}, kQuickRun);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(sandbox_.LogFiles().empty());
  EXPECT_EQ(sandbox_.BrowserRuns(), std::vector<std::string>{executable});
  EXPECT_EQ(sandbox_.RunningInSandbox(sandbox_.browserBundleID()).size(), 1u);
}

TEST_F(InstallerProcessTest, StoreDistributionWithoutBrowserGoesOn) {
  e2e::RunResult run = sandbox_.Run({"--dks", "--version"}, kQuickRun);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "Kelvo Installer 131.0.5877.111 Stable\n");
}

TEST_F(InstallerProcessTest, SilentRunEndsAtOnceWhenAnotherInstallerRuns) {
  // Any program inside the installer's bundle counts as a running installer.
  const fs::path other = sandbox_.installerBundle() / "Contents/MacOS/other_instance";
  ASSERT_TRUE(fs::copy_file(fixtures::FakeBrowserProgram(), other));
  base::Process first = sandbox_.StartProgram(other, {});
  ASSERT_TRUE(first.IsValid());
  const std::string identifier = sandbox_.installerBundleID();
  ASSERT_TRUE(WaitFor([&] { return sandbox_.RunningInSandbox(identifier).size() == 1; }));

  // No proxy and no server: a run that got further than the test would fail and retry.
  e2e::RunResult run = sandbox_.Run({"--silent", "--allusers=0"}, kQuickRun);
  first.Terminate(SIGKILL);
  int ignored = 0;
  (void)first.WaitForExit(&ignored);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  const std::string log = sandbox_.ReadLog();
  EXPECT_NE(log.find("] Kelvo Installer starting - version 131.0.5877.111 Stable\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("] Command line: "), std::string::npos);
  EXPECT_NE(log.find(" --silent --allusers=0\n"), std::string::npos);
  EXPECT_NE(log.find("] Will run in silent mode...\n"), std::string::npos);
  EXPECT_NE(log.find("] Network installer already running!\n"), std::string::npos);
  EXPECT_EQ(log.find("Silent mode settings set:"), std::string::npos);
  EXPECT_NE(run.err.find("Network installer already running!"), std::string::npos);
}

TEST_F(InstallerProcessTest, GraphicalRunSetsTheWindowUpAndStartsTheDownload) {
  // The main interface file's controller prepares the window and starts the engine; with no
  // server to reach, the window stays up until the run is stopped.
  base::Process run = sandbox_.Start({});
  ASSERT_TRUE(run.IsValid());
  const bool started = WaitFor(
      [&] {
        return sandbox_.LogFiles().size() == 1 &&
               sandbox_.ReadLog().find("] Download will start...\n") != std::string::npos;
      });
  run.Terminate(SIGKILL);
  int ignored = 0;
  (void)run.WaitForExit(&ignored);
  ASSERT_TRUE(started);
  const std::string log = sandbox_.ReadLog();
  EXPECT_NE(log.find("] Will run in UI mode...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] State: preparing\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Initial settings:\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("unknown class"), std::string::npos) << log;
}

TEST_F(InstallerProcessTest, GraphicalRunWithoutADisplayEndsWithAnError) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    sandbox_.AddEnvironment(std::string("--unset=") + name);
  e2e::RunResult run = sandbox_.Run({}, kQuickRun);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(":ERROR:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("The graphical installer needs a display"), std::string::npos) << run.err;
}

// The value of |name|'s settings line in |log|, or "missing".
std::string SettingsValue(const std::string& log, const std::string& name) {
  const std::string key = "] " + name + ": ";
  size_t at = log.find(key);
  if (at == std::string::npos) return "missing";
  at += key.size();
  return log.substr(at, log.find('\n', at) - at);
}

// Starts a silent run with |args| that has nowhere to connect to, and stops it once it has
// logged its settings; returns its log.
std::string LogOfSettings(const std::vector<std::string>& args) {
  e2e::InstallerSandbox sandbox;
  EXPECT_TRUE(sandbox.Create());
  sandbox.UseProxy("http://127.0.0.1:9");
  base::Process process = sandbox.Start(args);
  EXPECT_TRUE(process.IsValid());
  std::string log;
  const bool logged = WaitFor(
      [&] {
        std::vector<fs::path> logs = sandbox.LogFiles();
        return logs.size() == 1 && base::ReadFileToString(logs[0], &log) &&
               log.find("] Download will start...\n") != std::string::npos;
      });
  process.Terminate(SIGKILL);
  int ignored = 0;
  (void)process.WaitForExit(&ignored);
  EXPECT_TRUE(logged) << log;
  return log;
}

TEST(InstallerSwitchValuesTest, SilentSwitchesAreTrueOnlyForOne) {
  const struct {
    const char* value;  // null: the switches are not given; "": bare switches
    const char* expected;
  } cases[] = {{nullptr, "1"}, {"", "0"},    {"=0", "0"},   {"=1", "1"},
               {"=01", "0"},   {"= 1", "0"}, {"=true", "0"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--silent"};
    if (c.value) {
      for (const char* name : {"--allusers", "--addtodock", "--enable-stats",
                               "--import-browser-data", "--launchkelvo", "--setdefaultbrowser"}) {
        args.push_back(name + std::string(c.value));
      }
    }
    const std::string log = LogOfSettings(args);
    EXPECT_NE(log.find("] Silent mode settings set:\n"), std::string::npos);
    for (const char* name : {"All users", "Add to dock", "Enable stats", "Import browser data",
                             "Launch Kelvo", "Set as default browser"}) {
      EXPECT_EQ(SettingsValue(log, name), c.expected)
          << name << " with '" << (c.value ? c.value : "(absent)") << "'";
    }
  }
}

}  // namespace
