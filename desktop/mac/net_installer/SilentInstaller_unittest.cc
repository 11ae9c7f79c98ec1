/*
 * Tests how the silent installer reads its "[0|1]" switches, and runs whole silent installations
 * against the fake vendor server of the test rig. The switch tests swap the process command line
 * through ScopedCommandLine and call the static reader directly. The run tests build the installer
 * with init(), call start() and pump the main loop one pass at a time until finished() turns true.
 * They then inspect the requests the fake server recorded, above all the one statistics report
 * posted to the feedback path. The manual clock lets the 5-second retry timers fire without real
 * waiting.
 */
#include "desktop/mac/net_installer/SilentInstaller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "nlohmann/json.hpp"
#include "platform/base/command_line.h"
#include "platform/base/main_loop.h"
#include "platform/base/manual_clock.h"

namespace {

// Puts the test binary's own command line back after a test replaced it.
class ScopedCommandLine {
 public:
  // The saved copy is taken before the reset, so the destructor puts back exactly the argv the
  // test binary started with.
  explicit ScopedCommandLine(std::vector<std::string> argv)
      : saved_(base::CommandLine::ForCurrentProcess()->argv()) {
    base::CommandLine::ResetForTesting(std::move(argv));
  }
  ~ScopedCommandLine() { base::CommandLine::ResetForTesting(saved_); }

 private:
  std::vector<std::string> saved_;
};

// Each case runs with both defaults, so a present switch must give the same answer whatever the
// default. Only "=1" with nothing around it is true, and a single leading dash reads the same as
// two.
TEST(SilentInstallerSwitchTest, OnlyTheExactValueOneIsTrue) {
  const struct {
    const char* argument;
    bool expected;
  } cases[] = {
      {"--allusers", false},     {"--allusers=", false},   {"--allusers=0", false},
      {"--allusers=1", true},    {"--allusers=01", false}, {"--allusers= 1", false},
      {"--allusers=1 ", false},  {"--allusers=true", false}, {"-allusers=1", true},
  };
  for (const auto& c : cases) {
    for (bool defaultValue : {false, true}) {
      // A fresh command line for each case and default; it is put back at the end of each inner
      // iteration.
      ScopedCommandLine commandLine({"installer", c.argument});
      EXPECT_EQ(SilentInstaller::switchNamedWithDefaultValue("allusers", defaultValue), c.expected)
          << c.argument << " with default " << defaultValue;
    }
  }
}

TEST(SilentInstallerSwitchTest, AbsentSwitchGivesTheDefault) {
  // "allusers" without dashes is a plain argument, not the switch, and the presence of another
  // switch does not make "allusers" present.
  ScopedCommandLine commandLine({"installer", "--addtodock=0", "allusers"});
  EXPECT_TRUE(SilentInstaller::switchNamedWithDefaultValue("allusers", true));
  EXPECT_FALSE(SilentInstaller::switchNamedWithDefaultValue("allusers", false));
}

using testing::FakeReply;
using testing::RecordedRequest;

constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
constexpr char kPackagePath[] = "/zq/kelvo.tar.xz";
constexpr char kFeedbackPath[] = "/netinstaller/feedback";

// A silent run of the real engine and collector against the fake vendor server, on a main loop
// whose clock jumps over the 5-second retry timers.
class SilentInstallerRunTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rig_.Start());
    // Every other request of a run gets a fixed answer, so only the update route decides how each
    // test's run goes.
    rig_.server().Route("GET", "/me/", FakeReply::Json(R"({"country":"DE"})"));
    rig_.server().Route("GET", "/v0/config", FakeReply::Json("[]"));
    rig_.server().Route("POST", "/v1/binary", FakeReply::Error(201, ""));
    rig_.server().Route("POST", kFeedbackPath, FakeReply::Json("{}"));
  }

  // An update reply naming a package of |size| bytes with any checksum.
  static std::string UpdateReply(size_t size) {
    // The package URL is joined to the update host macro by literal concatenation, and its path
    // matches kPackagePath, so the fake server serves the download on that route.
    return nlohmann::json({{"installer", "https://" KELVO_UPDATE_HOST "/zq/kelvo.tar.xz"},
                           {"installer_filename", "kelvo.tar.xz"},
                           {"installer_checksum", std::string(64, '0')},
                           {"installer_size", size},
                           {"url_welcome", "https://www.kelvo.test/welcome"}})
        .dump();
  }

  // Runs the installer as the program entry does; false when the loop ran dry first.
  bool RunToEnd(SilentInstaller* installer) {
    installer->start();
    // Stops at the first pass after which the run is over. A pass that runs nothing means no task
    // or timer is left, so the run can no longer end.
    while (loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
      if (installer->finished()) return true;
    }
    return false;
  }

  nlohmann::json Report() {
    std::vector<RecordedRequest> posted = rig_.server().RequestsTo(kFeedbackPath);
    // Parsing without exceptions turns a malformed body into a discarded value instead of
    // throwing.
    EXPECT_EQ(posted.size(), 1u);
    return posted.empty() ? nlohmann::json() : nlohmann::json::parse(posted[0].body, nullptr, false);
  }

  // Declared first, so the silent switches are in place before the rig and the installer exist,
  // and are put back only after everything else is destroyed.
  ScopedCommandLine commandLine_{{"installer", "--silent", "--allusers=0"}};
  base::ManualTickClock clock_;
  base::MainLoop loop_{&clock_};
  InstallerTestRig rig_;
};

TEST_F(SilentInstallerRunTest, TwentiethFailureBeforeTheDownloadEndsTheRun) {
  // Every update request gets an unreadable reply, so every attempt before the download fails.
  rig_.server().Route("POST", kUpdatePath, FakeReply::Garbage());
  const base::TimeTicks started = clock_.NowTicks();
  std::shared_ptr<SilentInstaller> installer = SilentInstaller::init();
  ASSERT_TRUE(RunToEnd(installer.get()));
  EXPECT_FALSE(installer->success());
  EXPECT_EQ(rig_.server().RequestsTo(kUpdatePath).size(), 20u);
  // Nineteen retries, each after 5 seconds.
  EXPECT_GE(clock_.NowTicks() - started, base::Seconds(95));
  // Twenty requests mean nineteen 5-second waits, 95 seconds; the upper bound shows that no wait
  // follows the last failure.
  EXPECT_LT(clock_.NowTicks() - started, base::Seconds(100));

  nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 0);
  EXPECT_EQ(report["installation_cancelled"], 0);
  const nlohmann::json& fetches = report["fetches"];
  // One fetch entry per update request.
  ASSERT_EQ(fetches.size(), 20u) << report.dump(1);
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(fetches[i]["result"], "download_failed") << i;
    EXPECT_EQ(fetches[i]["fetch_wininet_error"], 3) << i;
  }
  // The failure at the limit is not reported.
  EXPECT_FALSE(fetches[19].contains("result")) << fetches[19].dump();
}

// Engine calls that come after the run has ended (its statistics sent, the collector let go)
// change nothing: no report, no retry, no request.
TEST_F(SilentInstallerRunTest, EngineCallsAfterTheEndAreIgnored) {
  rig_.server().Route("POST", kUpdatePath, FakeReply::Garbage());
  std::shared_ptr<SilentInstaller> installer = SilentInstaller::init();
  ASSERT_TRUE(RunToEnd(installer.get()));
  installer->didInitDownload();
  installer->didStartDownloadURLFetch();
  installer->downloadDidStartWithURL("https://" KELVO_UPDATE_HOST "/zq/kelvo.tar.xz");
  installer->downloadDidResumeFrom(10);
  installer->downloadWasRedirectedToURL("https://cdn.kelvo.test/zq/kelvo.tar.xz");
  installer->downloadDidFailWithError(foundation::MakeError("NetInstallerDownloaderError", 1, {}));
  installer->downloadDidFinish();
  installer->didFinish();
  // Drains anything the late calls might have queued before the counts are checked.
  while (loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
  }
  EXPECT_TRUE(installer->finished());
  EXPECT_FALSE(installer->success());
  // The counts are those at the end of the run: twenty update requests and one report.
  EXPECT_EQ(rig_.server().RequestsTo(kUpdatePath).size(), 20u);
  EXPECT_EQ(rig_.server().RequestsTo(kFeedbackPath).size(), 1u);
}

TEST_F(SilentInstallerRunTest, CounterRestartsWhenTheDownloadBeginsAndFiveDownloadFailuresEnd) {
  std::atomic<int> updates{0};
  rig_.server().Route("POST", kUpdatePath, [&updates](const RecordedRequest&) {
    // The first three update requests fail and the fourth names a package, so the run reaches the
    // download after three failures.
    return ++updates <= 3 ? FakeReply::Garbage() : FakeReply::Json(UpdateReply(100000));
  });
  // Every transfer of the package breaks off after a few bytes.
  FakeReply cut;
  cut.body = std::string(100000, 'k');
  // Each transfer stops after 10 bytes, so every resumption asks for the range from byte 10 on.
  cut.cut_after = 10;
  rig_.server().Route("GET", kPackagePath, cut);

  std::shared_ptr<SilentInstaller> installer = SilentInstaller::init();
  ASSERT_TRUE(RunToEnd(installer.get()));
  EXPECT_FALSE(installer->success());
  // Exactly four: once the download began, no further update request was made.
  EXPECT_EQ(updates.load(), 4);
  // The first transfer and four resumptions.
  std::vector<RecordedRequest> transfers = rig_.server().RequestsTo(kPackagePath);
  // The run ends after five transfers, although only eight failures came in all: three of the
  // update and five of the transfer.
  ASSERT_EQ(transfers.size(), 5u);
  EXPECT_EQ(transfers[0].Header("Range"), "");
  EXPECT_EQ(transfers[1].Header("Range"), "bytes=10-");

  nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 0);
  const nlohmann::json& fetches = report["fetches"];
  // The three failed update fetches and the one that led to the download.
  ASSERT_EQ(fetches.size(), 4u) << report.dump(1);
  // Chunks of the four reported download failures, and the fifth transfer's, never ended.
  const nlohmann::json& chunks = fetches[3]["chunks"];
  ASSERT_EQ(chunks.size(), 5u) << fetches[3].dump(1);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(chunks[i].contains("chunk_end")) << i;
  EXPECT_FALSE(chunks[4].contains("chunk_end"));
}

TEST_F(SilentInstallerRunTest, ProgressIsLoggedEveryFiveMillionBytes) {
  rig_.server().Route("POST", kUpdatePath, FakeReply::Garbage());
  std::shared_ptr<SilentInstaller> installer = SilentInstaller::init();
  testing::internal::CaptureStderr();
  // Sizes are fed directly, with no run started. Of these, only 0, 5000000 and 10000000 are to be
  // logged, and 3 after 10000000 is not.
  for (uint64_t size : {0ull, 4999999ull, 5000000ull, 9999999ull, 10000000ull, 3ull})
    installer->downloadDidAdvanceWithCurrentSize(size);
  const std::string log = testing::internal::GetCapturedStderr();
  std::vector<std::string> logged;
  const std::string marker = "Download did advance with size ";
  // Collects the text after each occurrence of the marker, up to the end of its line.
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    at += marker.size();
    logged.push_back(log.substr(at, log.find('\n', at) - at));
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"0", "5000000", "10000000"}));
  // The collector holds the installer until the run is over.
  EXPECT_TRUE(RunToEnd(installer.get()));
}

}  // namespace
