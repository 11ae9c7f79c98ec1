// The statistics collector end to end: reports of whole runs compared with golden files, the
// upload at the fake vendor server, the telemetry records read back by the independent decoder,
// and the ways a run can end.
#include "desktop/mac/net_installer/StatsCollector.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build/build_settings.h"
#include "desktop/common/avro_stats/test_support.h"
#include "desktop/mac/net_installer/PlatformInfoProvider.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "nlohmann/json.hpp"
#include "platform/base/command_line.h"
#include "platform/base/main_loop.h"
#include "platform/base/run_loop.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_pool.h"
#include "platform/foundation/error.h"

namespace {

using testing::FakeReply;
using testing::FakeVendorServer;
using testing::RecordedRequest;

constexpr char kFeedbackPath[] = "/netinstaller/feedback";
constexpr char kTelemetryPath[] = "/v1/binary";
constexpr char kProgram[] = "/Volumes/Kelvo/Kelvo Installer.app/Contents/MacOS/Kelvo Installer";
constexpr char kPackageURL[] = "https://dl.kelvo.test/zq/kelvo.tar.xz";
// 2026-12-15 10:20:30.125 UTC.
constexpr int64_t kStartMicros = 1797330030125000;
// What the network thread's name reads as on Linux, cut to 15 bytes.
constexpr char kNetworkThreadName[] = "Avro Network th";

class TestClock : public base::Clock {
 public:
  base::Time Now() const override { return base::FromUnixMicros(micros_.load()); }
  void AdvanceMicros(int64_t micros) { micros_ += micros; }
  void AdvanceMillis(int64_t millis) { AdvanceMicros(millis * 1000); }

 private:
  std::atomic<int64_t> micros_{kStartMicros};
};

class RecordingDelegate : public StatsCollectorDelegate {
 public:
  RecordingDelegate(bool silent, std::optional<std::string> trackingData)
      : silent_(silent), trackingData_(std::move(trackingData)) {}

  bool useCurrentQueue() override { return silent_; }
  std::optional<std::string> trackingDataString() override {
    ++trackingDataAsked;
    return trackingData_;
  }
  bool isSilent() override {
    ++silentAsked;
    return silent_;
  }
  void didFinish() override {
    base::RepeatingClosure quit;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++finished_;
      finishThread_ = std::this_thread::get_id();
      quit = quit_;
    }
    if (quit) quit();
  }

  void SetQuit(base::RepeatingClosure quit) {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = std::move(quit);
  }
  int finished() const {
    std::lock_guard<std::mutex> hold(lock_);
    return finished_;
  }
  std::thread::id finishThread() const {
    std::lock_guard<std::mutex> hold(lock_);
    return finishThread_;
  }

  int trackingDataAsked = 0;
  int silentAsked = 0;

 private:
  const bool silent_;
  const std::optional<std::string> trackingData_;
  mutable std::mutex lock_;
  int finished_ = 0;
  std::thread::id finishThread_;
  base::RepeatingClosure quit_;
};

foundation::ErrorRef DownloadError(int code, std::optional<std::string> reason) {
  foundation::Error::UserInfo info;
  if (reason) info["failure_reason"] = *reason;
  return foundation::MakeError("NetInstallerDownloaderError", code, std::move(info));
}

// Whether a thread of this process carries |name|.
bool HasThreadNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

// The details of "controller_launched" as DescribeEvents writes them.
std::string LaunchDetails(const std::string& payloadType, const std::string& trackingData,
                          bool silent, const std::string& commandLine) {
  return nlohmann::json{{"payload_type", payloadType},
                        {"tracking_data", trackingData},
                        {"run_immediately", false},
                        {"autoupdate", false},
                        {"silent", silent},
                        {"command_line", commandLine},
                        {"package_architecture", "x86_64"}}
      .dump();
}

// One line per telemetry record: the event type and its own values.
std::vector<std::string> DescribeEvents(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> bodies;
  for (const RecordedRequest& request : requests) bodies.push_back(request.body);
  std::vector<nlohmann::json> decoded;
  EXPECT_TRUE(avro_stats_test::DecodeWithPeer(bodies, &decoded));
  std::vector<std::string> lines;
  for (const nlohmann::json& record : decoded) {
    const nlohmann::json& event = record["datum"]["installer_event"];
    std::string line = event["event_type"].get<std::string>();
    if (line == "controller_launched") {
      line += " " + event["controller_launched_details"].dump();
    } else if (line == "installer_step_finished") {
      line += " " + event["description"].dump() + " " + event["counter"].dump() + " " +
              event["result"].dump() + " " + event["tags"].dump();
    } else if (line == "installation_cancelled") {
      line += " " + event["counter"].dump();
    } else if (line == "controller_quitting") {
      line += " " + event["result"].dump();
    } else {
      line += " " + event["description"].dump();
    }
    lines.push_back(line);
  }
  return lines;
}

class StatsCollectorTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) savedTZ_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    StatsCollector::SetClockForTesting(&clock_);
    base::CommandLine::ResetForTesting({kProgram});
    ASSERT_NO_FATAL_FAILURE(rig_.Start());
    rig_.server().Route("POST", kTelemetryPath, FakeReply::Error(201, ""));
    rig_.server().Route("POST", kFeedbackPath, FakeReply::Json("{}"));
  }

  void TearDown() override {
    StatsCollector::SetClockForTesting(nullptr);
    base::CommandLine::ResetForTesting({"installer"});
    if (savedTZ_)
      setenv("TZ", savedTZ_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  std::shared_ptr<StatsCollector> Create(bool silent, std::optional<std::string> trackingData) {
    delegate_ = std::make_shared<RecordingDelegate>(silent, std::move(trackingData));
    return StatsCollector::initWithDelegate(delegate_);
  }

  // Runs the main loop until didFinish (or a minute), then lets whatever else is due run.
  void WaitForFinish() {
    base::RunLoop run;
    delegate_->SetQuit(run.QuitClosure());
    if (delegate_->finished() == 0) {
      base::TaskHandle guard = loop_.task_runner()->PostCancelableDelayedTask(
          FROM_HERE, run.QuitClosure(), base::Seconds(60));
      run.Run();
      guard.Cancel();
    }
    delegate_->SetQuit(nullptr);
    base::RunLoop().RunUntilIdle();
  }

  // sendStats, then the wait for didFinish; what the run logged goes to |log|.
  void SendAndFinish(StatsCollector* collector, std::string* log = nullptr) {
    testing::internal::CaptureStderr();
    const bool sent = collector->sendStats();
    if (sent) WaitForFinish();
    const std::string captured = testing::internal::GetCapturedStderr();
    if (log) *log = captured;
    ASSERT_TRUE(sent) << captured;
    EXPECT_EQ(delegate_->finished(), 1);
  }

  // The one report the feedback route received.
  std::string ReportBody() {
    std::vector<RecordedRequest> posted = rig_.server().RequestsTo(kFeedbackPath);
    EXPECT_EQ(posted.size(), 1u);
    return posted.empty() ? std::string() : posted[0].body;
  }

  // Compares |body| with the golden file |name|, member order included.
  void ExpectGolden(const std::string& body, const std::string& name) {
    std::ifstream file(std::string(NET_INSTALLER_TESTDATA_DIR) + "/" + name);
    ASSERT_TRUE(file) << name;
    std::stringstream text;
    text << file.rdbuf();
    std::string golden = text.str();
    const std::string marker = "@OS_VERSION@";
    golden.replace(golden.find(marker), marker.size(), GetOSVersionShort());
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(golden);
    const nlohmann::ordered_json actual = nlohmann::ordered_json::parse(body, nullptr, false);
    ASSERT_FALSE(actual.is_discarded()) << body;
    EXPECT_EQ(actual, expected) << "actual:\n" << actual.dump(1) << "\nexpected:\n"
                                << expected.dump(1);
  }

  std::vector<std::string> TelemetryEvents() {
    return DescribeEvents(rig_.server().RequestsTo(kTelemetryPath));
  }

  base::MainLoop loop_;
  TestClock clock_;
  InstallerTestRig rig_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::optional<std::string> savedTZ_;
};

TEST_F(StatsCollectorTest, SilentSuccessWithTwoChunks) {
  base::CommandLine::ResetForTesting({kProgram, "--silent", "--addtodock=0"});
  std::shared_ptr<StatsCollector> collector = Create(true, std::string("{\"utm.source\":\"ads\"}"));
  EXPECT_EQ(delegate_->trackingDataAsked, 1);
  EXPECT_EQ(delegate_->silentAsked, 1);

  clock_.AdvanceMillis(100);
  collector->reportDownloadInitialized();
  clock_.AdvanceMillis(200);
  collector->reportDownloadURLFetch();
  clock_.AdvanceMillis(300);
  collector->setStatWithString("download_url", kPackageURL);
  collector->setStatWithCurrentDate("installation_start_download_time");
  collector->reportDownload(kPackageURL);
  collector->reportRedirectedURL("https://cdn.kelvo.test/zq/kelvo.tar.xz");
  // A sub-millisecond rest is cut off, never rounded up.
  clock_.AdvanceMicros(1500999);
  collector->reportDownloadFailedDownloaded(DownloadError(1, "connection lost"), 1000000);
  clock_.AdvanceMillis(5000);
  collector->reportDownloadResumeFrom(1000000);
  clock_.AdvanceMillis(2000);
  collector->reportDownloadFinishedWithSize(5000000);
  collector->setStatWithCurrentDate("installation_start_unpacking_time");
  collector->reportTimeForStat("unpack_start_time");
  clock_.AdvanceMillis(900);
  collector->reportTimeForStat("unpack_end_time");
  collector->setStatWithCurrentDate("installation_unpack_complete_time");
  clock_.AdvanceMillis(1000);
  collector->reportTimeForStat("package_ready_time");
  collector->setStatWithCurrentDate("package_ready_time");
  collector->reportInstallingFinished();
  collector->setStatWithBool("using_privileged_installation_folder", false);
  collector->setStatWithBool("make_default", true);
  collector->setStatWithBool("installation_success", true);
  collector->setStatWithRetriesAllUsersMode(2, false);
  collector->setStatCancelled(0);
  clock_.AdvanceMillis(250);

  std::string log;
  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get(), &log));
  const std::string body = ReportBody();
  ExpectGolden(body, "silent_success_two_chunks.json");

  // Silent: the completion came on the thread that sent, through its loop.
  EXPECT_EQ(delegate_->finishThread(), std::this_thread::get_id());
  EXPECT_NE(log.find("stats collector: will send feedback..."), std::string::npos) << log;
  EXPECT_NE(log.find("stats collector: sending " + std::to_string(body.size()) + " bytes"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] " + body + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("desktop/mac/net_installer/StatsCollector"), std::string::npos) << log;
  EXPECT_NE(log.find("stats collector: connection did finish"), std::string::npos) << log;

  EXPECT_EQ(TelemetryEvents(),
            (std::vector<std::string>{
                "controller_launched " +
                    LaunchDetails("tracking_data", "{\"utm.source\":\"ads\"}", true,
                                  std::string(kProgram) + " --silent --addtodock=0"),
                "installer_step_starting \"download\"",
                "error \"Download failed: connection lost\"",
                "installer_step_finished \"download\" 0 true []",
                "controller_quitting true",
            }));
}

TEST_F(StatsCollectorTest, RunWithoutDownload) {
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  clock_.AdvanceMillis(1500);
  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get()));
  ExpectGolden(ReportBody(), "no_download.json");
  EXPECT_EQ(TelemetryEvents(),
            (std::vector<std::string>{
                "controller_launched " + LaunchDetails("none", "", true, kProgram)}));
}

TEST_F(StatsCollectorTest, GraphicalRunWithThreePagesAndCancellation) {
  std::shared_ptr<StatsCollector> collector = Create(false, std::string("tracking"));
  collector->reportPageType("WELCOME");
  clock_.AdvanceMillis(4000);
  collector->reportPageNavigation("ACCEPT");
  collector->reportPageType("PROGRESS");
  collector->reportDownloadInitialized();
  clock_.AdvanceMillis(10);
  collector->reportDownloadURLFetch();
  clock_.AdvanceMillis(30000);
  collector->reportRequestFailed(DownloadError(1, "update server unreachable"));
  collector->reportPageType("ERROR");
  // A second fetch after the retry, which fails at once.
  clock_.AdvanceMillis(6000);
  collector->reportDownloadInitialized();
  collector->reportRequestFailed(DownloadError(3, "reply is not JSON"));
  clock_.AdvanceMillis(2000);
  collector->reportPageNavigation("FULL_PACKAGE");
  collector->setStatCancelled(2);
  // Quitting afterwards does not take the full-installer choice back.
  collector->setStatCancelled(1);
  collector->setStatWithRetriesAllUsersMode(1, true);

  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get()));
  ExpectGolden(ReportBody(), "graphical_three_pages.json");
  // The upload reported on a queue of its own session, not on this thread.
  EXPECT_NE(delegate_->finishThread(), std::this_thread::get_id());

  std::vector<std::string> events = TelemetryEvents();
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "controller_launched " +
                    LaunchDetails("tracking_data", "tracking", false, kProgram),
                "installer_step_starting \"download\"",
                "error \"Request failed: update server unreachable\"",
                "installer_step_starting \"download\"",
                "error \"Request failed: reply is not JSON\"",
                "installation_cancelled 2",
                "installation_cancelled 1",
            }));
}

TEST_F(StatsCollectorTest, ErrorWithoutFailureReason) {
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  collector->reportDownloadInitialized();
  collector->reportDownload(kPackageURL);
  clock_.AdvanceMillis(30000);
  collector->reportDownloadFailedDownloaded(DownloadError(-1001, std::nullopt), 4096);
  // 1 and back to 0: the state follows, one event went out.
  collector->setStatCancelled(1);
  collector->setStatCancelled(0);

  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get()));
  ExpectGolden(ReportBody(), "error_without_failure_reason.json");
  std::vector<std::string> events = TelemetryEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "error \"Download failed: \"");
  EXPECT_EQ(events[3], "installation_cancelled 1");
}

TEST_F(StatsCollectorTest, CountsBeyondThirtyTwoBitsSaturate) {
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  collector->reportDownloadInitialized();
  collector->reportDownload(kPackageURL);
  collector->reportDownloadFailedDownloaded(DownloadError(-1005, "lost"), uint64_t{1} << 31);
  collector->reportDownloadResumeFrom(uint64_t{1} << 31);
  collector->reportDownloadFailedDownloaded(nullptr, 2147483647);
  collector->reportDownloadResumeFrom(3000000000);
  collector->reportDownloadFinishedWithSize((uint64_t{1} << 32) + 5);
  // The retry count is a text and keeps every digit.
  collector->setStatWithRetriesAllUsersMode(uint64_t{1} << 40, true);

  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get()));
  ExpectGolden(ReportBody(), "large_byte_counts.json");
}

// The report reaches the feedback route as one POST with the installer's User-Agent, after
// every telemetry record of the run.
TEST_F(StatsCollectorTest, UploadRequestComesAfterTheTelemetry) {
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  collector->reportDownloadInitialized();
  collector->reportDownload(kPackageURL);
  collector->reportDownloadFinishedWithSize(10);
  collector->reportInstallingFinished();
  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get()));

  std::vector<RecordedRequest> requests = rig_.server().Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(requests[i].path, kTelemetryPath);
  const RecordedRequest& upload = requests[4];
  EXPECT_EQ(upload.scheme, "https");
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.path, kFeedbackPath);
  EXPECT_EQ(upload.Header("Host"), KELVO_UPDATE_HOST);
  EXPECT_EQ(upload.Header("User-Agent"), InstallerUserAgent());
  EXPECT_EQ(upload.Header("Content-Type"), "");
  EXPECT_EQ(upload.Header("Content-Length"), std::to_string(upload.body.size()));
  // Compact JSON of one object, without a terminating zero.
  EXPECT_EQ(upload.body.front(), '{');
  EXPECT_EQ(upload.body.back(), '}');
  EXPECT_EQ(upload.body.find('\n'), std::string::npos);
  EXPECT_FALSE(HasThreadNamed(kNetworkThreadName));
}

// With "test-avro-srv" the records go to the loopback collector on port 9000 over plain http,
// and the report goes to exactly the "feedback-server-address" given.
TEST_F(StatsCollectorTest, LoopbackCollectorAndFeedbackAddress) {
  std::mutex lock;
  std::vector<std::string> arrivals;
  auto record = [&](const std::string& what, FakeReply reply) {
    // Closed connections let the servers stop without waiting for idle ones to time out.
    reply.headers.emplace_back("Connection", "close");
    return [&, what, reply](const RecordedRequest&) {
      std::lock_guard<std::mutex> hold(lock);
      arrivals.push_back(what);
      return reply;
    };
  };
  FakeVendorServer::Options options;
  options.http_port = 9000;
  FakeVendorServer telemetry(options);
  telemetry.Route("POST", kTelemetryPath, record("telemetry", FakeReply::Error(201, "")));
  if (!telemetry.Start()) GTEST_SKIP() << "port 9000 on 127.0.0.1 is taken";
  FakeVendorServer feedback;
  feedback.Route("POST", "/custom/report", record("feedback", FakeReply::Json("{}")));
  ASSERT_TRUE(feedback.Start());

  base::CommandLine::ResetForTesting(
      {kProgram, "--test-avro-srv",
       "--feedback-server-address=" + feedback.HttpUrl("/custom/report?run=7")});
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  collector->reportDownloadInitialized();
  collector->setStatCancelled(1);
  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get()));

  std::vector<RecordedRequest> records = telemetry.RequestsTo(kTelemetryPath);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].scheme, "http");
  EXPECT_EQ(records[0].Header("Host"), "127.0.0.1:9000");
  EXPECT_EQ(records[0].Header("Content-Type"), "application/x-tlm");
  std::vector<RecordedRequest> reports = feedback.RequestsTo("/custom/report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].query, "run=7");
  EXPECT_TRUE(rig_.server().Requests().empty());
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(arrivals,
            (std::vector<std::string>{"telemetry", "telemetry", "telemetry", "feedback"}));
}

// Whatever the server answers, or when there is no answer at all, the run ends with one
// didFinish; a failure is logged, and the late "error" event is refused by the stopped sender.
TEST_F(StatsCollectorTest, EveryUploadOutcomeEndsInOneDidFinish) {
  FakeVendorServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string closedURL = closed.HttpUrl(kFeedbackPath);
  closed.Stop();
  struct Case {
    const char* name;
    std::optional<std::string> address;
    bool fails;
  } cases[] = {
      {"500 answer", std::nullopt, false},
      {"nothing listening", closedURL, true},
      {"not a URL", std::string("not a url"), true},
      {"not http", std::string("ftp://127.0.0.1/feedback"), true},
  };
  rig_.server().Route("POST", kFeedbackPath, FakeReply::Error(500, "<html>broken</html>"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kProgram};
    if (c.address) argv.push_back("--feedback-server-address=" + *c.address);
    base::CommandLine::ResetForTesting(argv);
    std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
    std::string log;
    ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get(), &log));
    if (c.fails) {
      EXPECT_NE(log.find(":ERROR:desktop/mac/net_installer/StatsCollector.cc:"), std::string::npos)
          << log;
      EXPECT_NE(log.find("stats collector: connection did fail"), std::string::npos) << log;
      EXPECT_NE(log.find("Attempting to send a message after sender finished"), std::string::npos)
          << log;
      EXPECT_EQ(log.find("connection did finish"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("stats collector: connection did finish"), std::string::npos) << log;
      EXPECT_EQ(log.find("connection did fail"), std::string::npos) << log;
    }
    // Later calls neither post again nor promise another didFinish.
    EXPECT_FALSE(collector->sendStats());
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(delegate_->finished(), 1);
  }
  EXPECT_EQ(rig_.server().RequestsTo(kFeedbackPath).size(), 1u);
}

// While the telemetry flush waits, the thread's other tasks run: a second flush or send started
// from one of them returns at once and changes nothing.
TEST_F(StatsCollectorTest, NestedCallsWhileFlushing) {
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  // Slow records keep the network thread flushing for a while.
  FakeReply slow = FakeReply::Error(201, "");
  slow.stall_before = base::Milliseconds(300);
  rig_.server().Route("POST", kTelemetryPath, slow);
  collector->reportDownloadInitialized();

  bool ran = false;
  bool flushingAfterNestedFlush = false;
  bool nestedSend = false;
  loop_.task_runner()->PostTask(FROM_HERE, [&] {
    ran = true;
    collector->sendPendingStats();
    flushingAfterNestedFlush = HasThreadNamed(kNetworkThreadName);
    nestedSend = collector->sendStats();
  });
  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get()));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(flushingAfterNestedFlush);
  // The first send is still under way, so its didFinish is still to come.
  EXPECT_TRUE(nestedSend);
  EXPECT_EQ(rig_.server().RequestsTo(kTelemetryPath).size(), 2u);
  EXPECT_EQ(rig_.server().RequestsTo(kFeedbackPath).size(), 1u);
}

// Texts from outside that are not UTF-8 (arguments, tracking data, a server's URLs, a failure
// text) reach the report and the records with U+FFFD in place of each ill-formed sequence, so
// that the report is still posted and every record still decodes.
TEST_F(StatsCollectorTest, TextsThatAreNotUTF8AreRepaired) {
  base::CommandLine::ResetForTesting({kProgram, "--silent", "/Users/r\xE9mi/kelvo\xFF.pkg"});
  std::shared_ptr<StatsCollector> collector = Create(true, std::string("caf\xE9"));
  collector->reportDownloadInitialized();
  collector->setStatWithString("download_url", "https://x.test/\xFF");
  collector->reportDownload("https://x.test/\xFF");
  collector->reportRedirectedURL("https://cdn.x.test/\xC0\xAF");
  collector->reportDownloadFailedDownloaded(DownloadError(1, "reset by \xED\xA0\x80"), 10);

  std::string log;
  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get(), &log));
  EXPECT_EQ(log.find("stats collector: invalid stats"), std::string::npos) << log;
  const nlohmann::json report = nlohmann::json::parse(ReportBody(), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["command_line_args"], "--silent /Users/r\uFFFDmi/kelvo\uFFFD.pkg");
  EXPECT_EQ(report["tracking_data"], "caf\uFFFD");
  EXPECT_EQ(report["download_url"], "https://x.test/\uFFFD");
  EXPECT_EQ(report["failure_reason"], "reset by \uFFFD\uFFFD\uFFFD");
  const nlohmann::json& fetch = report["fetches"][0];
  EXPECT_EQ(fetch["download_url"], "https://x.test/\uFFFD");
  EXPECT_EQ(fetch["chunks"][0]["redirected_url"], "https://cdn.x.test/\uFFFD\uFFFD");

  EXPECT_EQ(TelemetryEvents(),
            (std::vector<std::string>{
                "controller_launched " +
                    LaunchDetails("tracking_data", "caf\uFFFD", true,
                                  std::string(kProgram) +
                                      " --silent /Users/r\uFFFDmi/kelvo\uFFFD.pkg"),
                "installer_step_starting \"download\"",
                "error \"Download failed: reset by \uFFFD\uFFFD\uFFFD\"",
            }));
}

// A worker pool that is gone by the end of the run refuses the final flush: the records still
// go out, the wait ends and the report follows.
TEST_F(StatsCollectorTest, RefusedFinalFlushStillEndsTheRun) {
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  collector->reportDownloadInitialized();
  base::ThreadPool::GetInstance()->Shutdown();
  std::string log;
  ASSERT_NO_FATAL_FAILURE(SendAndFinish(collector.get(), &log));
  EXPECT_NE(log.find("ERROR:desktop/common/avro_stats/stat_sender_impl.cc:"), std::string::npos)
      << log;
  EXPECT_EQ(TelemetryEvents().size(), 2u);
  EXPECT_EQ(rig_.server().RequestsTo(kFeedbackPath).size(), 1u);
  EXPECT_FALSE(HasThreadNamed(kNetworkThreadName));
}

// A feedback server that never stops sending its reply: the upload is given up past a small
// cap and ends as a failed one, long before the transfer layer's own cap of gigabytes.
TEST_F(StatsCollectorTest, EndlessFeedbackReplyFailsTheUpload) {
  httplib::Server endless;
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> sent{0};
  endless.Post(kFeedbackPath, [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/json", [&](size_t, httplib::DataSink& sink) {
          const std::string chunk(16 * 1024, ' ');
          while (!stopping && sink.is_writable()) {
            if (!sink.write(chunk.data(), chunk.size())) break;
            sent += chunk.size();
          }
          return false;
        });
  });
  const int port = endless.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { endless.listen_after_bind(); });
  base::CommandLine::ResetForTesting(
      {kProgram, "--feedback-server-address=http://127.0.0.1:" + std::to_string(port) +
                     kFeedbackPath});
  std::shared_ptr<StatsCollector> collector = Create(true, std::nullopt);
  std::string log;
  SendAndFinish(collector.get(), &log);
  stopping = true;
  endless.stop();
  serving.join();
  EXPECT_NE(log.find(":ERROR:desktop/mac/net_installer/StatsCollector.cc:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("stats collector: feedback reply longer than 65536 bytes"), std::string::npos)
      << log;
  EXPECT_NE(log.find("stats collector: connection did fail"), std::string::npos) << log;
  EXPECT_EQ(delegate_->finished(), 1);
  // What the socket buffers took on top of the cap, and no more.
  EXPECT_LT(sent.load(), uint64_t{64} << 20);
}

using StatsCollectorDeathTest = StatsCollectorTest;

// A whole run, then exit: nothing of the collector, the sender or the upload may keep the
// process from ending cleanly.
TEST_F(StatsCollectorDeathTest, ProcessExitsCleanlyAfterTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::shared_ptr<StatsCollector> collector = Create(false, std::nullopt);
        collector->reportDownloadInitialized();
        SendAndFinish(collector.get());
        collector.reset();
        delegate_.reset();
        std::exit(HasThreadNamed(kNetworkThreadName) ? 2 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
