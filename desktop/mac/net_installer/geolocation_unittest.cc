// The country lookup against the fake vendor server, reached through the CONNECT proxy under the
// vendor's host names; the country rules; the request factory.
#include "desktop/mac/net_installer/geolocation.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/BuildConstants.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "platform/base/command_line.h"
#include "platform/base/main_loop.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/net/power_assertion.h"

namespace {

using testing::FakeReply;
using testing::FakeVendorServer;

// Records each delegate callback in arrival order, so a test can check that exactly one came and
// which one. The error of a failure is kept for the tests that inspect its domain, code and user
// info.
class RecordingDelegate : public GeolocationDelegate {
 public:
  void didGeolocationFailWithError(foundation::ErrorRef error) override {
    calls.push_back("fail");
    // The tests expect a single call, so this holds that call's error; a second failure would
    // overwrite the first, but the calls vector would still show both.
    this->error = std::move(error);
  }
  void didGeolocationFinish() override { calls.push_back("finish"); }

  // "fail" or "finish", one entry per callback, in the order they came.
  std::vector<std::string> calls;
  foundation::ErrorRef error;
};

// The three numbers of the kernel release, read here without the platform layer.
std::string KernelVersion() {
  utsname name;
  EXPECT_EQ(uname(&name), 0);
  int numbers[3] = {0, 0, 0};
  // Parts missing from the release stay 0, and text after the third number is dropped. For
  // example, a release of "23.4" gives "23.4.0".
  std::sscanf(name.release, "%d.%d.%d", &numbers[0], &numbers[1], &numbers[2]);
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]);
}

// Matches by the assertion's name rather than its id, so it also finds an assertion held by a
// lookup whose object the test can no longer reach.
bool HoldsGeolocatingAssertion() {
  for (const foundation::PowerAssertion& held : foundation::HeldPowerAssertions()) {
    if (held.name == "Geolocating") return true;
  }
  return false;
}

class GeolocationTest : public testing::Test {
 protected:
  // Starts each test from a bare command line, so a switch set by one case cannot leak into the
  // next. TearDown repeats this for the tests that run after this suite.
  void SetUp() override { base::CommandLine::ResetForTesting({"installer"}); }
  void TearDown() override { base::CommandLine::ResetForTesting({"installer"}); }

  // Runs one lookup of the real endpoint to its end; the log it wrote goes to |log|.
  std::shared_ptr<Geolocation> Lookup(std::string* log = nullptr) {
    // A fresh delegate per lookup, so its calls start empty even when a test runs several lookups
    // in a row.
    delegate_ = std::make_shared<RecordingDelegate>();
    // Capture starts before init because the request, and any logging it does, begins inside init.
    testing::internal::CaptureStderr();
    std::shared_ptr<Geolocation> geolocation = Geolocation::init(delegate_);
    EXPECT_TRUE(delegate_->calls.empty()) << "a callback came inside init";
    // Runs until the first callback, or until the loop has nothing left to run. The second loop
    // then drains the rest, so a stray second callback would show up in calls.
    while (delegate_->calls.empty() &&
           loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
    }
    // Nothing else may arrive afterwards.
    while (loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
    }
    std::string captured = testing::internal::GetCapturedStderr();
    if (log) *log = captured;
    return geolocation;
  }

  // Callbacks arrive on the thread that created the lookup. Every lookup in a test is therefore
  // driven by this one loop.
  base::MainLoop loop_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

// Every case ends in "finish", including error statuses, empty bodies and garbage, because an
// unusable reply gives no country rather than a failure. The 404 case yields DE: the status code
// is not looked at, only the body.
TEST_F(GeolocationTest, CountryRulesThroughTheServer) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  struct Case {
    FakeReply reply;
    std::optional<std::string> country;
  } cases[] = {
      {FakeReply::Json(R"({"country":"pl"})"), "PL"},
      {FakeReply::Json(R"({"country":"eu"})"), "EU"},
      {FakeReply::Json(R"({"country":"EU"})"), std::nullopt},
      {FakeReply::Json(R"({"country":"A1"})"), std::nullopt},
      {FakeReply::Json(R"({"country":"O1","city":"x"})"), std::nullopt},
      {FakeReply::Json(R"({"country":"de","ip":"10.0.0.1"})"), "DE"},
      {FakeReply::Json(R"({"country":"p1"})"), "P1"},
      {FakeReply::Json(R"({"country":"plx"})"), std::nullopt},
      {FakeReply::Json(R"({"country":""})"), std::nullopt},
      // Two bytes, not two letters: the length is counted in bytes.
      {FakeReply::Json(R"({"country":"\u00e9"})"), "\xc3\xa9"},
      {FakeReply::Json(R"({"country":48})"), std::nullopt},
      {FakeReply::Json(R"({"country":["pl"]})"), std::nullopt},
      {FakeReply::Json(R"(["pl"])"), std::nullopt},
      {FakeReply::Json(R"({"Country":"pl"})"), std::nullopt},
      {FakeReply::Json(""), std::nullopt},
      {FakeReply::Garbage(), std::nullopt},
      {FakeReply::Error(404, R"({"country":"DE"})"), "DE"},
      {FakeReply::Error(500, "<html>Internal Server Error</html>"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // Re-routes the endpoint to this case's reply before each lookup. The rig, server and proxy
    // stay the same for all cases.
    rig.server().Route("GET", "/me/", c.reply);
    std::string log;
    std::shared_ptr<Geolocation> geolocation = Lookup(&log);
    EXPECT_EQ(delegate_->calls, std::vector<std::string>{"finish"});
    EXPECT_EQ(geolocation->country(), c.country);
    EXPECT_NE(log.find(":INFO:desktop/mac/net_installer/geolocation.cc:"), std::string::npos);
    EXPECT_NE(log.find("] geolocation: will parse response...\n"), std::string::npos) << log;
    // An unusable reply writes no error line; a missing country counts as a normal end.
    EXPECT_EQ(log.find(":ERROR:"), std::string::npos) << log;
  }
  // Exactly one request per case: no retry after a 404, a 500 or an unparsable body.
  EXPECT_EQ(rig.server().RequestsTo("/me/").size(), std::size(cases));
  std::vector<std::string> hosts = rig.proxy().RequestedHosts();
  ASSERT_FALSE(hosts.empty());
  // The CONNECT target shows that the engine reached the fake server under the real update host
  // name on port 443, through the proxy.
  EXPECT_EQ(hosts[0], std::string(KELVO_UPDATE_HOST) + ":443");
}

TEST_F(GeolocationTest, SendsOneGetWithTheInstallerUserAgent) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  rig.server().Route("GET", "/me/", FakeReply::Json(R"({"country":"pl"})"));
  Lookup();
  std::vector<testing::RecordedRequest> requests = rig.server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].scheme, "https");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/me/");
  EXPECT_EQ(requests[0].Header("Host"), KELVO_UPDATE_HOST);
  EXPECT_EQ(requests[0].body, "");
  // The agent carries the installer version and the kernel's three numbers, not a marketing OS
  // version.
  EXPECT_EQ(requests[0].Header("User-Agent"),
            "Kelvo NetInstaller/" + InstallerVersionString() + " Mac OS X/" + KernelVersion());
}

// The 302 is refused, so its own body is parsed and /elsewhere/ is never requested. The refusal is
// logged at ERROR, yet the outcome is still "finish".
TEST_F(GeolocationTest, RedirectIsRefusedAndItsReplyParsed) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  FakeReply redirect = FakeReply::Redirect(302, "/elsewhere/");
  redirect.body = R"({"country":"fr"})";
  rig.server().Route("GET", "/me/", redirect);
  rig.server().Route("GET", "/elsewhere/", FakeReply::Json(R"({"country":"de"})"));
  std::string log;
  std::shared_ptr<Geolocation> geolocation = Lookup(&log);
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"finish"});
  // The redirect reply's own body counts, as any reply's does.
  EXPECT_EQ(geolocation->country(), "FR");
  EXPECT_TRUE(rig.server().RequestsTo("/elsewhere/").empty());
  EXPECT_NE(log.find(":ERROR:desktop/mac/net_installer/geolocation.cc:"), std::string::npos);
  EXPECT_NE(log.find("] downloader: redirect did fail\n"), std::string::npos) << log;
}

// Only a good certificate with a good staple, or with unknown status plus the switch, is trusted.
// A revoked certificate fails even with the switch. Every refusal gives code 1, and no request
// reaches the server.
TEST_F(GeolocationTest, ServerTrustDecidesBetweenFinishAndCodeOne) {
  struct Case {
    const char* name;
    FakeVendorServer::Certificate certificate;
    FakeVendorServer::Staple staple;
    bool update_server_switch;  // relaxes the revocation check to "unknown is fine"
    bool trusted;
  } cases[] = {
      {"good, stapled", FakeVendorServer::Certificate::kGood, FakeVendorServer::Staple::kGood,
       false, true},
      {"good, status unknown", FakeVendorServer::Certificate::kGood,
       FakeVendorServer::Staple::kNone, false, false},
      {"good, status unknown, relaxed", FakeVendorServer::Certificate::kGood,
       FakeVendorServer::Staple::kNone, true, true},
      {"revoked", FakeVendorServer::Certificate::kRevoked, FakeVendorServer::Staple::kRevoked,
       false, false},
      {"revoked, relaxed", FakeVendorServer::Certificate::kRevoked,
       FakeVendorServer::Staple::kRevoked, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVendorServer::Options options;
    options.certificate = c.certificate;
    options.staple = c.staple;
    // One rig per case, because the certificate and the staple are server options fixed when the
    // server is built.
    InstallerTestRig rig(options);
    ASSERT_NO_FATAL_FAILURE(rig.Start());
    rig.server().Route("GET", "/me/", FakeReply::Json(R"({"country":"pl"})"));
    std::vector<std::string> argv = {"installer"};
    // Only the switch's presence matters here: in the trusted relaxed case the lookup still
    // reaches the fake server's endpoint, as the PL result shows.
    if (c.update_server_switch) argv.push_back("--update-server-address=https://127.0.0.1:1/");
    base::CommandLine::ResetForTesting(argv);

    std::string log;
    std::shared_ptr<Geolocation> geolocation = Lookup(&log);
    // The challenge is logged in every case, whether it is then accepted or refused.
    EXPECT_NE(log.find("] geolocalization: authentication challenge...\n"), std::string::npos)
        << log;
    if (c.trusted) {
      EXPECT_EQ(delegate_->calls, std::vector<std::string>{"finish"});
      EXPECT_EQ(geolocation->country(), "PL");
      EXPECT_EQ(log.find(":ERROR:"), std::string::npos) << log;
      continue;
    }
    EXPECT_EQ(delegate_->calls, std::vector<std::string>{"fail"});
    ASSERT_NE(delegate_->error, nullptr);
    EXPECT_EQ(delegate_->error->domain(), "NetInstallerGeolocationError");
    EXPECT_EQ(delegate_->error->code(), 1);
    // The failure reason is this fixed text whatever the cause; the cut-connection and
    // endless-reply tests see the same code 1.
    EXPECT_EQ(delegate_->error->user_info(),
              (foundation::Error::UserInfo{{"failure_reason", "Failed to geolocate in the NI"}}));
    EXPECT_EQ(geolocation->country(), std::nullopt);
    EXPECT_NE(log.find("] downloader: authentication challenge did fail (SecTrustEvaluate)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] geolocation: did fail - connection fail\n"), std::string::npos) << log;
    // The certificate was refused before the request was sent.
    EXPECT_TRUE(rig.server().RequestsTo("/me/").empty());
  }
}

TEST_F(GeolocationTest, ConnectionFailureEndsWithCodeOne) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  FakeReply cut = FakeReply::Json(R"({"country":"pl"})");
  // The reply is cut short, so the transfer ends with an error. Even though part of the body
  // arrived, the lookup fails and parsing is never reached.
  cut.cut_after = 5;
  rig.server().Route("GET", "/me/", cut);
  std::string log;
  std::shared_ptr<Geolocation> geolocation = Lookup(&log);
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"fail"});
  ASSERT_NE(delegate_->error, nullptr);
  EXPECT_EQ(delegate_->error->code(), 1);
  EXPECT_EQ(geolocation->country(), std::nullopt);
  EXPECT_NE(log.find(":ERROR:desktop/mac/net_installer/geolocation.cc:"), std::string::npos);
  EXPECT_NE(log.find("] geolocation: did fail - connection fail\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("will parse response"), std::string::npos) << log;
}

// A reply that never ends is not waited for: past its cap the lookup fails at once, having
// held no more than a few megabytes.
TEST_F(GeolocationTest, EndlessReplyFailsWithCodeOne) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  FakeReply endless;
  // The body opens a JSON string and never closes it, so no parse could succeed. The lookup must
  // stop on size, not on the end of the reply.
  endless.generated =
      FakeReply::Generated{R"({"country":")", "pl", FakeReply::Generated::kEndless, ""};
  rig.server().Route("GET", "/me/", endless);
  // Resets the peak before the lookup, so the growth checked at the end is this reply's cost
  // alone.
  const uint64_t residentBefore = ResetPeakResidentKb();
  delegate_ = std::make_shared<RecordingDelegate>();
  testing::internal::CaptureStderr();
  std::shared_ptr<Geolocation> geolocation = Geolocation::init(delegate_);
  // A watchdog, so that a lookup that waits for the end fails here instead of hanging.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Leaves on the first callback, at the watchdog's deadline, or when the loop has nothing left to
  // run.
  while (delegate_->calls.empty() && std::chrono::steady_clock::now() < giveUp &&
         loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"fail"});
  ASSERT_NE(delegate_->error, nullptr);
  EXPECT_EQ(delegate_->error->code(), 1);
  EXPECT_EQ(geolocation->country(), std::nullopt);
  EXPECT_NE(log.find("] geolocation: reply too long - cancelled\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] geolocation: did fail - connection fail\n"), std::string::npos) << log;
  // 32 × 1024 kB, so the peak may grow by less than 32 MiB: the reply was not buffered whole.
  EXPECT_LT(PeakResidentGrowthKb(residentBefore), uint64_t{32} * 1024);
}

TEST_F(GeolocationTest, PowerAssertionIsHeldOnlyWhileTheRequestIsInFlight) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  FakeReply slow = FakeReply::Json(R"({"country":"pl"})");
  // The stall keeps the request in flight, so the checks below see the assertion while it is held.
  slow.stall_before = base::Milliseconds(200);
  rig.server().Route("GET", "/me/", slow);
  auto delegate = std::make_shared<RecordingDelegate>();
  ASSERT_FALSE(HoldsGeolocatingAssertion());
  std::shared_ptr<Geolocation> geolocation = Geolocation::init(delegate);
  // Non-zero right after init returns, because the request, and the assertion with it, starts
  // inside init.
  EXPECT_NE(geolocation->powerBlock(), 0u);
  bool found = false;
  for (const foundation::PowerAssertion& held : foundation::HeldPowerAssertions()) {
    // Skips assertions held by other code and checks only the one whose id this lookup reports.
    if (held.id != geolocation->powerBlock()) continue;
    found = true;
    EXPECT_EQ(held.name, "Geolocating");
    EXPECT_EQ(held.type, "NoIdleSleepAssertion");
    EXPECT_EQ(held.level, 255u);
  }
  EXPECT_TRUE(found);
  while (delegate->calls.empty() && loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
  }
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"finish"});
  // After the callback, the id reads 0 and no assertion of that name remains.
  EXPECT_EQ(geolocation->powerBlock(), 0u);
  EXPECT_FALSE(HoldsGeolocatingAssertion());
}

// The delegate is held weakly. Once its owner drops it, the lookup still runs to the end, parses
// the reply and releases the assertion, with no one to call.
TEST_F(GeolocationTest, OwnerGoneBeforeTheEndGetsNoCallback) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  rig.server().Route("GET", "/me/", FakeReply::Json(R"({"country":"pl"})"));
  auto delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<Geolocation> geolocation = Geolocation::init(delegate);
  delegate.reset();
  EXPECT_EQ(geolocation->delegate(), nullptr);
  // Drains the loop fully, since there is no callback to stop on.
  while (loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
  }
  EXPECT_EQ(geolocation->country(), "PL");
  EXPECT_FALSE(HoldsGeolocatingAssertion());
}

// Upper-casing touches only ASCII a to z: digits and '-' pass unchanged. "\xc3\xa9x" is three
// bytes and is refused on length.
TEST(ParseGeolocationCountryTest, OnlyTheFirstTwoCasesChangeCase) {
  EXPECT_EQ(ParseGeolocationCountry(R"({"country":"pL"})"), "PL");
  EXPECT_EQ(ParseGeolocationCountry(R"({"country":"a1"})"), "A1");
  EXPECT_EQ(ParseGeolocationCountry(R"({"country":"-x"})"), "-X");
  EXPECT_EQ(ParseGeolocationCountry("{\"country\":\"\xc3\xa9x\"}"), std::nullopt);
}

TEST(RequestFactoryTest, EveryRequestReloadsWithThirtySecondsAndTheUserAgent) {
  ASSERT_TRUE(foundation::SetMainBundlePathForTesting(KELVO_INSTALLER_BUNDLE_PATH));
  foundation::URLRequest request = CreateRequestWithUserAgent("https://update.kelvo.test/x?a=b");
  EXPECT_EQ(request.URL().spec(), "https://update.kelvo.test/x?a=b");
  EXPECT_EQ(request.HTTPMethod(), "GET");
  EXPECT_EQ(request.HTTPBody(), std::nullopt);
  EXPECT_EQ(request.cachePolicy(), foundation::URLRequestCachePolicy::kReloadIgnoringLocalCacheData);
  // Every request ignores the local cache and times out after 30 seconds.
  EXPECT_EQ(request.timeoutInterval(), 30.0);
  EXPECT_EQ(request.allHTTPHeaderFields(),
            (foundation::URLRequest::HeaderFields{
                {"User-Agent", "Kelvo NetInstaller/131.0.5877.111 Mac OS X/" + KernelVersion()}}));

  // A bundle without a short version still gives a well-formed agent.
  base::ScopedTempDir plain;
  ASSERT_TRUE(plain.CreateUniqueTempDir());
  ASSERT_TRUE(foundation::SetMainBundlePathForTesting(plain.GetPath()));
  // Without a short version in the bundle, the agent still has the installer version slot, filled
  // with "(null)".
  EXPECT_EQ(CreateRequestWithUserAgent("https://a.test/").valueForHTTPHeaderField("User-Agent"),
            "Kelvo NetInstaller/(null) Mac OS X/" + KernelVersion());
  // Restores the default main bundle, so later tests do not read a temporary directory that is
  // deleted at the end of this scope.
  ASSERT_TRUE(foundation::SetMainBundlePathForTesting(""));
}

}  // namespace
