// The engine facade: tracking data from the bundle's attribute or the switch, the pipeline run
// against the fake vendor server under the vendor's host names, the relays, the queries before
// a downloader exists, and the class-level utilities.
#include "desktop/mac/net_installer/InstallerCore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "platform/base/base64.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/other_user_for_testing.h"
#include "platform/base/process.h"
#include "platform/base/scoped_env_for_testing.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/temp_root.h"
#include "platform/base/time_format.h"
#include "platform/base/xattr.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/search_paths.h"

namespace {

using testing::FakeReply;
using testing::RecordedRequest;

// Tests the installer engine through its public calls against a scripted local server, turning the
// delegate callbacks into strings in a shared Record and comparing their order with what each case
// expects. The fixture makes a throwaway bundle the main bundle, resets the command line, pumps
// the main loop one pass at a time until the owner sees an end, and kills any child processes it
// launched. Cases cover tracking data, the requests and notices of a run, failure and resume,
// redirects, teardown mid-transfer, class-level lookups, and where logs and temporary folders may
// be made.
constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
constexpr char kPackagePath[] = "/pkg/kelvo.tar.xz";
constexpr char kExtensionPath[] =
    "/extensions/download/0a1b2c3d4e5f60718293a4b5c6d7e8f901234567/";
// The scripted update reply names this URL, so every "start" notice expected below carries it.
const std::string kPackageURL = std::string("https://") + KELVO_UPDATE_HOST + kPackagePath;

// What the owner saw, kept apart from the owner so that a test can destroy the owner.
struct Record {
  // Callbacks in arrival order; consecutive advances collapse into one "advance" entry.
  std::vector<std::string> calls;
  // Set by the last failure, so a test can still read its user info after the run ends.
  foundation::ErrorRef error;
  // Set by failure or finish; RunUntilEnded stops on it, and a test resets it before driving a
  // second run.
  bool ended = false;
};

// Delegate that writes each callback into the shared Record and holds the engine through |core|,
// so destroying the owner also drops the engine when no one else holds it.
class RecordingOwner : public InstallerDelegate {
 public:
  explicit RecordingOwner(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  std::shared_ptr<InstallerCore> core;
  // Runs inside the callback of that name, after it was recorded.
  std::function<void()> onInitDownload;
  // Runs inside downloadDidStartWithURL; the teardown test destroys the owner from here.
  std::function<void()> onDownloadStart;

  void downloadDidFailWithError(foundation::ErrorRef error) override {
    // A null error is recorded as "fail null"; otherwise domain and code, e.g. "fail
    // NetInstallerDownloaderError 1".
    Note(error ? "fail " + error->domain() + " " + std::to_string(error->code()) : "fail null");
    record_->error = std::move(error);
    record_->ended = true;
  }
  void downloadDidFinish() override {
    Note("finish");
    record_->ended = true;
  }
  void downloadDidAdvanceWithCurrentSize(uint64_t) override {
    // Chunking is the network's business: a run of advances counts once.
    if (record_->calls.empty() || record_->calls.back() != "advance") Note("advance");
  }
  void didInitDownload() override {
    Note("init");
    // The hook runs after Note, so "init" is recorded before anything the hook causes.
    if (onInitDownload) onInitDownload();
  }
  void didStartDownloadURLFetch() override { Note("fetch"); }
  void downloadDidStartWithURL(const std::string& url) override {
    Note("start " + url);
    if (onDownloadStart) onDownloadStart();
  }
  void downloadDidResumeFrom(uint64_t offset) override {
    Note("resume " + std::to_string(offset));
  }
  void downloadWasRedirectedToURL(const std::string& url) override { Note("redirect " + url); }

 private:
  void Note(std::string call) { record_->calls.push_back(std::move(call)); }

  std::shared_ptr<Record> record_;
};

// Builds the attribute payload: base64 of the hex SHA-256 of the JSON, a colon, then the JSON
// itself; the tracking tests compare these encoded strings directly.
std::string Blob(const std::string& json) {
  return base::Base64Encode(Sha256HexString(json) + ":" + json);
}

// The dict is cloned because the Value takes ownership; EXPECT rather than ASSERT so a failed
// write reports and returns an empty string.
std::string Json(const base::DictValue& dict) {
  std::string json;
  EXPECT_TRUE(base::JSONWriter::Write(base::Value(dict.Clone()), &json));
  return json;
}

class InstallerCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the program name, so switches set by an earlier test never leak into the next.
    base::CommandLine::ResetForTesting({"installer"});
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
  }
  void TearDown() override {
    base::CommandLine::ResetForTesting({"installer"});
    (void)foundation::SetMainBundlePathForTesting("");
    // Kills the instances Run launched and reaps them so none outlives the test.
    for (base::Process& process : processes_) {
      process.Terminate(SIGKILL);
      int exit_code = 0;
      (void)process.WaitForExit(&exit_code);
    }
  }

  void SetSwitches(std::vector<std::string> switches) {
    // CommandLine treats the first element as the program, so the switches follow it.
    switches.insert(switches.begin(), "installer");
    base::CommandLine::ResetForTesting(switches);
  }

  // An installer bundle with |info| as its information property list, made the main bundle.
  std::filesystem::path UseBundle(const foundation::PlistDictionary& info) {
    // The same path inside the temporary folder each call, so a second UseBundle rewrites the same
    // Info.plist and leaves any extended attribute from before in place.
    std::filesystem::path bundle = dir_.GetPath() / "Kelvo Installer.app";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    EXPECT_TRUE(foundation::WriteBinaryPropertyListFile(foundation::PlistValue(info),
                                                        bundle / "Contents/Info.plist"));
    EXPECT_TRUE(foundation::SetMainBundlePathForTesting(bundle));
    return bundle;
  }

  // Scripts a whole run: country, update reply naming the package, empty configuration, the
  // package and the fixed extension.
  void ScriptVendor(InstallerTestRig& rig, FakeReply geolocation,
                    const std::string& updatePath = kUpdatePath) {
    rig.server().Route("GET", "/me/", std::move(geolocation));
    base::DictValue reply;
    reply.Set("installer", kPackageURL);
    reply.Set("installer_filename", "kelvo.tar.xz");
    // Checksum and size come from package_.body, so the served package matches what the reply
    // announces.
    reply.Set("installer_checksum", Sha256HexString(package_.body));
    reply.Set("installer_size", static_cast<int>(package_.body.size()));
    reply.Set("url_welcome", std::string("https://") + KELVO_WEB_HOST + "/welcome");
    // The POST goes to |updatePath|; the override case passes the switch's path so the server
    // answers there.
    rig.server().Route("POST", updatePath, FakeReply::Json(Json(reply)));
    rig.server().Route("GET", "/v0/config", FakeReply::Json("[]"));
    rig.server().Route("GET", kPackagePath, package_);
    rig.server().Route("GET", kExtensionPath, extension_);
  }

  // Pumps the main loop until the owner saw the end of the download, or nothing is left.
  void RunUntilEnded() {
    // Also stops once a pass finds nothing to run, so a run that never ends makes the expectations
    // fail instead of hanging.
    while (!record_->ended && loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
    }
  }

  std::shared_ptr<RecordingOwner> MakeOwner() {
    auto owner = std::make_shared<RecordingOwner>(record_);
    // The engine gets the owner as delegate and the owner keeps the engine, tying their lifetimes
    // together.
    owner->core = InstallerCore::initWithDelegate(owner);
    return owner;
  }

  pid_t Run(const std::string& executable) {
    // The "30" makes the sleep copy used as bundle executable live thirty seconds unless TearDown
    // kills it first.
    processes_.push_back(base::Process::Launch({executable, "30"}, base::LaunchOptions()));
    EXPECT_TRUE(processes_.back().IsValid());
    return processes_.back().Pid();
  }

  base::MainLoop loop_;
  base::ScopedTempDir dir_;
  // Shared with each owner so the test can read what was seen even after the owner is destroyed.
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  std::vector<base::Process> processes_;
  // Large enough that cutting or stalling at byte 1000 leaves the transfer mid-way.
  FakeReply package_{.body = std::string(200000, 'k')};
  FakeReply extension_{.body = "extension bytes"};
};

TEST_F(InstallerCoreTest, TrackingDataComesFromTheSwitchOrTheBundleAttribute) {
  const std::string kJson = R"({"edition":"pro","utm":{"campaign":"spring"}})";
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::optional<std::string> attribute;  // none: no attribute on the bundle
    // nullopt means trackingDataString has no value; note the empty attribute gives "", invalid
    // UTF-8 gives none, and any switch, even empty, bare or non-ASCII, overrides the attribute.
    std::optional<std::string> expected;
  } cases[] = {
      {"attribute", {}, Blob(kJson), Blob(kJson)},
      {"no attribute", {}, std::nullopt, std::nullopt},
      {"empty attribute", {}, "", ""},
      {"attribute not UTF-8", {}, "\xff\xfe", std::nullopt},
      {"bad blob is still answered", {}, "not a blob", "not a blob"},
      {"switch wins", {"--fake-installer-data=" + Blob("{}")}, Blob(kJson), Blob("{}")},
      {"empty switch wins", {"--fake-installer-data="}, Blob(kJson), ""},
      {"bare switch", {"--fake-installer-data"}, Blob(kJson), ""},
      {"non-ASCII switch reads empty", {"--fake-installer-data=\xc3\xa9"}, Blob(kJson), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // UseBundle reuses the same path, so the attribute of the previous case is removed first;
    // failure is ignored because there may be none.
    std::filesystem::path bundle = UseBundle({});
    (void)base::RemoveExtendedAttribute(bundle, "netinstaller_blob");
    if (c.attribute) {
      ASSERT_TRUE(base::SetExtendedAttribute(bundle, "netinstaller_blob", *c.attribute));
    }
    SetSwitches(c.switches);
    auto owner = MakeOwner();
    EXPECT_EQ(owner->core->trackingDataString(), c.expected);
  }
}

TEST_F(InstallerCoreTest, AttachedBlobBecomesTheRunsTrackingData) {
  const std::string kJson = R"({"edition":"pro","utm":{"campaign":"spring","source":"ad"}})";
  std::filesystem::path bundle = UseBundle({});
  ASSERT_TRUE(base::SetExtendedAttribute(bundle, "netinstaller_blob", Blob(kJson)));
  auto owner = MakeOwner();
  std::optional<std::string> text = owner->core->trackingDataString();
  ASSERT_TRUE(text);
  // The text round-trips to the exact JSON, and dotted paths reach nested keys such as utm.source.
  auto data = InstallerData::initWithString(text);
  EXPECT_EQ(Json(data->dict()), kJson);
  EXPECT_EQ(data->stringForDottedPath("utm.source"), "ad");
  // Read anew on every call, never cached.
  ASSERT_TRUE(base::RemoveExtendedAttribute(bundle, "netinstaller_blob"));
  EXPECT_EQ(owner->core->trackingDataString(), std::nullopt);
}

TEST_F(InstallerCoreTest, PipelineRunsWhateverTheCountryLookupGives) {
  FakeReply cut = FakeReply::Json(R"({"country":"pl"})");
  // Breaking the country reply after one byte makes the lookup fail.
  cut.cut_after = 1;
  struct Case {
    const char* name;
    FakeReply geolocation;
    std::vector<std::string> switches;
    std::string updatePath;
  } cases[] = {
      {"country found", FakeReply::Json(R"({"country":"pl"})"), {}, kUpdatePath},
      {"lookup fails", cut, {}, kUpdatePath},
      {"no country", FakeReply::Error(404, "not here"), {}, kUpdatePath},
      {"update server overridden",
       FakeReply::Json(R"({"country":"pl"})"),
       {std::string("--update-server-address=https://") + KELVO_UPDATE_HOST + "/custom/u"},
       "/custom/u"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Record and rig per case, so neither callbacks nor recorded requests carry over.
    record_ = std::make_shared<Record>();
    InstallerTestRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    ScriptVendor(rig, c.geolocation, c.updatePath);
    SetSwitches(c.switches);
    auto owner = MakeOwner();
    // The run begins with the country lookup, which is still pending when the next lines run.
    owner->core->startDownload();
    // The lookup is in flight: no downloader yet, so the queries answer nothing and a retry
    // does nothing.
    EXPECT_FALSE(owner->core->isDownloaded());
    EXPECT_EQ(owner->core->packageSize(), 0u);
    EXPECT_EQ(owner->core->downloadedSize(), 0u);
    owner->core->retryDownload();
    EXPECT_TRUE(record_->calls.empty());
    RunUntilEnded();

    // The same sequence for every country outcome: the package start and advance, then the
    // extension's start, also naming the package URL, and its advance.
    EXPECT_EQ(record_->calls,
              (std::vector<std::string>{"init", "fetch", "start " + kPackageURL, "advance",
                                        "start " + kPackageURL, "advance", "finish"}));
    EXPECT_TRUE(owner->core->isDownloaded());
    EXPECT_EQ(owner->core->packageSize(), package_.body.size());
    EXPECT_EQ(owner->core->downloadedSize(), package_.body.size());

    std::vector<RecordedRequest> requests = rig.server().Requests();
    // Five requests in order: lookup, update POST, configuration, package, extension; the Host
    // headers show configuration and extension asked for under their own host names from the same
    // fake server.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].path, "/me/");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, c.updatePath);
    EXPECT_EQ(requests[2].path, "/v0/config");
    EXPECT_EQ(requests[2].Header("Host"), KELVO_CONFIG_HOST);
    EXPECT_EQ(requests[3].path, kPackagePath);
    EXPECT_EQ(requests[4].path, kExtensionPath);
    EXPECT_EQ(requests[4].Header("Host"), KELVO_ADDONS_HOST);
  }
}

TEST_F(InstallerCoreTest, FailureAndResumeAreRelayedAsTheyCome) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  ScriptVendor(rig, FakeReply::Json(R"({"country":"pl"})"));
  // The first transfer of the package breaks off after 1000 bytes; the resumed one completes.
  auto calls = std::make_shared<std::atomic<int>>(0);
  FakeReply package = package_;
  // The route lambda is copied, so the request count lives in a shared atomic; fetch_add returns
  // the previous value, so only the first request is cut.
  rig.server().Route("GET", kPackagePath, [package, calls](const RecordedRequest&) {
    FakeReply reply = package;
    if (calls->fetch_add(1) == 0) reply.cut_after = 1000;
    return reply;
  });
  auto owner = MakeOwner();
  owner->core->startDownload();
  RunUntilEnded();
  // The run stops at the failed package: no extension start follows, and the error carries domain
  // and code.
  EXPECT_EQ(record_->calls, (std::vector<std::string>{"init", "fetch", "start " + kPackageURL,
                                                      "advance",
                                                      "fail NetInstallerDownloaderError 1"}));
  ASSERT_NE(record_->error, nullptr);
  EXPECT_EQ(record_->error->UserInfoValue("failure_reason"), "Failed downloading the Kelvo package");
  EXPECT_FALSE(owner->core->isDownloaded());
  // The 1000 bytes received before the cut are kept for the resume.
  EXPECT_EQ(owner->core->downloadedSize(), 1000u);

  record_->calls.clear();
  // Cleared so RunUntilEnded waits for the retry's own end.
  record_->ended = false;
  owner->core->retryDownload();
  RunUntilEnded();
  // The retry resumes at byte 1000, finishes the package, then fetches the extension.
  EXPECT_EQ(record_->calls, (std::vector<std::string>{"resume 1000", "advance",
                                                      "start " + kPackageURL, "advance",
                                                      "finish"}));
  EXPECT_EQ(owner->core->downloadedSize(), package_.body.size());
}

TEST_F(InstallerCoreTest, RedirectOfThePackageIsRelayed) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  ScriptVendor(rig, FakeReply::Json(R"({"country":"pl"})"));
  // A relative 302 for the extension; the relayed URL is absolute under the addons host.
  rig.server().Route("GET", kExtensionPath, FakeReply::Redirect(302, "/ext/moved.crx"));
  rig.server().Route("GET", "/ext/moved.crx", extension_);
  auto owner = MakeOwner();
  owner->core->startDownload();
  RunUntilEnded();
  // The download-start notice names the main package even for the extension.
  EXPECT_EQ(record_->calls,
            (std::vector<std::string>{
                "init", "fetch", "start " + kPackageURL, "advance", "start " + kPackageURL,
                std::string("redirect https://") + KELVO_ADDONS_HOST + "/ext/moved.crx",
                "advance", "finish"}));
}

TEST_F(InstallerCoreTest, FrontEndAskingFromTheFirstCallbackReachesTheNewDownloader) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  ScriptVendor(rig, FakeReply::Json(R"({"country":"pl"})"));
  auto owner = MakeOwner();
  owner->core->startDownload();
  RunUntilEnded();
  ASSERT_TRUE(owner->core->isDownloaded());

  // A second pipeline: its downloader must already answer inside its first callback, where
  // the finished one would still say "downloaded".
  std::optional<bool> downloadedAtInit;
  // Asked inside the second run's first callback, before any of its transfers.
  owner->onInitDownload = [&] { downloadedAtInit = owner->core->isDownloaded(); };
  record_->ended = false;
  owner->core->startDownload();
  RunUntilEnded();
  // False shows the queries already reach the new downloader at that point, not the finished one.
  EXPECT_EQ(downloadedAtInit, false);
  EXPECT_TRUE(owner->core->isDownloaded());
}

TEST_F(InstallerCoreTest, OwnerDestroyedMidDownloadGetsNothingMore) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  // Pausing 100 ms at byte 1000 keeps the package transfer running when the owner is dropped.
  package_.stall_at = 1000;
  package_.stall_for = base::Milliseconds(100);
  ScriptVendor(rig, FakeReply::Json(R"({"country":"pl"})"));
  auto owner = MakeOwner();
  // The owner owns the engine, so dropping it drops both while the package transfer runs.
  std::shared_ptr<InstallerCore> core = owner->core;
  // A weak reference only, so owner->core stays the sole strong holder of the engine after the
  // reset below.
  std::weak_ptr<InstallerCore> engine = core;
  core.reset();
  // Dropping the owner from inside its own callback destroys the engine while it is relaying.
  owner->onDownloadStart = [&] { owner.reset(); };
  // The locked pointer is a temporary, alive only for this call.
  engine.lock()->startDownload();
  // Runs until idle rather than until ended, since no end notice is expected.
  while (loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
  }
  EXPECT_EQ(record_->calls, (std::vector<std::string>{"init", "fetch", "start " + kPackageURL}));
  EXPECT_TRUE(engine.expired());
  // The transfer under way ran to its end unobserved.
  EXPECT_EQ(rig.server().RequestsTo(kPackagePath).size(), 1u);
}

TEST_F(InstallerCoreTest, TheFixedExtensionIsANewRecordOnEveryCall) {
  auto owner = MakeOwner();
  DownloadInfoList first = owner->core->additionalDownloadComponents();
  DownloadInfoList second = owner->core->additionalDownloadComponents();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Compares pointers: each call builds a new record rather than handing back a shared one.
  EXPECT_NE(first[0], second[0]);
  const DownloadInfo& info = *first[0];
  // The file name is the last path component of the extension path followed by ".crx".
  EXPECT_EQ(info.fileName(), "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567.crx");
  EXPECT_EQ(info.url(), std::string("https://") + KELVO_ADDONS_HOST + kExtensionPath);
  EXPECT_EQ(info.checksum(), std::nullopt);
  EXPECT_EQ(info.welcomeURL(), std::nullopt);
  EXPECT_EQ(info.size(), 0u);
  EXPECT_EQ(info.type(), DownloadInfo::kExtension);
  EXPECT_EQ(info.receivedSize(), 0u);
}

TEST_F(InstallerCoreTest, UpdateURLIsTheSwitchUnchangedOrTheBuildsPath) {
  struct Case {
    std::vector<std::string> switches;
    std::string expected;
  } cases[] = {
      {{}, std::string("https://") + KELVO_UPDATE_HOST + kUpdatePath},
      {{"--update-server-address="}, ""},
      {{"--update-server-address=not a URL at all"}, "not a URL at all"},
      {{"--update-server-address=HTTPS://Example.test:8443/a/../b?x=1&y"},
       "HTTPS://Example.test:8443/a/../b?x=1&y"},
      {{"--update-server-address=\xff"}, ""},
  };
  for (const Case& c : cases) {
    SetSwitches(c.switches);
    EXPECT_EQ(InstallerCore::kelvoUpdateURL(), c.expected);
  }
}

TEST_F(InstallerCoreTest, AlreadyRunningNeedsTwoInstancesOfTheInstallerBundle) {
  // The process id keeps the identifier unique, so no other running bundle is counted.
  const std::string id = "com.kelvo.test.installer." + std::to_string(getpid());
  foundation::PlistDictionary info;
  info.emplace("CFBundleIdentifier", foundation::PlistValue(id));
  std::filesystem::path bundle = UseBundle(info);
  std::filesystem::path executable = bundle / "Contents/MacOS/installer";
  // A copy of sleep as the bundle executable, so each launch is a running instance of this
  // identifier.
  std::filesystem::copy_file("/bin/sleep", executable);

  struct Step {
    int instances;
    bool running;
  } steps[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  int started = 0;
  for (const Step& step : steps) {
    while (started < step.instances) {
      Run(executable);
      ++started;
    }
    // Captures the INFO line with the count found and, only when running, the ERROR line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(InstallerCore::networkInstallerAlreadyRunning(), step.running) << step.instances;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(":INFO:desktop/mac/net_installer/InstallerCore.cc:"), std::string::npos);
    EXPECT_NE(log.find("] Checking number of running applications with identifier " + id +
                       " - " + std::to_string(step.instances) + " found\n"),
              std::string::npos)
        << log;
    bool logged = log.find(":ERROR:desktop/mac/net_installer/InstallerCore.cc:") !=
                      std::string::npos &&
                  log.find("] Network installer already running!\n") != std::string::npos;
    EXPECT_EQ(logged, step.running) << log;
  }
}

TEST_F(InstallerCoreTest, BundleIdentityAndApplicationsFolders) {
  foundation::PlistDictionary info;
  info.emplace("KelvoBundleID", foundation::PlistValue("com.kelvo.zq"));
  info.emplace("KelvoBundleName", foundation::PlistValue("Kelvo.app"));
  UseBundle(info);
  EXPECT_EQ(InstallerCore::kelvoBundleID(), "com.kelvo.zq");
  EXPECT_EQ(InstallerCore::kelvoBundleName(), "Kelvo.app");

  foundation::PlistDictionary wrong;
  // A non-string identifier reads as none; the name is none because this Info.plist lacks the key.
  wrong.emplace("KelvoBundleID", foundation::PlistValue(int64_t{7}));
  UseBundle(wrong);
  EXPECT_EQ(InstallerCore::kelvoBundleID(), std::nullopt);
  EXPECT_EQ(InstallerCore::kelvoBundleName(), std::nullopt);

  // The build tree's bundle names the browser.
  ASSERT_TRUE(foundation::SetMainBundlePathForTesting(KELVO_INSTALLER_BUNDLE_PATH));
  EXPECT_TRUE(InstallerCore::kelvoBundleID());
  EXPECT_TRUE(InstallerCore::kelvoBundleName());

  const char* home = getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", "/home/tester", 1);
  // The user form is HOME plus Applications; the system form is the local applications directory,
  // which the test override replaces until reset with "".
  EXPECT_EQ(InstallerCore::installPath(false), "/home/tester/Applications");
  EXPECT_EQ(InstallerCore::installPath(true), "/Applications");
  foundation::SetLocalApplicationsDirectoryForTesting(dir_.GetPath() / "Applications");
  EXPECT_EQ(InstallerCore::installPath(true), dir_.GetPath() / "Applications");
  foundation::SetLocalApplicationsDirectoryForTesting("");
  setenv("HOME", saved.c_str(), 1);
}

TEST_F(InstallerCoreTest, InitLogsOpensAFreshDatedFileInTheTemporaryRoot) {
  const char* saved = getenv("MAC_CHROMIUM_TMPDIR");
  std::string savedValue = saved ? saved : "";
  setenv("MAC_CHROMIUM_TMPDIR", dir_.GetPath().c_str(), 1);
  // Files of the same names from an earlier run, for the seconds the call may fall in.
  base::Time now = base::Clock::Default()->Now();
  // Pre-creates logs named for now and the next two seconds, so whichever second initLogs falls
  // in, a stale file of its name exists.
  for (int second = 0; second < 3; ++second) {
    std::string name = base::FormatTime(now + base::Seconds(second),
                                        "'kelvo_installer_'yyMMddHHmmss'.log'");
    ASSERT_TRUE(base::WriteFile(dir_.GetPath() / name, "stale line\n"));
  }
  InstallerCore::initLogs();
  LOG(INFO) << "first line of this run";
  // Closing flushes the log before the files are read.
  logging::CloseLogFile();
  if (saved) {
    setenv("MAC_CHROMIUM_TMPDIR", savedValue.c_str(), 1);
  } else {
    unsetenv("MAC_CHROMIUM_TMPDIR");
  }

  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.GetPath())) {
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(entry.path(), &contents));
    if (contents.find("first line of this run") == std::string::npos) continue;
    ++written;
    std::string name = entry.path().filename();
    // Sixteen prefix characters, twelve digits and ".log".
    EXPECT_EQ(name.size(), std::string("kelvo_installer_261214153012.log").size()) << name;
    EXPECT_TRUE(name.starts_with("kelvo_installer_") && name.ends_with(".log")) << name;
    // The first non-digit from index 16 must be the dot of ".log", so positions 16 to 27 are all
    // digits.
    EXPECT_EQ(name.find_first_not_of("0123456789", 16), name.size() - 4) << name;
    // The new line went to a file without stale content, whether truncated or newly named.
    EXPECT_EQ(contents.find("stale"), std::string::npos);
  }
  // Exactly one file holds this run's line.
  EXPECT_EQ(written, 1);
}

// A MAC_CHROMIUM_TMPDIR that another user owns (here open to all, as a planted folder would be)
// never receives the log: the run logs into its own private folder instead, and its warning
// goes there as every warning does, not to standard error.
TEST_F(InstallerCoreTest, InitLogsRefusesATemporaryRootOfAnotherUser) {
  // Giving a folder to another user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::filesystem::path theirs = dir_.GetPath() / "theirs";
  ASSERT_TRUE(base::CreateDirectories(theirs));
  ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(chown(theirs.c_str(), base::kOtherUserId, base::kOtherGroupId), 0);
  const char* saved_root = getenv("MAC_CHROMIUM_TMPDIR");
  const std::optional<std::string> root_value =
      saved_root ? std::optional<std::string>(saved_root) : std::nullopt;
  const char* saved_tmpdir = getenv("TMPDIR");
  const std::optional<std::string> tmpdir_value =
      saved_tmpdir ? std::optional<std::string>(saved_tmpdir) : std::nullopt;
  setenv("MAC_CHROMIUM_TMPDIR", theirs.c_str(), 1);
  // The fallback private folder is made under this TMPDIR, as dir_/kelvo-<euid>, checked below.
  setenv("TMPDIR", dir_.GetPath().c_str(), 1);
  // Captures only initLogs, where the refusal warning is emitted.
  testing::internal::CaptureStderr();
  InstallerCore::initLogs();
  const std::string err = testing::internal::GetCapturedStderr();
  LOG(INFO) << "line of the refused run";
  logging::CloseLogFile();
  for (const auto& [name, value] : {std::pair{"MAC_CHROMIUM_TMPDIR", root_value},
                                    std::pair{"TMPDIR", tmpdir_value}}) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  // Nothing, log included, was written to the other user's folder.
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
  EXPECT_EQ(err.find("Not using MAC_CHROMIUM_TMPDIR"), std::string::npos) << err;
  int written = 0;
  const std::filesystem::path own = dir_.GetPath() / ("kelvo-" + std::to_string(geteuid()));
  for (const auto& entry : std::filesystem::directory_iterator(own)) {
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(entry.path(), &contents));
    if (contents.find("line of the refused run") == std::string::npos) continue;
    ++written;
    const size_t warning = contents.find(":WARNING:");
    EXPECT_NE(warning, std::string::npos) << contents;
    // Searched from the WARNING marker, so the text must follow it in the same log entry.
    EXPECT_NE(contents.find("] Not using MAC_CHROMIUM_TMPDIR: not a folder of this user that only "
                            "its owner can change: " +
                                theirs.string() + "\n",
                            warning),
              std::string::npos)
        << contents;
  }
  EXPECT_EQ(written, 1);
}

// The attack on a root run through MAC_CHROMIUM_TMPDIR: it names a link in a shared sticky
// folder that another user flips, as fast as they can, between a dangling target and a folder of
// their own (or a path through that link). Run after run, the log and the two folders of a run
// (the downloader's and the unpack's) must never be made in the other user's folder, and the
// run's own log must say that the variable was refused.
TEST_F(InstallerCoreTest, FlippedTemporaryRootLinkNeverLeadsRootsFilesToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the flipping process as another user";
  // In the system's shared folder, so that the other user can reach it.
  base::ScopedTempDir scratch;
  // Under /tmp so the other user can reach it; 0755 below lets them traverse the scratch folder.
  ASSERT_TRUE(scratch.CreateUniqueTempDirUnderPath("/tmp"));
  ASSERT_EQ(chmod(scratch.GetPath().c_str(), 0755), 0);
  const std::filesystem::path shared = scratch.GetPath() / "shared";
  const std::filesystem::path theirs = shared / "theirs";
  const std::filesystem::path own = scratch.GetPath() / "own";
  ASSERT_TRUE(base::CreateDirectories(shared));
  // Sticky and writable by all, like a shared temporary folder.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_TRUE(base::CreateDirectories(own));

  // The child signals through this pipe once both link states have appeared.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string link = (shared / "link").string();
  const std::string next = (shared / "link.next").string();
  const std::string dangling = (shared / "nowhere").string();
  const pid_t flipper = base::ForkAsOtherUser([&] {
    close(ready[0]);
    // Both folders open to all, so a root run following the link could create entries there.
    if (mkdir(theirs.c_str(), 0777) != 0 || chmod(theirs.c_str(), 0777) != 0 ||
        mkdir((theirs / "sub").c_str(), 0777) != 0 || chmod((theirs / "sub").c_str(), 0777) != 0) {
      return 2;
    }
    // Each flip makes link.next and renames it over link, so link always exists, dangling on even
    // flips and pointing at theirs on odd ones.
    for (unsigned flip = 0;; ++flip) {
      unlink(next.c_str());
      if (symlink(flip % 2 ? theirs.c_str() : dangling.c_str(), next.c_str()) != 0 ||
          rename(next.c_str(), link.c_str()) != 0) {
        return 3;
      }
      // After flip 1 both states were seen; the signal is sent once and the write end closed.
      if (flip == 1 && (write(ready[1], "r", 1) != 1 || close(ready[1]) != 0)) return 4;
    }
  });
  ASSERT_GT(flipper, 0);
  close(ready[1]);
  // Kills and reaps the flipper on any exit from the test, including a failed ASSERT.
  struct FlipperStopper {
    pid_t pid;
    ~FlipperStopper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stopper{flipper};
  char byte = 0;
  // If the child exits during setup, its write end closes and read returns 0, failing here.
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the flipping process did not start";
  close(ready[0]);

  base::ScopedEnv tmpdir("TMPDIR", own.string());
  const std::filesystem::path private_dir = own / ("kelvo-" + std::to_string(geteuid()));
  std::vector<std::string> found;
  int refused = 0;
  constexpr int kRuns = 200;
  // Both the link itself and a path through it.
  for (const char* configured : {"link", "link/sub"}) {
    base::ScopedEnv root("MAC_CHROMIUM_TMPDIR", (shared / configured).string());
    for (int run = 0; run < kRuns; ++run) {
      // Forces the temporary root to be decided anew on each run.
      base::ResetTempRootForTesting();
      InstallerCore::initLogs();
      logging::CloseLogFile();
      {
        // Download and unpack folders exist only inside this scope, so the scan below sees them
        // while present.
        base::ScopedTempDir download;
        base::ScopedTempDir unpack;
        (void)download.CreateUniqueTempDir("download");
        (void)unpack.CreateUniqueTempDir();
        for (const std::filesystem::path& folder : {theirs, theirs / "sub"}) {
          std::error_code error;
          for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            struct stat info;
            // lstat leaves links unfollowed; any root-owned entry other than the flipper's "sub"
            // means root created it there.
            if (lstat(entry.path().c_str(), &info) == 0 && info.st_uid == 0 &&
                entry.path().filename() != "sub") {
              found.push_back(entry.path().string());
            }
          }
        }
      }
      // The run's log is read and removed, so that the next run (maybe in the same second,
      // under the same name) is counted from its own.
      for (const auto& entry : std::filesystem::directory_iterator(private_dir)) {
        if (!entry.path().filename().string().starts_with("kelvo_installer_")) continue;
        std::string log;
        ASSERT_TRUE(base::ReadFileToString(entry.path(), &log));
        if (log.find("Not using MAC_CHROMIUM_TMPDIR") != std::string::npos) ++refused;
        ASSERT_TRUE(base::DeletePathRecursively(entry.path()));
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>(), found);
  // Two configured forms times 200 runs: every run must log the refusal.
  EXPECT_EQ(2 * kRuns, refused);
}

}  // namespace
