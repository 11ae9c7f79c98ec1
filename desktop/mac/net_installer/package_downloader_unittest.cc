/*
 * Tests the package downloader end to end against a fake vendor server, with one rig shared by the
 * whole suite that sends every vendor host name to that server. Each test routes replies by method
 * and path and starts a downloader with an optional tracking blob and an optional pre-install
 * configuration URL. It then pumps the main loop until the delegate reports a failure or a finish,
 * and checks the recorded delegate events, the requests the server saw and the files saved. A
 * table of fault rows drives one parameterized test: each row scripts the server, states the
 * outcome at the first settle and optionally after one retryDownload, and may add its own checks.
 * The static parsers of the update reply and of component entries are tested directly, without a
 * server.
 */
#include "desktop/mac/net_installer/package_downloader.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <map>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/InstallerData.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "platform/base/base64.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/json_reader.h"
#include "platform/base/json_writer.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/net/power_assertion.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"

namespace {

using ::testing::FakeReply;
using ::testing::FakeVendorServer;
using ::testing::RecordedRequest;

// Routes of the fake server. The update path is requested by POST, while the configuration,
// package and item paths are requested by GET.
const std::string kUpdatePath = "/v6/netinstaller/zq/Stable/macos/x86_64";
const std::string kConfigPath = "/v0/config";
const std::string kPackagePath = "/dl/kelvo.tar.xz";
// The name saveDataToDirectory gives the package, whatever installer_filename the reply names.
// SavedFiles checks the returned path against it.
const std::string kPackageFile = "kelvo_package.tar.xz";

// Host names are build constants. The rig's proxy sends every such host to the one fake server, so
// tests tell requests apart by path and query.
std::string VendorUrl(const char* host, const std::string& path) {
  return std::string("https://") + host + path;
}
const std::string kUpdateUrl = VendorUrl(KELVO_UPDATE_HOST, kUpdatePath);
const std::string kConfigUrl = VendorUrl(KELVO_CONFIG_HOST, kConfigPath);
const std::string kPackageUrl = VendorUrl(KELVO_UPDATE_HOST, kPackagePath);

// Bytes that differ from one seed to another and at every offset of a resume.
std::string Bytes(size_t size, int seed) {
  std::string bytes(size, '\0');
  // The state is seeded from |seed| and advanced by a xorshift step for every byte. Different
  // seeds give different bodies, and bytes taken from a wrong offset differ from the expected
  // ones, so any misplaced resume changes the checksum.
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

std::string Json(const base::Value& value) {
  std::string json;
  // Test data must always serialize; CHECK stops the run rather than let a test serve an empty
  // body by mistake.
  CHECK(base::JSONWriter::Write(value, &json));
  return json;
}

// The tracking-data blob that carries |json|.
std::string Blob(const std::string& json) {
  // The same framing that the first test's server checks: lower-case hex SHA-256 of the JSON, a
  // colon, the JSON, then Base64 of it all. InstallerData is built from this blob in Start.
  return base::Base64Encode(Sha256HexString(json) + ":" + json);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes %XX only when two characters follow the '%'; a '%' too near the end is kept as it
    // is. A '+' is left alone rather than read as a blank, which is why the tests look for a bare
    // '+' separately.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded members of a raw query, in order.
std::vector<std::pair<std::string, std::string>> QueryPairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Splits on '&', then on the first '=' of each piece. A piece without '=' gets an empty value,
  // and order and duplicates are kept. For example, "a=1&b=%2f" gives (a, 1) and (b, /).
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    pairs.emplace_back(PercentDecode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? "" : PercentDecode(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string QueryValue(std::string_view query, const std::string& key) {
  for (const auto& [k, v] : QueryPairs(query)) {
    if (k == key) return v;
  }
  // A sentinel that no real value in these tests equals, so callers can tell an absent key from an
  // empty value.
  return "<missing>";
}

// The tracking JSON an extension request's "ref" carries, or "" when it has none.
std::string TrackingJson(const RecordedRequest& request) {
  std::string ref = QueryValue(request.query, "ref");
  std::string json;
  // Empty when there is no ref or its Base64 does not decode. Unlike the update blob, this JSON
  // carries no hash prefix.
  if (ref == "<missing>" || !base::Base64Decode(ref, &json)) return "";
  return json;
}

// Serves |replies| to successive requests, the last one to every later request.
FakeVendorServer::Handler Sequence(std::vector<FakeReply> replies) {
  // The count lives in a shared atomic, so every copy of the lambda shares it and concurrent
  // requests each get their own index.
  auto calls = std::make_shared<std::atomic<size_t>>(0);
  return [replies = std::move(replies), calls](const RecordedRequest&) {
    size_t call = calls->fetch_add(1);
    // For example, with two replies, call 0 gets the first and calls 1, 2 and onward all get the
    // second.
    return replies[std::min(call, replies.size() - 1)];
  };
}

FakeReply ConfigReplyJson(const char* json) { return FakeReply::Json(json); }

// A reply of `head`, `unit` `repeat` times and `tail`, made as it is sent.
FakeReply Generated(std::string head, std::string unit, uint64_t repeat, std::string tail) {
  // The body is produced while it is sent, so a route can serve hundreds of megabytes, or an
  // endless body, without the test holding it in memory.
  FakeReply reply;
  reply.generated = FakeReply::Generated{std::move(head), std::move(unit), repeat,
                                         std::move(tail)};
  return reply;
}

FakeReply Body(std::string bytes) {
  FakeReply reply;
  reply.body = std::move(bytes);
  return reply;
}

// The update reply that names |url| as the package with |bytes|' checksum and size.
base::DictValue PackageReply(const std::string& url, const std::string& bytes) {
  base::DictValue reply;
  reply.Set("installer", url);
  reply.Set("installer_filename", "kelvo.tar.xz");
  reply.Set("installer_checksum", Sha256HexString(bytes));
  // The size is stored as an int, so bodies built here must stay below 2^31 bytes.
  reply.Set("installer_size", static_cast<int>(bytes.size()));
  reply.Set("url_welcome", "https://www.kelvo.test/welcome");
  return reply;
}

// Checksum and size are set only when bytes are given. The parser keeps partner content only with
// both (see ComponentRules), while an extension may go without.
base::DictValue Component(const std::string& url, const std::string& fileName, const char* type,
                          const std::optional<std::string>& bytes) {
  base::DictValue component;
  component.Set("location", url);
  component.Set("filename", fileName);
  component.Set("type", type);
  if (bytes) {
    component.Set("checksum", Sha256HexString(*bytes));
    component.Set("size", static_cast<int>(bytes->size()));
  }
  return component;
}

// Everything the downloader told its delegate, in order; runs of progress calls are one
// "advance" event, their sizes kept apart.
class RecordingDelegate : public PackageDownloaderDelegate {
 public:
  // A failure and a finish both raise settled, which RunUntilSettled waits on. The error code goes
  // into the event so that rows can compare it.
  void didFailWithError(foundation::ErrorRef error) override {
    events.push_back(error ? "fail:" + std::to_string(error->code()) : "fail:none");
    lastError = std::move(error);
    settled++;
  }
  void didFinish() override {
    events.push_back("finish");
    settled++;
  }
  void didAdvanceWithCurrentSize(uint64_t size) override {
    // A run of progress calls is merged into one "advance" event, so event lists do not depend on
    // how the body was split. The sizes go to advances, whose last entry is the bytes held of the
    // current item.
    if (events.empty() || events.back() != "advance") events.push_back("advance");
    advances.push_back(size);
    if (onAdvance) onAdvance();
  }
  void didInitDownload() override { events.push_back("init"); }
  void didStartDownloadURLFetchWithData(const base::DictValue& data) override {
    events.push_back("fetch");
    requestBody = data.Clone();
  }
  void didStartDownload() override { events.push_back("start"); }
  void didResumeDownloadWithOffset(uint64_t offset) override {
    events.push_back("resume:" + std::to_string(offset));
  }
  void wasRedirectedToURL(const std::string& url) override {
    events.push_back("redirect:" + url);
  }
  // The downloader asks the owner for extra extensions through this call. The calls are counted so
  // a test can check the owner was asked once per run.
  DownloadInfoList additionalDownloadComponents() override {
    additionalAsked++;
    DownloadInfoList list;
    for (const auto& [url, name] : extraExtensions) {
      list.push_back(DownloadInfo::initWithFilename(name, url, std::nullopt, std::nullopt, 0,
                                                    DownloadInfo::kExtension));
    }
    return list;
  }

  // Events since the last call.
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> taken = std::move(events);
    // A moved-from vector is only left valid, not necessarily empty, so it is cleared explicitly.
    events.clear();
    return taken;
  }

  std::vector<std::string> events;
  std::vector<uint64_t> advances;
  foundation::ErrorRef lastError;
  base::DictValue requestBody;
  int settled = 0;
  int additionalAsked = 0;
  std::function<void()> onAdvance;
  // URL and file name of each extension the owner adds.
  std::vector<std::pair<std::string, std::string>> extraExtensions;
};

class PackageDownloaderTest : public ::testing::Test {
 protected:
  // One rig for the suite: every vendor host name reaches the fake server through the proxy,
  // as in a real run.
  static void SetUpTestSuite() {
    // Created once for the suite and deleted in TearDownTestSuite. Per test, SetUp only clears
    // recorded requests and routes the package again.
    rig_ = new InstallerTestRig();
    rig_->Start();
    server_ = &rig_->server();
  }

  static void TearDownTestSuite() {
    server_ = nullptr;
    delete rig_;
    rig_ = nullptr;
  }

  void SetUp() override {
    // Switches are read from the process-wide command line, so each test starts from one without
    // switches.
    base::CommandLine::ResetForTesting({"installer"});
    server_->ClearRequests();
    // A 5000-byte package served by GET. Rows that script the package replace this route.
    package_ = Bytes(5000, 1);
    server_->Route("GET", kPackagePath, Body(package_));
  }

  void TearDown() override {
    // Restores the byte cap after tests that lower it: 2 << 30 is 2^31 bytes, 2 GiB, computed in
    // uint64_t so the shift cannot overflow an int.
    PackageDownloader::SetMaxHeldBytesForTesting(uint64_t{2} << 30);
    base::CommandLine::ResetForTesting({"installer"});
  }

  // Makes and starts a downloader for the tracking data |blob|.
  std::shared_ptr<PackageDownloader> Start(std::optional<std::string> blob,
                                           std::optional<std::string> preinstall,
                                           std::string stream = "Stable") {
    // Some callbacks run inside start() itself, as the second test checks; the rest run on the
    // loop.
    std::shared_ptr<PackageDownloader> downloader = PackageDownloader::initWithUpdateStream(
        std::move(stream), delegate_, kUpdateUrl, std::move(preinstall),
        InstallerData::initWithString(blob));
    CHECK(downloader);
    downloader->start();
    return downloader;
  }

  // Pumps the loop until the downloader fails or finishes once more.
  void RunUntilSettled() {
    // Compares against the count at entry, so it also waits for the settle that follows a retry.
    // If the loop runs dry first, the test fails instead of hanging.
    int settled = delegate_->settled;
    while (delegate_->settled == settled) {
      ASSERT_EQ(loop_.RunOnePass(), base::MainLoop::PassResult::kRan)
          << "the loop ran dry before the downloader settled";
    }
  }

  void RouteReply(const base::DictValue& reply) {
    server_->Route("POST", kUpdatePath, FakeReply::Json(Json(base::Value(reply.Clone()))));
  }

  // The bytes saved under |name| by saveDataToDirectory.
  std::map<std::string, std::string> SavedFiles(const PackageDownloader& downloader) {
    // Saves into a fresh directory and reads back every file there, so an extra or missing file
    // shows in the map's size.
    base::ScopedTempDir dir;
    CHECK(dir.CreateUniqueTempDir());
    std::filesystem::path package = downloader.saveDataToDirectory(dir.GetPath());
    EXPECT_EQ(package, dir.GetPath() / kPackageFile);
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.GetPath())) {
      std::string bytes;
      EXPECT_TRUE(base::ReadFileToString(entry.path(), &bytes));
      files[entry.path().filename().string()] = std::move(bytes);
    }
    return files;
  }

  static InstallerTestRig* rig_;
  static FakeVendorServer* server_;

  base::MainLoop loop_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::string package_;
};

InstallerTestRig* PackageDownloaderTest::rig_ = nullptr;
FakeVendorServer* PackageDownloaderTest::server_ = nullptr;

// The server accepts the update request only when its body is Base64 of the lower-case hex
// SHA-256 of the JSON text, a colon and that text; the JSON is then checked member by member.
TEST_F(PackageDownloaderTest, UpdateRequestIsFramedHashedAndCarriesTrackingData) {
  struct Case {
    const char* name;
    std::optional<std::string> tracking;  // tracking JSON, none for no data
    std::string stream;
    std::vector<std::string> members;  // the body's members, in key order
    std::string productName;
  };
  const Case cases[] = {
      {"campaign data and a product member of its own",
       R"({"edition":"pro","product":{"name":"theirs"},"utm":{"campaign":"spring","medium":"mail","source":"news"},"zz":[1,2]})",
       "Stable", {"edition", "product", "system", "utm", "zz"}, "Kelvo"},
      {"no tracking data", std::nullopt, "Stable", {"product", "system"}, "Kelvo"},
      {"another stream", R"({"edition":"e"})", "Beta", {"edition", "product", "system"},
       "Kelvo Beta"},
  };
  // Each case clears recorded requests and replaces the update route, so the verdicts and posts
  // checked belong to that case alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearRequests();
    auto verdicts = std::make_shared<std::vector<std::string>>();
    std::string reply = Json(base::Value(PackageReply(kPackageUrl, package_)));
    // Refuses any body that is not Base64 of a hash, a colon and JSON whose lower-case hex SHA-256
    // is that hash. A refusal leaves verdicts empty, which the ASSERT below reports.
    server_->Route("POST", kUpdatePath, [reply, verdicts](const RecordedRequest& request) {
      std::string decoded;
      if (!base::Base64Decode(request.body, &decoded)) return FakeReply::Error(400, "base64");
      size_t colon = decoded.find(':');
      // The hex of a SHA-256 is 64 characters, so the colon must sit at index 64 and the JSON
      // begins at index 65.
      if (colon != 64) return FakeReply::Error(400, "no hash");
      std::string json = decoded.substr(65);
      if (decoded.substr(0, 64) != Sha256HexString(json)) return FakeReply::Error(400, "hash");
      verdicts->push_back(json);
      return FakeReply::Json(reply);
    });

    std::shared_ptr<PackageDownloader> downloader =
        Start(c.tracking ? std::optional<std::string>(Blob(*c.tracking)) : std::nullopt,
              std::nullopt, c.stream);
    RunUntilSettled();
    EXPECT_EQ(delegate_->TakeEvents(),
              (std::vector<std::string>{"init", "fetch", "start", "advance", "finish"}));
    ASSERT_EQ(verdicts->size(), 1u) << "the server refused the framing";

    std::optional<base::Value> sent = base::JSONReader::Read(verdicts->front());
    ASSERT_TRUE(sent && sent->is_dict());
    const base::DictValue& body = sent->GetDict();
    std::vector<std::string> members;
    for (const auto& [key, value] : body) members.push_back(key);
    // Members are compared in the order the dictionary iterates them. The tracking data's own
    // members appear next to product and system, which the downloader adds.
    EXPECT_EQ(members, c.members);
    // The product member is the downloader's own, with only a name that depends on the stream. A
    // product member in the tracking data is not merged into it.
    EXPECT_EQ(*body.FindStringByDottedPath("product.name"), c.productName);
    EXPECT_EQ(body.FindDictByDottedPath("product")->size(), 1u);
    const base::DictValue* platform = body.FindDictByDottedPath("system.platform");
    ASSERT_TRUE(platform);
    for (const char* key :
         {"arch", "opsys", "opsys-arch", "opsys-version", "package", "physical-memory-mb"}) {
      EXPECT_TRUE(platform->FindString(key)) << key;
    }
    EXPECT_EQ(*platform->FindString("package"), "TAR.XZ");
    // Every other tracking member must arrive unchanged, including members the downloader has no
    // use for, such as zz.
    if (c.tracking) {
      std::optional<base::Value> tracking = base::JSONReader::Read(*c.tracking);
      for (const auto& [key, value] : tracking->GetDict()) {
        if (key != "product") {
          EXPECT_EQ(*body.Find(key), value) << key;
        }
      }
    }
    // The delegate saw the same tree that was sent.
    EXPECT_EQ(delegate_->requestBody, body);

    std::vector<RecordedRequest> posts = server_->RequestsTo(kUpdatePath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    // The update POST goes without a Content-Type header, and its User-Agent is the installer's.
    EXPECT_EQ(posts[0].Header("Content-Type"), "");
    EXPECT_EQ(posts[0].Header("User-Agent"), InstallerUserAgent());
  }
}

// One reply with a package, an extension and partner content, the owner's extension and a
// configuration that adds one more: every item in order, the tracking query on extensions only,
// and every saved file byte for byte what was served.
TEST_F(PackageDownloaderTest, DownloadsEveryItemInOrderAndSavesWhatWasServed) {
  const std::string extension = Bytes(3000, 2);
  const std::string partner = Bytes(700, 3);
  const std::string ownerExtension = Bytes(1200, 4);
  const std::string configExtension = Bytes(900, 5);
  // The item URL already has a query containing an escape, to show that the tracking part is
  // appended without decoding and rebuilding it.
  const std::string extensionUrl = VendorUrl(KELVO_ADDONS_HOST, "/ext/one.crx?a=1&b=%2F");
  const std::string partnerUrl = VendorUrl(KELVO_UPDATE_HOST, "/partner/content.json");
  const std::string ownerUrl = VendorUrl(KELVO_ADDONS_HOST, "/extensions/download/fixed/");
  const std::string configUrl = VendorUrl(KELVO_ADDONS_HOST, "/ext/config.crx");
  server_->Route("GET", "/ext/one.crx", Body(extension));
  server_->Route("GET", "/partner/content.json", Body(partner));
  server_->Route("GET", "/extensions/download/fixed/", Body(ownerExtension));
  server_->Route("GET", "/ext/config.crx", Body(configExtension));

  base::DictValue reply = PackageReply(kPackageUrl, package_);
  // A wrong announced size: packageSize and downloadedSize later equal the 5000 bytes received,
  // not this number.
  reply.Set("installer_size", 10);  // the received size wins
  base::ListValue components;
  components.Append(Component(extensionUrl, "one.crx", "extension", extension));
  components.Append(Component(partnerUrl, "partner.json", "partner_content", partner));
  reply.Set("components", std::move(components));
  RouteReply(reply);
  // This extension comes from the delegate through additionalDownloadComponents, not from the
  // reply.
  delegate_->extraExtensions = {{ownerUrl, "fixed.crx"}};

  base::ListValue config;
  base::DictValue other;
  // Of the three configuration entries, the theme is skipped, the repeat of the owner's URL is
  // skipped, and the unnamed extension gets a random_ hash name.
  other.Set("type", "theme");
  other.Set("url", VendorUrl(KELVO_ADDONS_HOST, "/theme"));
  config.Append(std::move(other));
  base::DictValue duplicate;  // the owner's extension again
  duplicate.Set("type", "extension");
  duplicate.Set("url", ownerUrl);
  config.Append(std::move(duplicate));
  base::DictValue unnamed;
  unnamed.Set("type", "extension");
  unnamed.Set("url", configUrl);
  config.Append(std::move(unnamed));
  server_->Route("GET", kConfigPath, FakeReply::Json(Json(base::Value(std::move(config)))));

  std::shared_ptr<PackageDownloader> downloader = Start(
      Blob(R"({"utm":{"campaign":"c","medium":"m","source":"s"},"edition":"e"})"), kConfigUrl);
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"init", "fetch"}))
      << "the first callbacks come from start() itself";
  bool held = false;
  // While items download, a no-idle-sleep assertion is held. It must be gone once the run
  // finishes, which the loop below checks.
  for (const auto& assertion : foundation::HeldPowerAssertions()) {
    held |= assertion.name == "Downloading data" &&
            assertion.type == foundation::kIOPMAssertionTypeNoIdleSleep;
  }
  EXPECT_TRUE(held);
  RunUntilSettled();

  // Five transfers each report start and advance, one after another, and the run finishes once.
  EXPECT_EQ(delegate_->TakeEvents(),
            (std::vector<std::string>{"init", "fetch", "start", "advance", "start", "advance",
                                      "start", "advance", "start", "advance", "start", "advance",
                                      "finish"}));
  EXPECT_EQ(delegate_->additionalAsked, 1);
  EXPECT_TRUE(downloader->isDownloaded());
  EXPECT_EQ(downloader->packageSize(), package_.size());
  EXPECT_EQ(downloader->downloadedSize(), package_.size());
  EXPECT_EQ(downloader->packageURL(), kPackageUrl);
  EXPECT_EQ(downloader->welcomePageURL(), "https://www.kelvo.test/welcome");
  for (const auto& assertion : foundation::HeldPowerAssertions()) {
    EXPECT_NE(assertion.name, "Downloading data");
  }

  std::vector<std::string> extensions = downloader->downloadedExtensions();
  ASSERT_EQ(extensions.size(), 3u);
  EXPECT_EQ(extensions[0], "one.crx");
  EXPECT_EQ(extensions[1], "fixed.crx");
  // Three checks together: the name starts with "random_", ends with ".crx", and from offset 7
  // (just after the prefix) up to the suffix holds only digits.
  EXPECT_EQ(extensions[2].rfind("random_", 0), 0u);
  EXPECT_EQ(extensions[2].substr(extensions[2].size() - 4), ".crx");
  EXPECT_EQ(extensions[2].find_first_not_of("0123456789", 7), extensions[2].size() - 4);

  std::map<std::string, std::string> files = SavedFiles(*downloader);
  EXPECT_EQ(files.size(), 5u);
  EXPECT_TRUE(files[kPackageFile] == package_);
  EXPECT_TRUE(files["one.crx"] == extension);
  // Partner content is saved under a fixed name, not the "partner.json" the reply gave.
  EXPECT_TRUE(files["custom_partner_content.json"] == partner);
  EXPECT_TRUE(files["fixed.crx"] == ownerExtension);
  EXPECT_TRUE(files[extensions[2]] == configExtension);

  // Only extensions carry the tracking query, appended to the query they had.
  EXPECT_EQ(server_->RequestsTo(kPackagePath).at(0).query, "");
  EXPECT_EQ(server_->RequestsTo("/partner/content.json").at(0).query, "");
  RecordedRequest first = server_->RequestsTo("/ext/one.crx").at(0);
  // The escape stays an escape (in canonical lower case), never decoded and rebuilt.
  EXPECT_EQ(first.query.rfind("a=1&b=%2f&ref=", 0), 0u) << first.query;
  const std::string trackingJson =
      R"({"client":{"utm_campaign":"c","utm_medium":"m","utm_source":"s"},)"
      R"("net_installer":{"channel":"Stable","platform":"mac","product":"zq",)"
      R"("version":"131.0.5877.111"}})";
  EXPECT_EQ(TrackingJson(first), trackingJson);
  EXPECT_EQ(TrackingJson(server_->RequestsTo("/extensions/download/fixed/").at(0)), trackingJson);
  EXPECT_EQ(TrackingJson(server_->RequestsTo("/ext/config.crx").at(0)), trackingJson);
  // The skipped theme entry produced no request at all.
  EXPECT_TRUE(server_->RequestsTo("/theme").empty());
}

// Campaign values reach the configuration service and the extension store as they were, "&",
// "=" and "+" included; a missing campaign value reads "(null)" in the configuration query and
// "" in the tracking JSON; the channel switch changes both.
TEST_F(PackageDownloaderTest, CampaignValuesArriveIntactInBothQueries) {
  struct Case {
    const char* name;
    std::optional<std::string> tracking;
    std::vector<std::string> switches;
    std::vector<std::pair<std::string, std::string>> configQuery;
    std::string trackingJson;
  };
  // The first case puts "&", "=", "+", a blank and a slash in values and leaves utm_source out.
  // The second has no tracking data and switches the channel.
  const Case cases[] = {
      {"values with query characters, one missing",
       R"({"edition":"x/y","utm":{"campaign":"a&b=c+d","medium":"m e"}})",
       {},
       {{"utm_campaign", "a&b=c+d"}, {"utm_medium", "m e"}, {"utm_source", "(null)"},
        {"product", "zq"}, {"channel", "Stable"}, {"client", "netinstaller"},
        {"edition", "x/y"}},
       R"({"client":{"utm_campaign":"a&b=c+d","utm_medium":"m e","utm_source":""},)"
       R"("net_installer":{"channel":"Stable","platform":"mac","product":"zq",)"
       R"("version":"131.0.5877.111"}})"},
      {"no tracking data and another channel", std::nullopt,
       {"--override-additional-config-channel=beta"},
       {{"utm_campaign", "(null)"}, {"utm_medium", "(null)"}, {"utm_source", "(null)"},
        {"product", "zq"}, {"channel", "beta"}, {"client", "netinstaller"},
        {"edition", "(null)"}},
       R"({"client":{"utm_campaign":"","utm_medium":"","utm_source":""},)"
       R"("net_installer":{"channel":"beta","platform":"mac","product":"zq",)"
       R"("version":"131.0.5877.111"}})"},
  };
  RouteReply(PackageReply(kPackageUrl, package_));
  // The configuration names one extension, so each case produces exactly one extension request
  // that carries the tracking query.
  server_->Route("GET", kConfigPath,
                 ConfigReplyJson(R"([{"type":"extension","url":"https://)" KELVO_ADDONS_HOST
                                 R"(/ext/q.crx"}])"));
  server_->Route("GET", "/ext/q.crx", Body("q"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"installer"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    // The switches are set before Start, since the downloader reads them while it runs.
    base::CommandLine::ResetForTesting(argv);
    server_->ClearRequests();
    std::shared_ptr<PackageDownloader> downloader =
        Start(c.tracking ? std::optional<std::string>(Blob(*c.tracking)) : std::nullopt,
              kConfigUrl);
    RunUntilSettled();
    ASSERT_EQ(delegate_->TakeEvents().back(), "finish");

    RecordedRequest config = server_->RequestsTo(kConfigPath).at(0);
    // The configuration query must decode to these members in this order, with "(null)" for each
    // absent value.
    EXPECT_EQ(QueryPairs(config.query), c.configQuery);
    // A "+" sent bare would read as a blank at many servers.
    EXPECT_EQ(config.query.find('+'), std::string::npos) << config.query;
    RecordedRequest extension = server_->RequestsTo("/ext/q.crx").at(0);
    EXPECT_EQ(TrackingJson(extension), c.trackingJson);
    // Neither "+" nor "/" from the Base64 may appear raw in the extension's query, so the ref
    // value is fully escaped.
    EXPECT_EQ(extension.query.find_first_of("+/"), std::string::npos) << extension.query;
  }
}

// The configuration URL switch is obeyed only for https on the vendor's domain or below it.
TEST_F(PackageDownloaderTest, ConfigurationOverrideOnlyOnTheVendorDomainOverHttps) {
  struct Case {
    std::string value;
    bool accepted;
  };
  // Accepted: a vendor host with its own query, and an upper-case vendor host. Refused: plain
  // http, the vendor domain followed by another domain, a host that only ends with the domain's
  // letters, and text that is no URL.
  const Case cases[] = {
      {VendorUrl(KELVO_UPDATE_HOST, "/alt/config?old=1"), true},
      {"https://CONFIG.Kelvo.TEST/alt/config", true},
      {std::string("http://") + KELVO_CONFIG_HOST + "/alt/config", false},
      {std::string("https://") + KELVO_VENDOR_DOMAIN + ".evil.example/alt/config", false},
      {std::string("https://evil") + KELVO_VENDOR_DOMAIN + "/alt/config", false},
      {"not a url", false},
  };
  RouteReply(PackageReply(kPackageUrl, package_));
  server_->Route("GET", kConfigPath, ConfigReplyJson("[]"));
  server_->Route("GET", "/alt/config", ConfigReplyJson("[]"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    base::CommandLine::ResetForTesting(
        {"installer", "--override-additional-config-url=" + c.value});
    server_->ClearRequests();
    std::shared_ptr<PackageDownloader> downloader = Start(std::nullopt, kConfigUrl);
    RunUntilSettled();
    EXPECT_EQ(delegate_->TakeEvents().back(), "finish");
    std::vector<RecordedRequest> alternative = server_->RequestsTo("/alt/config");
    // An accepted override takes the place of the pre-install URL, so exactly one of the two paths
    // is requested.
    EXPECT_EQ(alternative.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(server_->RequestsTo(kConfigPath).size(), c.accepted ? 0u : 1u);
    // The campaign query replaces the one the override had.
    if (c.accepted) {
      EXPECT_EQ(alternative[0].query.rfind("utm_campaign=", 0), 0u);
    }
  }
}

// Configuration replies that name nothing usable lead straight to the package.
TEST_F(PackageDownloaderTest, ConfigurationRepliesThatAddNothing) {
  RouteReply(PackageReply(kPackageUrl, package_));
  // All four replies add nothing. The empty body goes straight to the package; "[]" is an empty
  // list; "{}" and "5" parse as JSON that is not a list.
  for (const char* reply : {"", "[]", "{}", "5"}) {
    SCOPED_TRACE(reply);
    server_->Route("GET", kConfigPath, Body(reply));
    std::shared_ptr<PackageDownloader> downloader = Start(std::nullopt, kConfigUrl);
    RunUntilSettled();
    EXPECT_EQ(delegate_->TakeEvents(),
              (std::vector<std::string>{"init", "fetch", "start", "advance", "finish"}));
    EXPECT_TRUE(downloader->downloadedExtensions().empty());
    EXPECT_TRUE(downloader->isDownloaded());
  }
}

// A reply that announces nearly 2 GB for a small package costs nothing up front: room is made
// only for bytes that arrived.
TEST_F(PackageDownloaderTest, AnnouncedSizeIsNotReserved) {
  base::DictValue reply = PackageReply(kPackageUrl, package_);
  // Just under 2^31, so it still fits the int the reply is built with.
  reply.Set("installer_size", 2'000'000'000);
  RouteReply(reply);
  // VmSize is address space in kB. The largest value is sampled at each progress report during the
  // download.
  const uint64_t before = ProcessStatusKb("VmSize");
  uint64_t largest = before;
  delegate_->onAdvance = [&] { largest = std::max(largest, ProcessStatusKb("VmSize")); };
  std::shared_ptr<PackageDownloader> downloader = Start(std::nullopt, std::nullopt);
  RunUntilSettled();
  EXPECT_EQ(delegate_->TakeEvents().back(), "finish");
  EXPECT_EQ(downloader->packageSize(), package_.size());
  // 512 × 1024 kB is 512 MiB, far below the 2 GB announced, so any reservation made from the
  // announced size would show here.
  EXPECT_LT(largest - before, uint64_t{512} * 1024) << "kB of address space taken";
}

// A package far bigger than what the run may hold in memory goes straight to a file through its
// checksum: the process's peak stays flat, the saved package is every byte served, and the
// downloader's files go with it.
TEST_F(PackageDownloaderTest, LargePackageIsStreamedToDiskThroughItsChecksum) {
  base::ScopedTempDir root;
  ASSERT_TRUE(root.CreateUniqueTempDir());
  // The downloader's temporary root is taken from this variable. The test points it at its own
  // directory and restores the old value at the end.
  const char* oldRoot = getenv("MAC_CHROMIUM_TMPDIR");
  const std::string savedRoot = oldRoot ? oldRoot : "";
  setenv("MAC_CHROMIUM_TMPDIR", root.GetPath().c_str(), 1);

  const std::string unit = Bytes(1 << 16, 40);
  // 256 << 20 bytes in units of 1 << 16 bytes: 268,435,456 / 65,536 = 4096 units.
  const uint64_t units = (uint64_t{256} << 20) / unit.size();
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(digest, EVP_sha256(), nullptr), 1);
  // The expected checksum is computed unit by unit, so the test itself never holds the whole 256
  // MiB body.
  for (uint64_t i = 0; i < units; ++i) EVP_DigestUpdate(digest, unit.data(), unit.size());
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int sumLength = 0;
  EVP_DigestFinal_ex(digest, sum, &sumLength);
  EVP_MD_CTX_free(digest);
  std::string checksum;
  for (unsigned int i = 0; i < sumLength; ++i) checksum += absl::StrFormat("%02x", sum[i]);

  base::DictValue reply = PackageReply(kPackageUrl, "");
  reply.Set("installer_checksum", checksum);
  reply.Set("installer_size", static_cast<int>(units * unit.size()));
  RouteReply(reply);
  server_->Route("GET", kPackagePath, Generated("", unit, units, ""));

  const uint64_t residentBefore = ResetPeakResidentKb();
  std::shared_ptr<PackageDownloader> downloader = Start(std::nullopt, std::nullopt);
  RunUntilSettled();
  // Peak resident growth below 32 MiB for a 256 MiB body shows the body went to disk rather than
  // into memory.
  EXPECT_LT(PeakResidentGrowthKb(residentBefore), uint64_t{32} * 1024);
  EXPECT_EQ(delegate_->TakeEvents().back(), "finish");
  EXPECT_TRUE(downloader->isDownloaded());
  EXPECT_EQ(downloader->downloadedSize(), units * unit.size());

  base::ScopedTempDir saved;
  ASSERT_TRUE(saved.CreateUniqueTempDir());
  const std::filesystem::path package = downloader->saveDataToDirectory(saved.GetPath());
  EXPECT_EQ(std::filesystem::file_size(package), units * unit.size());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root.GetPath())) {
    left.push_back(entry.path().filename().string());
  }
  // While the downloader lives, the root holds its folder and the save directory, and nothing
  // else.
  EXPECT_EQ(left.size(), 2u) << "the downloader's folder and the one saved into";
  downloader.reset();
  ASSERT_TRUE(saved.Delete());
  // Once the downloader is destroyed and the save directory deleted, the root is empty: the
  // downloader's files go with it.
  EXPECT_TRUE(std::filesystem::is_empty(root.GetPath()));
  if (oldRoot) {
    setenv("MAC_CHROMIUM_TMPDIR", savedRoot.c_str(), 1);
  } else {
    unsetenv("MAC_CHROMIUM_TMPDIR");
  }
}

// Outside the failure states a retry starts nothing.
TEST_F(PackageDownloaderTest, RetryOutsideAFailureDoesNothing) {
  RouteReply(PackageReply(kPackageUrl, package_));
  std::shared_ptr<PackageDownloader> downloader = Start(std::nullopt, std::nullopt);
  // Right after start the downloader is still requesting. A retry then, and another once it is
  // idle after finishing, both start nothing, as the single requests per path show.
  EXPECT_EQ(downloader->currentState(), PackageDownloader::kRequesting);
  downloader->retryDownload();
  RunUntilSettled();
  downloader->retryDownload();
  EXPECT_EQ(downloader->currentState(), PackageDownloader::kIdle);
  // Runs any task a retry might have posted before checking that no new events or requests
  // appeared.
  loop_.RunReadyTasks();
  EXPECT_EQ(delegate_->TakeEvents(),
            (std::vector<std::string>{"init", "fetch", "start", "advance", "finish"}));
  EXPECT_EQ(server_->RequestsTo(kUpdatePath).size(), 1u);
  EXPECT_EQ(server_->RequestsTo(kPackagePath).size(), 1u);
}

TEST(PackageDownloaderReplyTest, MainPackageNeedsEveryKeyWithItsType) {
  struct Case {
    const char* name;
    const char* json;
    bool accepted;
  };
  // Accepted: every key with its type, even a negative size. Refused: a size given as text, a size
  // beyond 32 bits, a missing url_welcome, a control character in the file name, and a list at the
  // root.
  const Case cases[] = {
      {"complete",
       R"({"installer":"https://h/p","installer_filename":"k.tar.xz","installer_checksum":"ab",)"
       R"("installer_size":-2,"url_welcome":"https://h/w"})",
       true},
      {"size as text",
       R"({"installer":"u","installer_filename":"k","installer_checksum":"c",)"
       R"("installer_size":"5","url_welcome":"w"})",
       false},
      {"size beyond 32 bits",
       R"({"installer":"u","installer_filename":"k","installer_checksum":"c",)"
       R"("installer_size":3000000000,"url_welcome":"w"})",
       false},
      {"no welcome page",
       R"({"installer":"u","installer_filename":"k","installer_checksum":"c","installer_size":1})",
       false},
      {"file name with a control character",
       R"({"installer":"u","installer_filename":"k\u0001","installer_checksum":"c",)"
       R"("installer_size":1,"url_welcome":"w"})",
       false},
      {"a list", R"([{"installer":"u"}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<base::Value> root = base::JSONReader::Read(c.json);
    ASSERT_TRUE(root);
    std::shared_ptr<DownloadInfo> record = PackageDownloader::newDownloadInfoFromJSON(*root);
    ASSERT_EQ(record != nullptr, c.accepted);
    if (!record) continue;
    EXPECT_EQ(record->type(), DownloadInfo::kMainPackage);
    EXPECT_EQ(record->url(), "https://h/p");
    EXPECT_EQ(record->fileName(), "k.tar.xz");
    EXPECT_EQ(record->checksum(), "ab");
    EXPECT_EQ(record->welcomeURL(), "https://h/w");
    // Sign extension: -2 becomes 2^64 - 2, which is what 0 - 2 yields in uint64_t.
    EXPECT_EQ(record->size(), uint64_t{0} - 2) << "sizes are sign-extended";
  }
}

TEST(PackageDownloaderReplyTest, ComponentRules) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<int32_t> type;  // none: dropped
    std::optional<std::string> checksum = std::nullopt;
    uint64_t size = 0;
  };
  // Extensions are kept with or without checksum and size; a size that is not an integer is
  // dropped and the entry kept with size 0. Partner content without a size is dropped, as are
  // unknown types, entries without a location, and values that are not objects.
  const Case cases[] = {
      {"extension with checksum and size",
       R"({"location":"u","filename":"e.crx","type":"extension","checksum":"c","size":7})",
       DownloadInfo::kExtension, "c", 7},
      {"bare extension", R"({"location":"u","filename":"e.crx","type":"extension"})",
       DownloadInfo::kExtension},
      {"extension size that is not an integer",
       R"({"location":"u","filename":"e.crx","type":"extension","size":1.5})",
       DownloadInfo::kExtension},
      {"partner content with checksum and size",
       R"({"location":"u","filename":"p.json","type":"partner_content","checksum":"c","size":3})",
       DownloadInfo::kPartnerContent, "c", 3},
      {"partner content without size",
       R"({"location":"u","filename":"p.json","type":"partner_content","checksum":"c"})",
       std::nullopt},
      {"unknown type", R"({"location":"u","filename":"e.crx","type":"theme"})", std::nullopt},
      {"no location", R"({"filename":"e.crx","type":"extension"})", std::nullopt},
      {"not an object", R"("e.crx")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<base::Value> entry = base::JSONReader::Read(c.json);
    ASSERT_TRUE(entry);
    std::shared_ptr<DownloadInfo> record = PackageDownloader::newComponentInfoFromJSON(*entry);
    ASSERT_EQ(record != nullptr, c.type.has_value());
    if (!record) continue;
    EXPECT_EQ(record->type(), *c.type);
    EXPECT_EQ(record->checksum(), c.checksum);
    EXPECT_EQ(record->size(), c.size);
    EXPECT_FALSE(record->welcomeURL());
  }

  // A name a server chooses must stay a plain name in the download directory, and not one the
  // installer writes there itself.
  for (std::string name : {std::string(""), std::string("."), std::string(".."),
                           std::string("a/b.crx"), std::string("..crx"), std::string("x\ty.crx"),
                           std::string("x\x7fy.crx"), std::string("x\0y.crx", 7),
                           std::string("kelvo_package.tar.xz"),
                           std::string("custom_partner_content.json"),
                           std::string(".Kelvo.a1b2c3")}) {
    // Each of these names is refused: empty, "." and "..", a slash, a leading dot, a tab, DEL, an
    // embedded NUL (kept by building the string with length 7), and names the installer writes
    // itself.
    SCOPED_TRACE(testing::PrintToString(name));
    base::DictValue entry;
    entry.Set("location", "u");
    entry.Set("filename", name);
    entry.Set("type", "extension");
    EXPECT_FALSE(PackageDownloader::newComponentInfoFromJSON(base::Value(std::move(entry))));
  }
  // The list keeps the reply's order and drops what breaks a rule.
  std::optional<base::Value> list = base::JSONReader::Read(
      R"([{"location":"1","filename":"a","type":"extension"},7,)"
      R"({"location":"2","filename":"b","type":"extension"}])");
  // The 7 between the two entries is not an object and is dropped, while the rest keep their
  // order. A null list gives an empty result.
  DownloadInfoList records = PackageDownloader::newComponentsInfoFromJSON(&list->GetList());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->url(), "1");
  EXPECT_EQ(records[1]->url(), "2");
  EXPECT_TRUE(PackageDownloader::newComponentsInfoFromJSON(nullptr).empty());
}

// One row of the fault table: what the server does, what the downloader must show when it
// settles, and again after one retryDownload.
struct Outcome {
  PackageDownloader::State state;
  std::vector<std::string> events;
  std::optional<std::string> reason;  // the failure's "failure_reason"; none for no failure
  // The bytes of the current item held when it settled (the last progress report).
  std::optional<uint64_t> bytes;
};

// What a row's script may change before the downloader starts: the update reply (served unless
// updateRouted is set), the pre-install URL, the files a finished run must save, and a
// resident-size baseline.
struct FaultContext {
  FakeVendorServer& server;
  base::DictValue reply;
  std::string package;
  std::optional<std::string> preinstall;
  // The files a finished download must save.
  std::map<std::string, std::string> files;
  // The row scripted the update route itself; otherwise |reply| is served.
  bool updateRouted = false;
  // The resident size when the row began measuring its peak (kB).
  uint64_t residentBeforeKb = 0;
};

// script runs before the update reply is routed. log must appear in the log written during the
// first attempt only. retry, when present, is one retryDownload and its outcome. check runs last,
// after any retry.
struct FaultRow {
  const char* name;
  std::function<void(FaultContext&)> script;
  Outcome first;
  const char* log;  // a line the first failure writes
  std::optional<Outcome> retry;
  std::function<void(FaultContext&, PackageDownloader&)> check;
};

// Names the row in failure messages instead of dumping its bytes.
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

// Failure reasons carried in the error's failure_reason. In the rows, downloading and fetching
// failures come with code 1, parsing failures with 3, and checksum failures with 4.
const char kDownloading[] = "Failed downloading the Kelvo package";
const char kFetching[] = "Failed fetching the download URL";
const char kParsing[] = "Failed parsing json reply";
const char kChecksum[] = "Checksum incorrect for the downloaded package";

const std::string kExtensionUrl = VendorUrl(KELVO_ADDONS_HOST, "/ext/cut.crx?a=1");

// A 4000-byte extension with a checksum. Its first request breaks after 1000 bytes and later
// requests serve the item, so a resume from 1000 can complete it.
void AddCutExtension(FaultContext& c) {
  std::string bytes = Bytes(4000, 9);
  base::ListValue components;
  components.Append(Component(kExtensionUrl, "cut.crx", "extension", bytes));
  c.reply.Set("components", std::move(components));
  FakeReply cut = Body(bytes);
  cut.cut_after = 1000;
  c.server.Route("GET", "/ext/cut.crx", Sequence({cut, Body(bytes)}));
  c.files["cut.crx"] = bytes;
}

// Adds an extension without checksum whose successive requests get |replies|; a finished run
// must have saved |bytes| for it.
void AddExtensionWithoutChecksum(FaultContext& c, const std::string& bytes,
                                 std::vector<FakeReply> replies) {
  base::ListValue components;
  components.Append(Component(VendorUrl(KELVO_ADDONS_HOST, "/ext/plain.crx"), "plain.crx",
                              "extension", std::nullopt));
  c.reply.Set("components", std::move(components));
  c.server.Route("GET", "/ext/plain.crx", Sequence(std::move(replies)));
  c.files["plain.crx"] = bytes;
}

// The bytes the process came to hold at its peak beyond what it held when the row began.
void ExpectPeakGrowthBelowMb(const FaultContext& c, uint64_t mb) {
  EXPECT_LT(PeakResidentGrowthKb(c.residentBeforeKb), mb * 1024)
      << c.residentBeforeKb << " kB before";
}

// An update reply of about 100 MB: a valid object whose one list never seems to end.
const uint64_t kHugeReplyUnits = 100'000'000 / 64;
const char kComponentUnit[] =
    R"({"location":"https://a.kelvo.test/a","filename":"a","type":"x"},)";

const FaultRow kFaultRows[] = {
    {"ExtensionCutAfter1000BytesResumesWithARangeOnThePlainUrl", AddCutExtension,
     {PackageDownloader::kDownloadFailed,
      {"init", "fetch", "start", "advance", "start", "advance", "fail:1"}, kDownloading, 1000},
     "downloader: did fail - connection fail",
     Outcome{PackageDownloader::kIdle, {"resume:1000", "advance", "finish"}, std::nullopt, 4000},
     [](FaultContext& c, PackageDownloader&) {
       // The first request carries the tracking query and no Range. The resume uses the plain item
       // URL with its own query and asks for bytes from 1000.
       std::vector<RecordedRequest> requests = c.server.RequestsTo("/ext/cut.crx");
       ASSERT_EQ(requests.size(), 2u);
       EXPECT_EQ(requests[0].query.rfind("a=1&ref=", 0), 0u);
       EXPECT_FALSE(requests[0].HasHeader("Range"));
       EXPECT_EQ(requests[1].query, "a=1");
       EXPECT_EQ(requests[1].Header("Range"), "bytes=1000-");
     }},
    {"ServerIgnoringTheRangeStartsTheItemOver",
     [](FaultContext& c) {
       FakeReply cut = Body(c.package);
       cut.cut_after = 1000;
       // With ranges ignored, the resume is answered with a 200 and the whole item. The item sink
       // then empties the held 1000 bytes and starts over, so 5000 bytes are held, not 6000.
       cut.honour_range = false;
       FakeReply whole = Body(c.package);
       whole.honour_range = false;
       c.server.Route("GET", kPackagePath, Sequence({cut, whole}));
     },
     {PackageDownloader::kDownloadFailed, {"init", "fetch", "start", "advance", "fail:1"},
      kDownloading, 1000},
     "downloader: did fail - connection fail",
     Outcome{PackageDownloader::kIdle, {"resume:1000", "advance", "finish"}, std::nullopt, 5000},
     [](FaultContext& c, PackageDownloader& d) {
       EXPECT_EQ(c.server.RequestsTo(kPackagePath).at(1).Header("Range"), "bytes=1000-");
       EXPECT_EQ(d.downloadedSize(), 5000u);
     }},
    {"ChecksumMismatchRestartsTheItemFromItsStart",
     [](FaultContext& c) {
       FakeReply corrupt = Body(c.package);
       // A corrupt body fails the checksum. The retry asks for the whole item again without a
       // Range, because the held bytes are discarded.
       corrupt.corrupt = true;
       c.server.Route("GET", kPackagePath, Sequence({corrupt, Body(c.package)}));
     },
     {PackageDownloader::kChecksumFailed, {"init", "fetch", "start", "advance", "fail:4"},
      kChecksum, 5000},
     "downloader: got package - invalid checksum",
     Outcome{PackageDownloader::kIdle, {"start", "advance", "finish"}, std::nullopt, 5000},
     [](FaultContext& c, PackageDownloader&) {
       EXPECT_FALSE(c.server.RequestsTo(kPackagePath).at(1).HasHeader("Range"));
     }},
    {"UpperCaseChecksumNeverMatches",
     [](FaultContext& c) {
       std::string upper = *c.reply.FindString("installer_checksum");
       // An upper-case checksum never equals the lower-case hex the downloader computes, so the
       // retry fails in the same way.
       for (char& ch : upper) ch = static_cast<char>(toupper(ch));
       c.reply.Set("installer_checksum", upper);
     },
     {PackageDownloader::kChecksumFailed, {"init", "fetch", "start", "advance", "fail:4"},
      kChecksum, 5000},
     "downloader: got package - invalid checksum",
     Outcome{PackageDownloader::kChecksumFailed, {"start", "advance", "fail:4"}, kChecksum, 5000},
     nullptr},
    {"UpdateRequestRedirectIsRefused",
     [](FaultContext& c) {
       // updateRouted keeps the test body from routing the plain reply over this sequence.
       c.updateRouted = true;
       c.server.Route("POST", "/moved", FakeReply::Json(Json(base::Value(c.reply.Clone()))));
       // The first answer is a 307 to /moved, which the downloader refuses without following, so
       // /moved is never asked. The retry repeats the update request and gets the JSON.
       c.server.Route("POST", kUpdatePath,
                      Sequence({FakeReply::Redirect(307, VendorUrl(KELVO_UPDATE_HOST, "/moved")),
                                FakeReply::Json(Json(base::Value(c.reply.Clone())))}));
     },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: redirect did fail",
     Outcome{PackageDownloader::kIdle, {"init", "fetch", "start", "advance", "finish"},
             std::nullopt, 5000},
     [](FaultContext& c, PackageDownloader&) {
       EXPECT_TRUE(c.server.RequestsTo("/moved").empty());
     }},
    // A redirect of the update request whose body never ends is refused at its header; its body
    // then comes as the reply's would, and is cut at the reply's cap.
    {"UpdateRedirectWithEndlessBodyIsRefusedAndCutAtItsCap",
     [](FaultContext& c) {
       c.updateRouted = true;
       FakeReply endless = FakeReply::Redirect(302, VendorUrl(KELVO_UPDATE_HOST, "/moved"));
       endless.generated =
           FakeReply::Generated{"", kComponentUnit, FakeReply::Generated::kEndless, ""};
       c.server.Route("POST", kUpdatePath, endless);
       // The baseline is taken after the routes are set and before Start, so only the downloader's
       // growth is measured.
       c.residentBeforeKb = ResetPeakResidentKb();
     },
     {PackageDownloader::kRequestFailed, {"init", "fetch", "fail:1"}, kFetching, std::nullopt},
     "downloader: redirect did fail", std::nullopt,
     [](FaultContext& c, PackageDownloader&) {
       ExpectPeakGrowthBelowMb(c, 64);
       EXPECT_TRUE(c.server.RequestsTo("/moved").empty());
     }},
    {"PackageRedirectIsFollowedAndReported",
     [](FaultContext& c) {
       // A relative redirect of the package is followed, and the delegate is told the absolute URL
       // it resolves to.
       c.server.Route("GET", kPackagePath, FakeReply::Redirect(302, "/dl/moved.tar.xz"));
       c.server.Route("GET", "/dl/moved.tar.xz", Body(c.package));
     },
     {PackageDownloader::kIdle,
      {"init", "fetch", "start", "redirect:" + VendorUrl(KELVO_UPDATE_HOST, "/dl/moved.tar.xz"),
       "advance", "finish"},
      std::nullopt, 5000},
     "downloader: redirected url: ", std::nullopt, nullptr},
    {"ReplyNotJsonRepeatsTheRequest",
     [](FaultContext& c) {
       c.updateRouted = true;
       // Garbage first, then valid JSON. A reply that is not JSON fails as a bad reply, and the
       // retry repeats the update request.
       c.server.Route("POST", kUpdatePath,
                      Sequence({FakeReply::Garbage(),
                                FakeReply::Json(Json(base::Value(c.reply.Clone())))}));
     },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse response - invalid response (no data)",
     Outcome{PackageDownloader::kIdle, {"init", "fetch", "start", "advance", "finish"},
             std::nullopt, 5000},
     nullptr},
    {"ReplyWithoutUsableMainPackage",
     [](FaultContext& c) { c.reply.Set("installer_size", "5000"); },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse response - invalid response (corrupted data)",
     Outcome{PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     nullptr},
    {"MainPackageFileNameWithASlashIsMalformed",
     [](FaultContext& c) { c.reply.Set("installer_filename", "../kelvo.tar.xz"); },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse response - invalid response (corrupted data)", std::nullopt, nullptr},
    {"ComponentFileNameWithDotsIsDropped",
     [](FaultContext& c) {
       // Both components have names the parser refuses, so they are dropped. The reply still
       // counts, unlike a bad main package file name, which fails it.
       base::ListValue components;
       components.Append(Component(VendorUrl(KELVO_ADDONS_HOST, "/ext/evil.crx"), "..",
                                   "extension", std::nullopt));
       components.Append(Component(VendorUrl(KELVO_ADDONS_HOST, "/ext/evil.crx"), "a/b.crx",
                                   "extension", std::nullopt));
       c.reply.Set("components", std::move(components));
     },
     {PackageDownloader::kIdle, {"init", "fetch", "start", "advance", "finish"}, std::nullopt,
      5000},
     "downloader: got package: ", std::nullopt,
     [](FaultContext& c, PackageDownloader& d) {
       EXPECT_TRUE(c.server.RequestsTo("/ext/evil.crx").empty());
       EXPECT_TRUE(d.downloadedExtensions().empty());
     }},
    {"UpdateRequestConnectionLostRepeatsTheRequest",
     [](FaultContext& c) {
       FakeReply cut = FakeReply::Json(Json(base::Value(c.reply.Clone())));
       // cut_after 0 breaks the connection before any body byte is sent.
       cut.cut_after = 0;
       c.updateRouted = true;
       c.server.Route("POST", kUpdatePath,
                      Sequence({cut, FakeReply::Json(Json(base::Value(c.reply.Clone())))}));
     },
     {PackageDownloader::kRequestFailed, {"init", "fetch", "fail:1"}, kFetching, std::nullopt},
     "downloader: did fail - connection fail",
     Outcome{PackageDownloader::kIdle, {"init", "fetch", "start", "advance", "finish"},
             std::nullopt, 5000},
     nullptr},
    {"ConfigurationNotJsonGoesStraightToThePackageOnRetry",
     [](FaultContext& c) {
       // A configuration that is not JSON fails as kChecksumFailed (see
       // parsePreInstallPackageData). Retrying from that state goes to the package without asking
       // for the configuration again.
       c.preinstall = kConfigUrl;
       c.server.Route("GET", kConfigPath, FakeReply::Garbage());
     },
     {PackageDownloader::kChecksumFailed, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse preinstall response - invalid response (no data)",
     Outcome{PackageDownloader::kIdle, {"start", "advance", "finish"}, std::nullopt, 5000},
     [](FaultContext& c, PackageDownloader&) {
       EXPECT_EQ(c.server.RequestsTo(kConfigPath).size(), 1u);
     }},
    {"MalformedConfigurationEntryRepeatsTheRequest",
     [](FaultContext& c) {
       c.preinstall = kConfigUrl;
       // The second entry has no url, which makes the whole configuration malformed. A retry from
       // kBadReply repeats both the update request and the configuration, and fails again.
       c.server.Route("GET", kConfigPath,
                      ConfigReplyJson(R"([{"type":"extension","url":"https://addons.kelvo.test/a"},)"
                                  R"({"type":"extension"}])"));
     },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse preinstall response - incorrect format data",
     Outcome{PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     [](FaultContext& c, PackageDownloader&) {
       EXPECT_EQ(c.server.RequestsTo(kUpdatePath).size(), 2u);
       EXPECT_EQ(c.server.RequestsTo(kConfigPath).size(), 2u);
     }},
    {"ConfigurationFileNameWithDotsIsMalformed",
     [](FaultContext& c) {
       c.preinstall = kConfigUrl;
       c.server.Route("GET", kConfigPath,
                      ConfigReplyJson(R"([{"type":"extension","url":"https://addons.kelvo.test/a",)"
                                  R"("filename":"../../evil.crx"}])"));
     },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse preinstall response - incorrect format data", std::nullopt, nullptr},
    {"ConfigurationConnectionLostRepeatsTheRequest",
     [](FaultContext& c) {
       c.preinstall = kConfigUrl;
       FakeReply cut = ConfigReplyJson("[]");
       cut.cut_after = 0;
       c.server.Route("GET", kConfigPath, Sequence({cut, ConfigReplyJson("[]")}));
     },
     {PackageDownloader::kRequestFailed, {"init", "fetch", "fail:1"}, kFetching, std::nullopt},
     "downloader: did fail - connection fail",
     Outcome{PackageDownloader::kIdle, {"init", "fetch", "start", "advance", "finish"},
             std::nullopt, 5000},
     nullptr},
    {"PlainHttpPackageUrlIsRefusedBeforeItIsSent",
     [](FaultContext& c) {
       // A plain-http package URL fails before any request reaches the server, so no progress is
       // reported.
       c.reply.Set("installer", std::string("http://") + KELVO_UPDATE_HOST + kPackagePath);
     },
     {PackageDownloader::kDownloadFailed, {"init", "fetch", "start", "fail:1"}, kDownloading,
      std::nullopt},
     "downloader: did fail - connection fail", std::nullopt,
     [](FaultContext& c, PackageDownloader&) {
       EXPECT_TRUE(c.server.RequestsTo(kPackagePath).empty());
     }},
    {"ItemPastTheByteCapFailsLikeALostConnection",
     [](FaultContext&) { PackageDownloader::SetMaxHeldBytesForTesting(1000); },
     {PackageDownloader::kDownloadFailed, {"init", "fetch", "start", "fail:1"}, kDownloading,
      std::nullopt},
     "downloader: downloads of the run too large - cancelled", std::nullopt,
     [](FaultContext&, PackageDownloader& d) { EXPECT_LE(d.downloadedSize(), 1000u); }},
    // Items without checksum, each below the cap, until together they would pass it: the one
    // that would is refused at its first byte, and again when resumed.
    {"ItemsWithoutChecksumStopAtTheCapOfTheRun",
     [](FaultContext& c) {
       base::ListValue components;
       for (int i = 0; i < 4; ++i) {
         const std::string name = "big" + std::to_string(i) + ".crx";
         components.Append(Component(VendorUrl(KELVO_ADDONS_HOST, "/ext/" + name), name,
                                     "extension", std::nullopt));
         c.server.Route("GET", "/ext/" + name, Body(Bytes(300'000, 20 + i)));
       }
       c.reply.Set("components", std::move(components));
       // The cap is 5000 + 3 × 300,000 = 905,000 bytes. The package and three items fit, and the
       // fourth is refused at its first byte. The last advance is therefore 300,000, and the
       // resume from 0 is refused again.
       PackageDownloader::SetMaxHeldBytesForTesting(c.package.size() + 3 * 300'000);
     },
     {PackageDownloader::kDownloadFailed,
      {"init", "fetch", "start", "advance", "start", "advance", "start", "advance", "start",
       "advance", "start", "fail:1"},
      kDownloading, 300'000},
     "downloader: downloads of the run too large - cancelled",
     Outcome{PackageDownloader::kDownloadFailed, {"resume:0", "fail:1"}, kDownloading,
             std::nullopt},
     nullptr},
    {"UpdateReplyOf100MBIsCutAtItsCap",
     [](FaultContext& c) {
       c.updateRouted = true;
       // A list opening, the units and a closing "{}]}", so the JSON would be valid if it were
       // read whole. The reply cap cuts it long before that.
       c.server.Route("POST", kUpdatePath,
                      Generated(R"({"components":[)", kComponentUnit, kHugeReplyUnits, "{}]}"));
       c.residentBeforeKb = ResetPeakResidentKb();
     },
     {PackageDownloader::kRequestFailed, {"init", "fetch", "fail:1"}, kFetching, std::nullopt},
     "downloader: reply too long - cancelled", std::nullopt,
     [](FaultContext& c, PackageDownloader&) { ExpectPeakGrowthBelowMb(c, 64); }},
    {"ManyComponentsAreRefused",
     [](FaultContext& c) {
       base::ListValue components;
       // 1000 components are more than the update reply's parser accepts, so the reply fails
       // before any download starts.
       for (int i = 0; i < 1000; ++i) {
         components.Append(Component(VendorUrl(KELVO_ADDONS_HOST, "/ext/n" + std::to_string(i)),
                                     "n" + std::to_string(i), "extension", std::nullopt));
       }
       c.reply.Set("components", std::move(components));
     },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse response - invalid response (too many components)", std::nullopt,
     [](FaultContext& c, PackageDownloader&) {
       EXPECT_TRUE(c.server.RequestsTo(kPackagePath).empty());
     }},
    {"ConfigurationWithManyEntriesIsMalformed",
     [](FaultContext& c) {
       c.preinstall = kConfigUrl;
       // 1000 entries pass the configuration's cap of 100, so the configuration is malformed and
       // none of its entries is requested.
       c.server.Route("GET", kConfigPath,
                      Generated("[", R"({"type":"extension","url":"https://a.kelvo.test/e"},)",
                                1000, "{}]"));
     },
     {PackageDownloader::kBadReply, {"init", "fetch", "fail:3"}, kParsing, std::nullopt},
     "downloader: parse preinstall response - too many entries", std::nullopt,
     [](FaultContext& c, PackageDownloader&) {
       EXPECT_TRUE(c.server.RequestsTo("/e").empty());
     }},
    {"EndlessConfigurationIsCutAtItsCap",
     [](FaultContext& c) {
       c.preinstall = kConfigUrl;
       // An endless list with no closing bracket. The reply cap cuts it, and the fetch fails as a
       // failed request.
       c.server.Route("GET", kConfigPath,
                      Generated("[", R"({"type":"extension","url":"https://a.kelvo.test/e"},)",
                                FakeReply::Generated::kEndless, ""));
       c.residentBeforeKb = ResetPeakResidentKb();
     },
     {PackageDownloader::kRequestFailed, {"init", "fetch", "fail:1"}, kFetching, std::nullopt},
     "downloader: reply too long - cancelled", std::nullopt,
     [](FaultContext& c, PackageDownloader&) { ExpectPeakGrowthBelowMb(c, 64); }},
    // Error pages never become an item's bytes: the attempt fails like a lost connection and the
    // retry resumes from what is held.
    {"ExtensionAnswering404IsNotSaved",
     [](FaultContext& c) {
       const std::string bytes = Bytes(3000, 30);
       // The 404 page never reaches the item's file. At the first settle the last size reported is
       // still the package's 5000; the retry resumes from 0 and saves the 3000 bytes served.
       AddExtensionWithoutChecksum(c, bytes,
                                   {FakeReply::Error(404, "<html>Not Found</html>"), Body(bytes)});
     },
     {PackageDownloader::kDownloadFailed,
      {"init", "fetch", "start", "advance", "start", "fail:1"}, kDownloading, 5000},
     "downloader: reply refused - status 404",
     Outcome{PackageDownloader::kIdle, {"resume:0", "advance", "finish"}, std::nullopt, 3000},
     nullptr},
    {"PackageAnswering500IsNotKept",
     [](FaultContext& c) {
       // The 500 is refused before any byte is kept, so no progress is reported. The retry resumes
       // from 0.
       c.server.Route("GET", kPackagePath,
                      Sequence({FakeReply::Error(500, "Internal Server Error"), Body(c.package)}));
     },
     {PackageDownloader::kDownloadFailed, {"init", "fetch", "start", "fail:1"}, kDownloading,
      std::nullopt},
     "downloader: reply refused - status 500",
     Outcome{PackageDownloader::kIdle, {"resume:0", "advance", "finish"}, std::nullopt, 5000},
     nullptr},
    {"ResumeAnsweredFromTheWrongOffsetIsNotAppended",
     [](FaultContext& c) {
       FakeReply cut = Body(c.package);
       cut.cut_after = 1000;
       FakeReply fromStart = Body(c.package);
       // A 206 whose Content-Range starts at 0 while 1000 bytes are held is refused by the sink.
       // The 1000 bytes stay, and the retry fails again because the server keeps answering the
       // same way.
       fromStart.status = 206;
       fromStart.headers = {{"Content-Range", "bytes 0-4999/5000"}};
       c.server.Route("GET", kPackagePath, Sequence({cut, fromStart}));
     },
     {PackageDownloader::kDownloadFailed, {"init", "fetch", "start", "advance", "fail:1"},
      kDownloading, 1000},
     "downloader: did fail - connection fail",
     Outcome{PackageDownloader::kDownloadFailed, {"resume:1000", "fail:1"}, kDownloading,
             std::nullopt},
     [](FaultContext&, PackageDownloader& d) { EXPECT_EQ(d.downloadedSize(), 1000u); }},
    // Every byte arrived but the connection broke before the end; the resume then asks for
    // nothing the server has.
    {"RangeNotSatisfiableAfterAllBytesKeepsThem",
     [](FaultContext& c) {
       const std::string bytes = Bytes(4000, 31);
       // The body is 4001 bytes and breaks after 4000, so every byte of the item is held. The
       // resume asks for bytes=4000- and fails, yet the 4000 held bytes can still be saved whole.
       FakeReply brokenAtTheEnd = Body(bytes + "!");
       brokenAtTheEnd.cut_after = bytes.size();
       AddExtensionWithoutChecksum(c, bytes, {brokenAtTheEnd, Body(bytes)});
     },
     {PackageDownloader::kDownloadFailed,
      {"init", "fetch", "start", "advance", "start", "advance", "fail:1"}, kDownloading, 4000},
     "downloader: did fail - connection fail",
     Outcome{PackageDownloader::kDownloadFailed, {"resume:4000", "fail:1"}, kDownloading,
             std::nullopt},
     [](FaultContext& c, PackageDownloader& d) {
       EXPECT_EQ(c.server.RequestsTo("/ext/plain.crx").at(1).Header("Range"), "bytes=4000-");
       base::ScopedTempDir dir;
       ASSERT_TRUE(dir.CreateUniqueTempDir());
       std::ignore = d.saveDataToDirectory(dir.GetPath());
       std::string held;
       ASSERT_TRUE(base::ReadFileToString(dir.GetPath() / "plain.crx", &held));
       EXPECT_TRUE(held == c.files["plain.crx"]) << held.size() << " bytes held";
     }},
};

class PackageDownloaderFaultTest : public PackageDownloaderTest,
                                   public ::testing::WithParamInterface<FaultRow> {
 protected:
  // Events are compared whole. For a failure, the error's domain, reason and code are checked, the
  // code against the last event. When bytes is given it must be the last progress size after
  // advancesBefore; otherwise no progress may have been reported since.
  void ExpectOutcome(const Outcome& expected, const PackageDownloader& downloader,
                     std::vector<std::string> events, size_t advancesBefore) {
    EXPECT_EQ(downloader.currentState(), expected.state);
    EXPECT_EQ(events, expected.events);
    if (expected.reason) {
      ASSERT_TRUE(delegate_->lastError);
      EXPECT_EQ(delegate_->lastError->domain(), "NetInstallerDownloaderError");
      EXPECT_EQ(delegate_->lastError->UserInfoValue("failure_reason"), *expected.reason);
      EXPECT_EQ(events.back(), "fail:" + std::to_string(delegate_->lastError->code()));
    } else {
      EXPECT_EQ(events.back(), "finish");
    }
    if (expected.bytes) {
      ASSERT_GT(delegate_->advances.size(), advancesBefore);
      EXPECT_EQ(delegate_->advances.back(), *expected.bytes);
    } else {
      EXPECT_EQ(delegate_->advances.size(), advancesBefore);
    }
  }
};

TEST_P(PackageDownloaderFaultTest, SettlesAndRetriesAsTheStateSays) {
  const FaultRow& row = GetParam();
  // Each row starts from the 5000-byte package reply, no pre-install URL and the package as the
  // one expected file. The configuration serves an empty list unless the row replaces it.
  FaultContext context{*server_, PackageReply(kPackageUrl, package_), package_, std::nullopt,
                       {{kPackageFile, package_}}};
  server_->Route("GET", kConfigPath, ConfigReplyJson("[]"));
  row.script(context);
  // Routed after the script, so the script's changes to the reply are what gets served.
  if (!context.updateRouted) RouteReply(context.reply);
  base::ScopedTempDir logDir;
  ASSERT_TRUE(logDir.CreateUniqueTempDir());
  std::filesystem::path log = logDir.GetPath() / "log";
  // The log goes to a fresh file during the first attempt and is closed once it settles, so a
  // row's log line must come from that attempt.
  ASSERT_TRUE(logging::InitLogging({log.string(), true}));

  std::shared_ptr<PackageDownloader> downloader = Start(std::nullopt, context.preinstall);
  RunUntilSettled();
  logging::CloseLogFile();
  ExpectOutcome(row.first, *downloader, delegate_->TakeEvents(), 0);
  std::string logText;
  ASSERT_TRUE(base::ReadFileToString(log, &logText));
  EXPECT_NE(logText.find(row.log), std::string::npos) << row.log;

  if (row.retry) {
    size_t advances = delegate_->advances.size();
    downloader->retryDownload();
    RunUntilSettled();
    ExpectOutcome(*row.retry, *downloader, delegate_->TakeEvents(), advances);
  }
  // Only a downloader that ended idle is expected to save files, and then exactly the row's files
  // with their bytes.
  if (downloader->currentState() == PackageDownloader::kIdle) {
    std::map<std::string, std::string> files = SavedFiles(*downloader);
    EXPECT_EQ(files.size(), context.files.size());
    for (const auto& [name, bytes] : context.files) EXPECT_TRUE(files[name] == bytes) << name;
  }
  if (row.check) row.check(context, *downloader);
}

INSTANTIATE_TEST_SUITE_P(Faults, PackageDownloaderFaultTest, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
