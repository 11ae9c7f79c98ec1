// The engine from the country lookup to the last download, driven through InstallerCore against
// the fake vendor server under the vendor's host names (through the CONNECT proxy).
#include <map>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/InstallerCore.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "gtest/gtest.h"
#include "platform/base/base64.h"
#include "platform/base/command_line.h"
#include "platform/base/json_reader.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"

namespace {

using ::testing::FakeReply;
using ::testing::RecordedRequest;

// No reply in this test names this path, yet the expected request list puts it between the partner
// content and the configured extension, so the engine is expected to fetch it without being told.
const char kFixedExtensionPath[] = "/extensions/download/0a1b2c3d4e5f60718293a4b5c6d7e8f901234567/";

// Deterministic filler: byte i is seed + 31*i + i/512, wrapped to char, so the same size and seed
// always give the same bytes. For example, seed 1 gives 1, 32, 63, and so on, and from i = 512 an
// extra 1 is added. Distinct seeds keep the five bodies, and so their SHA-256 checksums, apart.
std::string Bytes(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 + (i >> 9));
  return bytes;
}

// CHECK stops the test at once if the writer fails, so a broken fixture cannot reach the server
// routes as an empty string.
std::string Json(base::Value value) {
  std::string json;
  CHECK(base::JSONWriter::Write(value, &json));
  return json;
}

// Only the body is set; status and headers keep FakeReply's defaults.
FakeReply Body(std::string bytes) {
  FakeReply reply;
  reply.body = std::move(bytes);
  return reply;
}

// Each call the front end sees, in order; runs of progress calls are one "advance".
class RecordingFrontEnd : public InstallerDelegate {
 public:
  // A null error is recorded as "fail:none". Setting settled ends the pump loop in the test body.
  void downloadDidFailWithError(foundation::ErrorRef error) override {
    events.push_back(error ? "fail:" + std::to_string(error->code()) : "fail:none");
    settled = true;
  }
  void downloadDidFinish() override {
    events.push_back("finish");
    settled = true;
  }
  // Consecutive progress calls collapse into one "advance", so the expected event list does not
  // depend on how the transfer is chunked.
  void downloadDidAdvanceWithCurrentSize(uint64_t) override {
    if (events.back() != "advance") events.push_back("advance");
  }
  void didInitDownload() override { events.push_back("init"); }
  void didStartDownloadURLFetch() override { events.push_back("fetch"); }
  void downloadDidStartWithURL(const std::string& url) override {
    events.push_back("start:" + url);
  }
  void downloadDidResumeFrom(uint64_t offset) override {
    events.push_back("resume:" + std::to_string(offset));
  }
  void downloadWasRedirectedToURL(const std::string& url) override {
    events.push_back("redirect:" + url);
  }

  std::vector<std::string> events;
  // Set by either terminal callback. It is the only thing the test's main-loop pump waits on.
  bool settled = false;
};

TEST(EngineEndToEndTest, CountryLookupUpdateRequestConfigurationAndEveryDownload) {
  InstallerTestRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Start());
  testing::FakeVendorServer& server = rig.server();

  // Sizes differ so each download is a distinct body. The package, at 300000 bytes, still fits in
  // the int used for installer_size.
  const std::string package = Bytes(300000, 1);
  const std::string extension = Bytes(20000, 2);
  const std::string partner = Bytes(900, 3);
  const std::string fixed = Bytes(15000, 4);
  const std::string configured = Bytes(7000, 5);
  // String-literal concatenation with the build's host macro. The fake server answers under that
  // name because traffic goes through the rig's CONNECT proxy.
  const std::string packageUrl = "https://" KELVO_UPDATE_HOST "/dl/kelvo.tar.xz";
  server.Route("GET", "/me/", FakeReply::Json(R"({"country":"pl"})"));
  server.Route("GET", "/dl/kelvo.tar.xz", Body(package));
  server.Route("GET", "/ext/one.crx", Body(extension));
  server.Route("GET", "/partner.json", Body(partner));
  server.Route("GET", kFixedExtensionPath, Body(fixed));
  server.Route("GET", "/ext/configured.crx", Body(configured));
  // The configuration reply adds one more extension, so it must be fetched before the downloads it
  // contributes.
  server.Route("GET", "/v0/config",
               FakeReply::Json(R"([{"type":"extension","url":"https://)" KELVO_ADDONS_HOST
                               R"(/ext/configured.crx","filename":"configured.crx"}])"));

  // The update reply names the package with its checksum and size, and lists two components. The
  // checksums are computed from the exact bytes served, so any corruption in transit would fail
  // verification.
  base::DictValue reply;
  reply.Set("installer", packageUrl);
  reply.Set("installer_filename", "kelvo.tar.xz");
  reply.Set("installer_checksum", Sha256HexString(package));
  reply.Set("installer_size", static_cast<int>(package.size()));
  reply.Set("url_welcome", "https://" KELVO_WEB_HOST "/welcome");
  base::ListValue components;
  base::DictValue one;
  one.Set("location", "https://" KELVO_ADDONS_HOST "/ext/one.crx");
  one.Set("filename", "one.crx");
  one.Set("type", "extension");
  one.Set("checksum", Sha256HexString(extension));
  components.Append(std::move(one));
  base::DictValue content;
  content.Set("location", "https://" KELVO_UPDATE_HOST "/partner.json");
  content.Set("filename", "partner.json");
  content.Set("type", "partner_content");
  content.Set("checksum", Sha256HexString(partner));
  content.Set("size", static_cast<int>(partner.size()));
  components.Append(std::move(content));
  reply.Set("components", std::move(components));
  const std::string replyJson = Json(base::Value(std::move(reply)));

  // The update server answers only a request framed as Base64 of "<hex sha256>:<json>" that
  // carries the installer's User-Agent and the run's tracking data.
  const std::string tracking = R"({"edition":"home","utm":{"campaign":"winter"}})";
  server.Route("POST", "/v6/netinstaller/zq/Stable/macos/x86_64",
               [replyJson](const RecordedRequest& request) {
                 std::string decoded;
                 // A hex SHA-256 digest is 64 characters, so byte 64 must be ':' and the JSON
                 // starts at 65. The digest must match that JSON; anything shorter than 65 bytes
                 // or mismatched gets 400.
                 if (!base::Base64Decode(request.body, &decoded) || decoded.size() < 65 ||
                     decoded[64] != ':' ||
                     decoded.substr(0, 64) != Sha256HexString(decoded.substr(65))) {
                   return FakeReply::Error(400, "framing");
                 }
                 std::optional<base::Value> body = base::JSONReader::Read(decoded.substr(65));
                 // Tracking data from the command line must reach the request body intact, down to
                 // utm.campaign.
                 if (!body || !body->is_dict() ||
                     !body->GetDict().FindStringByDottedPath("utm.campaign") ||
                     *body->GetDict().FindStringByDottedPath("utm.campaign") != "winter") {
                   return FakeReply::Error(400, "tracking data");
                 }
                 if (request.Header("User-Agent") != InstallerUserAgent()) {
                   return FakeReply::Error(400, "user agent");
                 }
                 return FakeReply::Json(replyJson);
               });

  // The installer reads its tracking data from this flag, framed the same way the server checks.
  // It is reset to a bare command line afterwards so later tests do not inherit it.
  base::CommandLine::ResetForTesting(
      {"installer", "--fake-installer-data=" +
                        base::Base64Encode(Sha256HexString(tracking) + ":" + tracking)});
  base::MainLoop loop;
  auto frontEnd = std::make_shared<RecordingFrontEnd>();
  std::shared_ptr<InstallerCore> core = InstallerCore::initWithDelegate(frontEnd);
  core->startDownload();
  // Each pass must run work. If the loop goes idle before a terminal callback, the assertion fails
  // instead of the test hanging.
  while (!frontEnd->settled) {
    ASSERT_EQ(loop.RunOnePass(), base::MainLoop::PassResult::kRan);
  }
  base::CommandLine::ResetForTesting({"installer"});

  const std::string start = "start:" + packageUrl;
  // Five start/advance pairs match the five downloads after the configuration fetch. Every one is
  // reported with the package URL, so the front end is expected to see only that URL.
  EXPECT_EQ(frontEnd->events,
            (std::vector<std::string>{"init", "fetch", start, "advance", start, "advance", start,
                                      "advance", start, "advance", start, "advance", "finish"}));
  EXPECT_TRUE(core->isDownloaded());
  EXPECT_EQ(core->packageSize(), package.size());

  // One request each, in the engine's order, every one with the installer's User-Agent.
  std::vector<std::string> paths;
  for (const RecordedRequest& request : server.Requests()) {
    paths.push_back(request.path);
    EXPECT_EQ(request.Header("User-Agent"), InstallerUserAgent()) << request.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/me/", "/v6/netinstaller/zq/Stable/macos/x86_64",
                                             "/v0/config", "/dl/kelvo.tar.xz", "/ext/one.crx",
                                             "/partner.json", kFixedExtensionPath,
                                             "/ext/configured.crx"}));
  // The map serves as a set of CONNECT targets, each host:port.
  std::map<std::string, std::string> hosts;
  for (const std::string& host : rig.proxy().RequestedHosts()) hosts[host] = host;
  for (const char* host : {KELVO_UPDATE_HOST ":443", KELVO_CONFIG_HOST ":443",
                           KELVO_ADDONS_HOST ":443"}) {
    EXPECT_TRUE(hosts.count(host)) << host;
  }
  // The extensions carry the tracking query; the package and the partner content do not.
  for (const RecordedRequest& request : server.Requests()) {
    // rfind(prefix, 0) == 0 is a starts-with test. kFixedExtensionPath begins with "/extensions",
    // so it also counts as an extension and must carry ref=.
    bool extension = request.path.rfind("/ext", 0) == 0;
    EXPECT_EQ(request.query.rfind("ref=", 0) == 0, extension) << request.path;
  }
}

}  // namespace
