/*
 * Drives FakeVendorServer through real curl fetches, checking what each kind of scripted reply
 * looks like on the wire and what the server records. Most tests share a fixture whose server
 * starts with default options before each test and stops when the fixture is destroyed. Tests that
 * need other options, or that call Stop() themselves, build their own server. The replies covered
 * are plain, shared, generated, ranged, cut, corrupted, stalled and held bodies, plus redirects,
 * errors and garbage. Other tests cover OCSP staples, vendor host names, the OCSP responder,
 * concurrent clients and a port that is already taken.
 */
#include "testing/fake_vendor_server/fake_vendor_server.h"

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "testing/helpers/test_fetch.h"

namespace testing {
namespace {

// Byte i is 'a' + (i * 7) % 26, so 0 gives 'a', 1 gives 'h' and 4 gives 'c'. The pattern repeats
// every 26 bytes, so a slice read from the wrong offset differs from the expected one unless the
// error is a multiple of 26.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// If SetUp's ASSERT fails because a port cannot be bound, the test stops there instead of fetching
// from a dead server.
class FakeVendorServerTest : public Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  FakeVendorServer server_;
};

TEST_F(FakeVendorServerTest, ServesRoutesOnBothSidesAndRecordsRequests) {
  server_.Route("POST", "/v6/netinstaller/zq/Stable/macos/x86_64",
                FakeReply::Json(R"({"installer":"x"})"));
  FetchOptions post;
  post.method = "POST";
  post.body = "payload\x01";
  post.headers = {"X-Test: one", "Content-Type:"};
  // Routing ignores the query, but the record keeps it exactly as sent, percent escapes included.
  FetchResult https =
      Fetch(server_.HttpsUrl("/v6/netinstaller/zq/Stable/macos/x86_64?a=%2F&ref=b%20c"), post);
  ASSERT_EQ(https.code, CURLE_OK);
  EXPECT_EQ(https.status, 200);
  EXPECT_EQ(https.body, R"({"installer":"x"})");
  EXPECT_EQ(https.Header("Content-Type"), "application/json");

  FetchResult http = Fetch(server_.HttpUrl("/v6/netinstaller/zq/Stable/macos/x86_64"), post);
  ASSERT_EQ(http.code, CURLE_OK);
  EXPECT_EQ(http.status, 200);

  FetchResult missing = Fetch(server_.HttpsUrl("/nowhere%20x?q=1"));
  EXPECT_EQ(missing.status, 404);
  // The 404 body names the method and the still-escaped path, without the query.
  EXPECT_EQ(missing.body, "no route for GET /nowhere%20x");

  std::vector<RecordedRequest> requests = server_.Requests();
  // Unrouted requests are recorded too, and requests from both sides share one list in arrival
  // order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].scheme, "https");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v6/netinstaller/zq/Stable/macos/x86_64");
  EXPECT_EQ(requests[0].query, "a=%2F&ref=b%20c");
  EXPECT_EQ(requests[0].body, "payload\x01");
  EXPECT_EQ(requests[0].Header("x-test"), "one");
  EXPECT_FALSE(requests[0].HasHeader("Expect"));
  EXPECT_EQ(requests[1].scheme, "http");
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[2].path, "/nowhere%20x");
  EXPECT_EQ(server_.RequestsTo("/nowhere%20x").size(), 1u);

  server_.ClearRequests();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FakeVendorServerTest, HandlerSeesTheRequestAndReplacesAnEarlierRoute) {
  server_.Route("GET", "/me/", FakeReply::Json(R"({"country":"pl"})"));
  server_.Route("GET", "/me/", [](const RecordedRequest& request) {
    return FakeReply::Json("{\"query\":\"" + request.query + "\"}");
  });
  FetchResult result = Fetch(server_.HttpsUrl("/me/?x=1"));
  EXPECT_EQ(result.body, R"({"query":"x=1"})");
}

// /no-ranges scripts the same body with honour_range turned off, so a Range header there still
// gets the whole body with 200.
TEST_F(FakeVendorServerTest, AnswersRanges) {
  const std::string body = Bytes(1000);
  FakeReply ignoring{.body = body};
  ignoring.honour_range = false;
  server_.Route("GET", "/pkg", FakeReply{.body = body});
  server_.Route("GET", "/no-ranges", ignoring);
  struct Case {
    const char* path;
    const char* range;
    long status;
    const char* content_range;
    std::string body;
  } cases[] = {
      {"/pkg", "", 200, "", body},
      {"/pkg", "400-", 206, "bytes 400-999/1000", body.substr(400)},
      {"/pkg", "0-", 206, "bytes 0-999/1000", body},
      {"/pkg", "999-", 206, "bytes 999-999/1000", body.substr(999)},
      {"/pkg", "10-19", 206, "bytes 10-19/1000", body.substr(10, 10)},
      {"/pkg", "990-5000", 206, "bytes 990-999/1000", body.substr(990)},
      {"/pkg", "1000-", 416, "bytes */1000", ""},
      {"/no-ranges", "400-", 200, "", body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    FetchOptions options;
    options.range = c.range;
    FetchResult result = Fetch(server_.HttpsUrl(c.path), options);
    ASSERT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.Header("Content-Range"), c.content_range);
    EXPECT_EQ(result.body, c.body);
  }
  // Index 1 is the "400-" case, because the first case sends no Range header at all; curl adds the
  // "bytes=" prefix.
  EXPECT_EQ(server_.Requests()[1].Header("Range"), "bytes=400-");
}

// The body is 3 << 20 plus 123 bytes, which is 3145851 bytes.
TEST_F(FakeVendorServerTest, SharedBodyIsServedWholeAndStillTakesRangesAndFaults) {
  // More than one of the large writes, and a part of one.
  auto body = std::make_shared<const std::string>(Bytes((3 << 20) + 123));
  server_.Route("GET", "/pkg", FakeReply{.shared_body = body});
  FakeReply cut{.shared_body = body};
  cut.cut_after = 1000;
  server_.Route("GET", "/cut", cut);
  FetchResult whole = Fetch(server_.HttpsUrl("/pkg"));
  ASSERT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.status, 200);
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing megabytes of bytes on a
  // failure.
  EXPECT_TRUE(whole.body == *body);
  FetchOptions range;
  range.range = "400-";
  FetchResult part = Fetch(server_.HttpsUrl("/pkg"), range);
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == body->substr(400));
  FetchResult short_body = Fetch(server_.HttpsUrl("/cut"));
  // cut_after applies to a shared body as well: the transfer ends in an error after exactly 1000
  // bytes.
  EXPECT_NE(short_body.code, CURLE_OK);
  EXPECT_EQ(short_body.body.size(), 1000u);
}

TEST_F(FakeVendorServerTest, CutsTheBodyAndCorruptsIt) {
  const std::string body = Bytes(100000);
  FakeReply cut{.body = body};
  cut.cut_after = 40000;
  server_.Route("GET", "/cut", cut);
  FakeReply corrupt{.body = body};
  corrupt.corrupt = true;
  server_.Route("GET", "/corrupt", corrupt);

  FetchResult whole_cut = Fetch(server_.HttpsUrl("/cut"));
  // The header still announces all 100000 bytes, so curl sees the connection close early and
  // reports a partial file.
  EXPECT_EQ(whole_cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(whole_cut.Header("Content-Length"), "100000");
  EXPECT_EQ(whole_cut.body, body.substr(0, 40000));

  // The cut counts the bytes of the range sent, so a resume from the cut point gets further.
  FetchOptions resume;
  resume.range = "40000-";
  FetchResult resumed = Fetch(server_.HttpUrl("/cut"), resume);
  EXPECT_EQ(resumed.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(resumed.status, 206);
  // The resume starts at byte 40000 and is cut after another 40000, so it reaches byte 79999.
  EXPECT_EQ(resumed.body, body.substr(40000, 40000));

  FetchResult corrupted = Fetch(server_.HttpsUrl("/corrupt"));
  ASSERT_EQ(corrupted.code, CURLE_OK);
  ASSERT_EQ(corrupted.body.size(), body.size());
  EXPECT_NE(corrupted.body, body);
  FetchOptions tail;
  tail.range = "99990-";
  // The test expects the tail fetched by range to equal the tail of the whole corrupted fetch. The
  // corruption therefore follows the byte's place in the whole body, not the request.
  EXPECT_EQ(Fetch(server_.HttpsUrl("/corrupt"), tail).body, corrupted.body.substr(99990));
}

// Generated bodies: the exact bytes with their length announced, and an endless one that goes
// on, chunked, until the client hangs up.
TEST_F(FakeVendorServerTest, GeneratesBodiesItNeverHolds) {
  FakeReply counted;
  // The reply is the head, then the piece repeated 100000 times, then the tail. The piece is 8
  // bytes, so the length is 1 + 800000 + 3 = 800004.
  counted.generated = FakeReply::Generated{"[", "{\"k\":1},", 100000, "{}]"};
  server_.Route("GET", "/counted", counted);
  FetchResult whole = Fetch(server_.HttpsUrl("/counted"));
  ASSERT_EQ(whole.code, CURLE_OK);
  std::string expected = "[";
  for (int i = 0; i < 100000; ++i) expected += "{\"k\":1},";
  expected += "{}]";
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(whole.body == expected);

  FakeReply endless;
  // An endless body has no length to announce and an empty tail that is never reached.
  endless.generated =
      FakeReply::Generated{"head:", "0123456789", FakeReply::Generated::kEndless, ""};
  server_.Route("GET", "/endless", endless);
  struct Reader {
    std::string body;
    static size_t Write(char* data, size_t size, size_t count, void* self) {
      auto* reader = static_cast<Reader*>(self);
      // 4 << 20 is 4194304 bytes. Returning 0 from a curl write callback aborts the transfer with
      // CURLE_WRITE_ERROR, which is how this client hangs up.
      if (reader->body.size() >= (4 << 20)) return 0;  // hang up
      reader->body.append(data, size * count);
      return size * count;
    }
  } reader;
  CURL* curl = curl_easy_init();
  const std::string url = server_.HttpUrl("/endless");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Reader::Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_WRITE_ERROR);
  curl_easy_cleanup(curl);
  ASSERT_GE(reader.body.size(), size_t{4} << 20);
  EXPECT_EQ(reader.body.substr(0, 15), "head:0123456789");
  // The head is 5 bytes and each piece is 10, so offset 4000005 starts a whole piece. It also lies
  // inside the 4194304 bytes that were read.
  EXPECT_EQ(reader.body.substr(5 + 10 * 400000, 10), "0123456789");
}

TEST_F(FakeVendorServerTest, StallsBeforeAndWhileSending) {
  const std::string body = Bytes(50000);
  FakeReply short_stall{.body = body};
  short_stall.stall_at = 20000;
  short_stall.stall_for = base::Milliseconds(300);
  server_.Route("GET", "/short", short_stall);
  FakeReply long_before{.body = body};
  long_before.stall_before = base::Seconds(4);
  server_.Route("GET", "/before", long_before);
  // curl's idle check averages the speed over a few seconds, so the stall follows a single byte.
  FakeReply long_while = short_stall;
  long_while.stall_at = 1;
  long_while.stall_for = base::Seconds(4);
  server_.Route("GET", "/while", long_while);

  FetchOptions idle;
  idle.idle_timeout_seconds = 2;
  // A 300 ms stall at byte 20000 is well under the 2 s idle limit, so the fetch completes.
  FetchResult survived = Fetch(server_.HttpsUrl("/short"), idle);
  EXPECT_EQ(survived.code, CURLE_OK);
  EXPECT_EQ(survived.body, body);

  FetchResult before = Fetch(server_.HttpsUrl("/before"), idle);
  // Nothing is sent during the 4 s stall_before, not even headers, so no status reaches the
  // client.
  EXPECT_EQ(before.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(before.status, 0);

  FetchResult during = Fetch(server_.HttpsUrl("/while"), idle);
  EXPECT_EQ(during.code, CURLE_OPERATION_TIMEDOUT);
  // Headers and one byte arrive before the 4 s stall, so the status is known but the body stops at
  // that byte.
  EXPECT_EQ(during.status, 200);
  EXPECT_EQ(during.body, body.substr(0, 1));
}

// A body held half-way reaches the client up to that byte of the whole body and no further
// until the test releases it, also when the transfer resumes before that byte; once released,
// the same reply is no longer held.
TEST_F(FakeVendorServerTest, HoldsTheBodyHalfWayUntilReleased) {
  const std::string body = Bytes(100000);
  struct Reader {
    FakeVendorServer* server;
    std::string release;
    // The bytes that come before the hold.
    size_t beforeHold = 0;
    std::string body;
    // How much had arrived when the client released the rest.
    size_t atRelease = 0;
    // Releases the hold from the client's own write callback, on the client thread, as soon as
    // every byte before the hold has arrived.
    static size_t Write(char* data, size_t size, size_t count, void* self) {
      auto* reader = static_cast<Reader*>(self);
      reader->body.append(data, size * count);
      if (!reader->atRelease && reader->body.size() >= reader->beforeHold) {
        reader->atRelease = reader->body.size();
        reader->server->Release(reader->release);
      }
      return size * count;
    }
  };
  const struct {
    const char* release;
    const char* range;  // "" for the whole body
    size_t from;
  } cases[] = {{"whole", "", 0}, {"resumed", "25000-", 25000}};
  for (const auto& c : cases) {
    FakeReply held{.body = body};
    // The hold sits at byte 50000 of the whole body, whatever range the request asks for.
    held.stall_at = body.size() / 2;
    held.stall_until_released = c.release;
    // Each iteration scripts a new release name, so the second case is held again even though the
    // first name was released.
    server_.Route("GET", "/held", held);
    // For the resumed case only 50000 - 25000 = 25000 bytes of the range come before the hold.
    Reader reader{&server_, c.release, body.size() / 2 - c.from, std::string(), 0};
    CURL* curl = curl_easy_init();
    const std::string url = server_.HttpUrl("/held");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (*c.range) curl_easy_setopt(curl, CURLOPT_RANGE, c.range);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Reader::Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << c.release;
    curl_easy_cleanup(curl);
    // Equality shows that no write carried bytes past the hold before Release was called.
    EXPECT_EQ(reader.atRelease, body.size() / 2 - c.from) << c.release;
    EXPECT_TRUE(reader.body == body.substr(c.from)) << c.release;

    // A guard against a hang: a second wait would end in this time-out.
    FetchOptions guarded;
    guarded.idle_timeout_seconds = 60;
    guarded.range = c.range;
    // The name was released above, so this same reply is expected to run straight through.
    FetchResult again = Fetch(server_.HttpsUrl("/held"), guarded);
    EXPECT_EQ(again.code, CURLE_OK) << c.release;
    EXPECT_TRUE(again.body == body.substr(c.from)) << c.release;
  }
}

// Each reply gets a fresh server, because Stop() ends it.
TEST(FakeVendorServerStopTest, StopInterruptsAStall) {
  FakeReply stalled{.body = "late"};
  stalled.stall_before = base::Seconds(60);
  FakeReply held{.body = "held half-way"};
  held.stall_at = 4;
  held.stall_until_released = "never";
  for (const FakeReply& reply : {stalled, held}) {
    FakeVendorServer server;
    ASSERT_TRUE(server.Start());
    server.Route("GET", "/stall", reply);
    // The client's result is ignored; the test only needs its fetch to end once the server stops.
    std::thread client([&] { Fetch(server.HttpUrl("/stall")); });
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    // 30 s is well below the 60 s stall, and the "never" hold would otherwise wait forever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << reply.stall_until_released;
    client.join();
  }
}

TEST_F(FakeVendorServerTest, RedirectsErrorsAndGarbage) {
  server_.Route("GET", "/old", FakeReply::Redirect(302, server_.HttpsUrl("/new")));
  server_.Route("GET", "/new", FakeReply::Json("{}"));
  server_.Route("POST", "/netinstaller/feedback", FakeReply::Error(500, "broken"));
  server_.Route("GET", "/v0/config", FakeReply::Garbage());

  FetchResult refused = Fetch(server_.HttpsUrl("/old"));
  // Without following redirects, the client sees the 302 itself with its Location and body.
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.Header("Location"), server_.HttpsUrl("/new"));
  EXPECT_EQ(refused.body, "redirect body");

  FetchOptions follow;
  follow.follow_redirects = true;
  FetchResult followed = Fetch(server_.HttpsUrl("/old"), follow);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.effective_url, server_.HttpsUrl("/new"));

  FetchOptions post;
  post.method = "POST";
  post.body = "{}";
  FetchResult error = Fetch(server_.HttpsUrl("/netinstaller/feedback"), post);
  EXPECT_EQ(error.status, 500);
  EXPECT_EQ(error.body, "broken");

  FetchResult garbage = Fetch(server_.HttpsUrl("/v0/config"));
  EXPECT_EQ(garbage.status, 200);
  // The body is compared with a fresh Garbage() reply, so the test expects Garbage() to give the
  // same body on every call.
  EXPECT_EQ(garbage.body, FakeReply::Garbage().body);
}

// curl's status check demands a staple that the root signed and that says good.
TEST(FakeVendorServerStapleTest, StaplesTheChosenAnswer) {
  using Certificate = FakeVendorServer::Certificate;
  using Staple = FakeVendorServer::Staple;
  struct Case {
    Certificate certificate;
    Staple staple;
    CURLcode with_status_check;
  } cases[] = {
      {Certificate::kGood, Staple::kGood, CURLE_OK},
      {Certificate::kGood, Staple::kRevoked, CURLE_SSL_INVALIDCERTSTATUS},
      {Certificate::kGood, Staple::kNone, CURLE_SSL_INVALIDCERTSTATUS},
      {Certificate::kRevoked, Staple::kRevoked, CURLE_SSL_INVALIDCERTSTATUS},
      {Certificate::kRevoked, Staple::kGood, CURLE_OK},
  };
  for (const Case& c : cases) {
    // The trace is certificate * 10 + staple, so a revoked certificate with no staple reads 12.
    SCOPED_TRACE(static_cast<int>(c.certificate) * 10 + static_cast<int>(c.staple));
    FakeVendorServer server({.certificate = c.certificate, .staple = c.staple});
    ASSERT_TRUE(server.Start());
    server.Route("GET", "/", FakeReply{.body = "ok"});
    FetchOptions check;
    check.verify_status = true;
    // The status check judges only the staple, so a good staple passes even for the revoked
    // certificate, and a missing staple fails even for the good one.
    EXPECT_EQ(Fetch(server.HttpsUrl("/"), check).code, c.with_status_check);
    // Without the status check every case connects, because the staple is then not looked at.
    EXPECT_EQ(Fetch(server.HttpsUrl("/")).code, CURLE_OK);
  }
}

TEST(FakeVendorServerStapleTest, StapleCanChangeWhileRunning) {
  FakeVendorServer server;
  ASSERT_TRUE(server.Start());
  server.Route("GET", "/", FakeReply{.body = "ok"});
  FetchOptions check;
  check.verify_status = true;
  EXPECT_EQ(Fetch(server.HttpsUrl("/"), check).code, CURLE_OK);
  // Only later handshakes see the new staple, so the second fetch must open a new TLS session to
  // fail.
  server.SetStaple(FakeVendorServer::Staple::kRevoked);
  EXPECT_EQ(Fetch(server.HttpsUrl("/"), check).code, CURLE_SSL_INVALIDCERTSTATUS);
}

// The certificates name every vendor host; a client that resolves them to the server gets in.
TEST_F(FakeVendorServerTest, ServesTheVendorHostNames) {
  server_.Route("GET", "/me/", FakeReply::Json(R"({"country":"DE"})"));
  const std::string port = std::to_string(server_.https_port());
  FetchOptions options;
  options.resolve = {"update.kelvo.test:" + port + ":127.0.0.1"};
  FetchResult result = Fetch("https://update.kelvo.test:" + port + "/me/", options);
  EXPECT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, R"({"country":"DE"})");
  // The Host header keeps the name the client used, not the address it connected to.
  EXPECT_EQ(server_.Requests()[0].Header("Host"), "update.kelvo.test:" + port);
}

// Expects the PEM file to hold the leaf first and its issuing root second. Builds a SHA-1
// certificate id from that pair and returns the request in DER form.
std::string OcspRequestFor(const std::filesystem::path& leaf_pem) {
  std::FILE* f = std::fopen(leaf_pem.c_str(), "r");
  X509* leaf = PEM_read_X509(f, nullptr, nullptr, nullptr);
  X509* root = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  OCSP_REQUEST* request = OCSP_REQUEST_new();
  // add0 hands the id to the request, so OCSP_REQUEST_free releases it as well.
  OCSP_request_add0_id(request, OCSP_cert_to_id(EVP_sha1(), leaf, root));
  unsigned char* der = nullptr;
  int len = i2d_OCSP_REQUEST(request, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  OCSP_REQUEST_free(request);
  X509_free(root);
  X509_free(leaf);
  return out;
}

// Returns -100 for bytes that do not parse. When there is no basic response, it returns the
// negated response status, so a refused answer never looks like a certificate status. Otherwise it
// returns the status of the first single response.
int CertStatusOf(const std::string& response_der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(response_der.data());
  OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(response_der.size()));
  if (!response) return -100;
  int status = -OCSP_response_status(response);
  if (OCSP_BASICRESP* basic = OCSP_response_get1_basic(response)) {
    status = OCSP_single_get0_status(OCSP_resp_get0(basic, 0), nullptr, nullptr, nullptr, nullptr);
    OCSP_BASICRESP_free(basic);
  }
  OCSP_RESPONSE_free(response);
  return status;
}

TEST(FakeVendorServerOcspTest, ResponderAnswersAtTheCertificatesUrl) {
  const TestPki& pki = TestPki::Get();
  FakeVendorServer server({.ocsp_responder = true});
  ASSERT_TRUE(server.Start());
  // With ocsp_responder set, the HTTP side binds the PKI's fixed responder port instead of an
  // ephemeral one.
  EXPECT_EQ(server.http_port(), pki.ocsp_port());
  const std::string url = "http://127.0.0.1:" + std::to_string(pki.ocsp_port()) + "/ocsp";
  FetchOptions post;
  post.method = "POST";
  post.headers = {"Content-Type: application/ocsp-request"};

  post.body = OcspRequestFor(pki.server().cert_pem);
  FetchResult good = Fetch(url, post);
  EXPECT_EQ(good.Header("Content-Type"), "application/ocsp-response");
  EXPECT_EQ(CertStatusOf(good.body), V_OCSP_CERTSTATUS_GOOD);

  post.body = OcspRequestFor(pki.revoked().cert_pem);
  EXPECT_EQ(CertStatusOf(Fetch(url, post).body), V_OCSP_CERTSTATUS_REVOKED);

  post.body = "not a request";
  // A body that is not an OCSP request is answered with an unauthorized response status, not with
  // a certificate status.
  EXPECT_EQ(CertStatusOf(Fetch(url, post).body), -OCSP_RESPONSE_STATUS_UNAUTHORIZED);
}

TEST(FakeVendorServerThreadsTest, RecordsConcurrentRequests) {
  FakeVendorServer server;
  ASSERT_TRUE(server.Start());
  server.Route("POST", "/v1/binary", FakeReply{.status = 201});
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::atomic<int> created{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        FetchOptions post;
        post.method = "POST";
        // Each body, t * 100 + i, is unique because i stays below 8. Distinct bodies therefore
        // show that no request was lost or recorded twice.
        post.body = std::to_string(t * 100 + i);
        if (Fetch(server.HttpsUrl("/v1/binary"), post).status == 201) ++created;
        // Routes and records are touched while requests are served.
        server.Route("GET", "/t" + std::to_string(t), FakeReply{});
        (void)server.RequestsTo("/v1/binary");
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(created.load(), kThreads * kEach);
  std::vector<RecordedRequest> requests = server.RequestsTo("/v1/binary");
  ASSERT_EQ(requests.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> bodies;
  for (const RecordedRequest& request : requests) bodies.insert(request.body);
  EXPECT_EQ(bodies.size(), requests.size());
}

// The first server holds its HTTPS port, so the second server cannot bind that port and Start()
// returns false.
TEST(FakeVendorServerStartTest, FailsOnATakenPort) {
  FakeVendorServer first;
  ASSERT_TRUE(first.Start());
  FakeVendorServer second({.https_port = first.https_port()});
  EXPECT_FALSE(second.Start());
}

}  // namespace
}  // namespace testing
