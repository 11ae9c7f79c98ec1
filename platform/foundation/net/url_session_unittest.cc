#include "platform/foundation/net/url_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "gtest/gtest.h"
#include "platform/base/main_loop.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/net/transfer.h"
#include "build/build_settings.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/pki/test_pki.h"

namespace foundation {
namespace {

using ::testing::FakeReply;
using ::testing::FakeVendorServer;

// What a delegate saw of one task, kept outside the delegate so a test can drop the delegate.
struct Record {
  std::string data;
  int data_calls = 0;
  uint64_t written = 0;  // told by didWriteData
  int completions = 0;
  bool off_queue = false;        // some call arrived on another thread
  bool after_completion = false; // some call arrived after the completion
  ErrorRef error;
  std::vector<std::string> redirects;
  int challenges = 0;
};

class RecordingDelegate : public URLSessionDelegate {
 public:
  RecordingDelegate(std::shared_ptr<Record> record, std::shared_ptr<base::TaskRunner> queue)
      : record_(std::move(record)), queue_(std::move(queue)) {}

  bool follow_redirects = true;
  std::optional<uint32_t> revocation_flags;  // none: default trust handling

  void didReceiveData(URLSession*, URLSessionTask*, const std::string& data) override {
    Note();
    record_->data += data;
    record_->data_calls++;
  }
  void didWriteData(URLSession*, URLSessionTask*, uint64_t bytes) override {
    Note();
    record_->written += bytes;
  }
  void willPerformHTTPRedirection(URLSession*, URLSessionTask*, const HTTPURLResponse&,
                                  URLRequest new_request,
                                  RedirectCompletionHandler completion) override {
    Note();
    record_->redirects.push_back(new_request.URL().spec());
    if (follow_redirects) {
      std::move(completion)(std::move(new_request));
    } else {
      std::move(completion)(std::nullopt);
    }
  }
  void didReceiveChallenge(URLSession*, URLSessionTask*,
                           const URLAuthenticationChallenge& challenge,
                           ChallengeCompletionHandler completion) override {
    Note();
    record_->challenges++;
    if (!revocation_flags) {
      std::move(completion)(URLSessionAuthChallengeDisposition::kPerformDefaultHandling, nullptr);
    } else if (challenge.serverTrust()->EvaluateWithRevocationFlags(*revocation_flags)) {
      std::move(completion)(URLSessionAuthChallengeDisposition::kUseCredential,
                            URLCredential::credentialForTrust(challenge.serverTrust()));
    } else {
      std::move(completion)(URLSessionAuthChallengeDisposition::kCancelAuthenticationChallenge,
                            nullptr);
    }
  }
  void didCompleteWithError(URLSession*, URLSessionTask*, ErrorRef error) override {
    Note();
    record_->completions++;
    record_->error = std::move(error);
  }

 private:
  void Note() {
    if (!queue_->RunsTasksInCurrentSequence()) record_->off_queue = true;
    if (record_->completions > 0) record_->after_completion = true;
  }

  std::shared_ptr<Record> record_;
  std::shared_ptr<base::TaskRunner> queue_;
};

class URLSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SSL_CERT_FILE", ::testing::TestPki::Get().root_pem().c_str(), 1);
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    unsetenv("all_proxy");
  }

  static void TearDownTestSuite() {
    delete shared_server_;
    shared_server_ = nullptr;
  }

  void TearDown() override {
    if (server_ == shared_server_) server_ = nullptr;
    owned_server_.reset();
  }

  // The suite shares one server with the default options: stopping a server waits for the
  // connections that the session keeps open for reuse.
  void StartServer() {
    if (!shared_server_) {
      shared_server_ = new FakeVendorServer();
      ASSERT_TRUE(shared_server_->Start());
    }
    shared_server_->ClearRequests();
    server_ = shared_server_;
  }
  void StartServer(FakeVendorServer::Options options) {
    owned_server_.reset();
    owned_server_ = std::make_unique<FakeVendorServer>(options);
    ASSERT_TRUE(owned_server_->Start());
    server_ = owned_server_.get();
  }

  std::shared_ptr<RecordingDelegate> MakeDelegate() {
    delegate_ = std::make_shared<RecordingDelegate>(record_, loop_.task_runner());
    session_ = URLSession::sessionWithConfiguration(
        URLSessionConfiguration::defaultSessionConfiguration(), delegate_, loop_.task_runner());
    return delegate_;
  }

  // Resumes |task| and pumps the loop until its completion; the task's keep-alive must keep
  // the loop from ever finding nothing to run before then.
  void RunTask(const std::shared_ptr<URLSessionTask>& task) {
    task->resume();
    EXPECT_EQ(record_->completions, 0) << "a callback ran inside resume()";
    while (record_->completions == 0) {
      ASSERT_EQ(loop_.RunOnePass(), base::MainLoop::PassResult::kRan);
    }
  }

  // A GET of |url| through a new delegate session.
  void Get(const std::string& url, double timeout = 10) {
    if (!delegate_) MakeDelegate();
    RunTask(session_->dataTaskWithRequest(URLRequest(
        base::Url::Parse(url), URLRequestCachePolicy::kReloadIgnoringLocalCacheData, timeout)));
  }

  int ErrorCode() const { return record_->error ? record_->error->code() : 0; }

  static FakeVendorServer* shared_server_;
  base::MainLoop loop_;
  std::unique_ptr<FakeVendorServer> owned_server_;
  FakeVendorServer* server_ = nullptr;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<URLSession> session_;
};

FakeVendorServer* URLSessionTest::shared_server_ = nullptr;

URLRequest Request(const std::string& url) { return URLRequest(base::Url::Parse(url)); }

std::string Bytes(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

TEST_F(URLSessionTest, BodyArrivesInOrderOnTheDelegateQueueThenOneCompletion) {
  StartServer();
  std::string body = Bytes(3 << 20);
  FakeReply reply;
  reply.body = body;
  server_->Route("GET", "/big", reply);
  MakeDelegate();
  auto task = session_->dataTaskWithRequest(Request(server_->HttpsUrl("/big")));
  EXPECT_EQ(task->state(), URLSessionTask::State::kSuspended);
  RunTask(task);
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_TRUE(record_->data == body);
  EXPECT_GE(record_->data_calls, 1);
  EXPECT_EQ(record_->completions, 1);
  EXPECT_FALSE(record_->off_queue);
  EXPECT_FALSE(record_->after_completion);
  EXPECT_EQ(record_->challenges, 1);
  EXPECT_EQ(task->state(), URLSessionTask::State::kCompleted);
  ASSERT_NE(task->response(), nullptr);
  EXPECT_EQ(task->response()->statusCode(), 200);
  // Nothing is left for the loop once the completion has run.
  EXPECT_EQ(loop_.RunOnePass(), base::MainLoop::PassResult::kNothingToRun);
}

// Takes a body on the thread that writes it, never the delegate queue.
class RecordingSink : public URLSessionBodySink {
 public:
  explicit RecordingSink(std::shared_ptr<base::TaskRunner> queue) : queue_(std::move(queue)) {}

  bool acceptResponse(const HTTPURLResponse& response) override {
    on_queue |= queue_->RunsTasksInCurrentSequence();
    statuses.push_back(response.statusCode());
    return response.statusCode() == 200;
  }
  bool write(const char* data, size_t size) override {
    on_queue |= queue_->RunsTasksInCurrentSequence();
    body.append(data, size);
    return body.size() <= refuse_after;
  }

  std::vector<int> statuses;
  std::string body;
  size_t refuse_after = ~size_t{0};
  bool on_queue = false;

 private:
  std::shared_ptr<base::TaskRunner> queue_;
};

// A task with a sink hands its body there (after a followed redirect, the final reply only),
// tells the delegate how much was taken, and fails when the sink refuses the reply or a write.
TEST_F(URLSessionTest, BodySinkTakesTheBodyOffTheDelegateQueue) {
  StartServer();
  const std::string body = Bytes(3 << 20);
  server_->Route("GET", "/sunk", FakeReply{.body = body});
  server_->Route("GET", "/via", FakeReply::Redirect(302, "/sunk"));
  server_->Route("GET", "/missing", FakeReply::Error(404, "not here"));
  MakeDelegate();

  auto sink = std::make_shared<RecordingSink>(loop_.task_runner());
  RunTask(session_->dataTaskWithRequest(Request(server_->HttpsUrl("/via")), sink));
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(sink->statuses, std::vector<int>{200});
  EXPECT_TRUE(sink->body == body);
  EXPECT_FALSE(sink->on_queue);
  EXPECT_EQ(record_->written, body.size());
  EXPECT_EQ(record_->data_calls, 0);
  EXPECT_FALSE(record_->off_queue);

  struct Case {
    const char* path;
    size_t refuse_after;
    int status;
  } cases[] = {{"/missing", ~size_t{0}, 404}, {"/sunk", 1, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    record_ = std::make_shared<Record>();
    MakeDelegate();
    sink = std::make_shared<RecordingSink>(loop_.task_runner());
    sink->refuse_after = c.refuse_after;
    RunTask(session_->dataTaskWithRequest(Request(server_->HttpsUrl(c.path)), sink));
    EXPECT_EQ(ErrorCode(), kURLErrorCancelled);
    EXPECT_EQ(sink->statuses, std::vector<int>{c.status});
    EXPECT_LT(sink->body.size(), body.size());
    EXPECT_EQ(record_->completions, 1);
    EXPECT_EQ(record_->data_calls, 0);
  }
}

TEST_F(URLSessionTest, RefusedRedirectDeliversTheRedirectBodyWithoutError) {
  StartServer();
  FakeReply redirect = FakeReply::Redirect(302, "/elsewhere");
  server_->Route("GET", "/moved", redirect);
  server_->Route("GET", "/elsewhere", FakeReply::Json("{}"));
  MakeDelegate()->follow_redirects = false;
  Get(server_->HttpsUrl("/moved"));
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_EQ(record_->data, redirect.body);
  EXPECT_EQ(record_->redirects, std::vector<std::string>{server_->HttpsUrl("/elsewhere")});
  EXPECT_TRUE(server_->RequestsTo("/elsewhere").empty());
}

// A redirect whose body never ends: a followed one's body is never read, a refused one's comes
// to the delegate as it arrives, so neither is held (the lowered cap on bodies would end a
// transfer that kept reading or holding it).
TEST_F(URLSessionTest, RedirectBodyIsNeverHeld) {
  StartServer();
  FakeReply endless = FakeReply::Redirect(302, "/target");
  endless.generated = FakeReply::Generated{"", "moved ", FakeReply::Generated::kEndless, ""};
  server_->Route("GET", "/endless", endless);
  server_->Route("GET", "/target", FakeReply::Json("{\"ok\":1}"));
  constexpr uint64_t kCap = 1 << 20;
  internal::SetMaxBodyBytesForTesting(kCap);
  struct Case {
    bool follow;
    int error;
    std::string data;
  } cases[] = {{true, 0, "{\"ok\":1}"},
               {false, kURLErrorDataLengthExceedsMaximum, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.follow ? "followed" : "refused");
    record_ = std::make_shared<Record>();
    MakeDelegate()->follow_redirects = c.follow;
    Get(server_->HttpsUrl("/endless"));
    EXPECT_EQ(ErrorCode(), c.error);
    EXPECT_EQ(record_->redirects, std::vector<std::string>{server_->HttpsUrl("/target")});
    if (c.follow) {
      EXPECT_EQ(record_->data, c.data);
    } else {
      // The delegate had every byte up to the cap, not one held back.
      EXPECT_GT(record_->data.size(), kCap / 2);
      EXPECT_EQ(record_->data.substr(0, 12), "moved moved ");
    }
  }
  internal::SetMaxBodyBytesForTesting(uint64_t{4} << 30);
}

TEST_F(URLSessionTest, FollowedRedirectReportsTheAbsoluteUrlAndKeepsTheHeaders) {
  StartServer();
  server_->Route("GET", "/moved", FakeReply::Redirect(301, "/target?x=1"));
  server_->Route("GET", "/target", FakeReply::Json("{\"ok\":1}"));
  MakeDelegate();
  URLRequest request = Request(server_->HttpsUrl("/moved"));
  request.setValueForHTTPHeaderField("Kelvo Test/1", "User-Agent");
  auto task = session_->dataTaskWithRequest(request);
  RunTask(task);
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_EQ(record_->data, "{\"ok\":1}");
  EXPECT_EQ(record_->redirects, std::vector<std::string>{server_->HttpsUrl("/target?x=1")});
  EXPECT_EQ(task->currentRequest().URL().spec(), server_->HttpsUrl("/target?x=1"));
  EXPECT_EQ(task->response()->URL().spec(), server_->HttpsUrl("/target?x=1"));
  ASSERT_EQ(server_->RequestsTo("/target").size(), 1u);
  EXPECT_EQ(server_->RequestsTo("/target")[0].Header("User-Agent"), "Kelvo Test/1");
  EXPECT_EQ(record_->challenges, 2);  // one per connection, the redirect's target included
}

TEST_F(URLSessionTest, RedirectsStopAfterSixteen) {
  StartServer();
  server_->Route("GET", "/loop", FakeReply::Redirect(302, "/loop"));
  Get(server_->HttpsUrl("/loop"));
  EXPECT_EQ(ErrorCode(), kURLErrorHTTPTooManyRedirects);
  EXPECT_EQ(server_->RequestsTo("/loop").size(), 17u);
}

TEST_F(URLSessionTest, RangeHeaderResumesFromTheOffset) {
  StartServer();
  FakeReply reply;
  reply.body = Bytes(1000);
  server_->Route("GET", "/package", reply);
  MakeDelegate();
  URLRequest request = Request(server_->HttpsUrl("/package"));
  request.setValueForHTTPHeaderField("bytes=400-", "Range");
  auto task = session_->dataTaskWithRequest(request);
  RunTask(task);
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_TRUE(record_->data == reply.body.substr(400));
  EXPECT_EQ(task->response()->statusCode(), 206);
  EXPECT_EQ(server_->RequestsTo("/package")[0].Header("Range"), "bytes=400-");
}

TEST_F(URLSessionTest, IdleTimeOutEndsOnlyALongerSilence) {
  struct Case {
    double timeout;
    base::TimeDelta stall;
    int error;
  } cases[] = {
      {3, base::Milliseconds(1500), 0},
      {1, base::Seconds(6), kURLErrorTimedOut},
  };
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    FakeReply reply;
    reply.body = Bytes(20000);
    reply.stall_at = 5000;
    reply.stall_for = c.stall;
    server_->Route("GET", "/slow", reply);
    record_ = std::make_shared<Record>();
    delegate_.reset();
    Get(server_->HttpsUrl("/slow"), c.timeout);
    EXPECT_EQ(ErrorCode(), c.error);
    if (!c.error) {
      EXPECT_TRUE(record_->data == reply.body);
    }
  }
}

TEST_F(URLSessionTest, ServerSilentInTheHandshakeTimesOut) {
  // A listener that never accepts: the kernel completes the TCP handshake, and nobody answers
  // the TLS one.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  MakeDelegate()->revocation_flags = 11;
  Get("https://localhost:" + std::to_string(ntohs(address.sin_port)) + "/me/", 1);
  ::close(listener);
  EXPECT_EQ(ErrorCode(), kURLErrorTimedOut);
  EXPECT_EQ(record_->challenges, 0);
}

TEST_F(URLSessionTest, CancelEndsTheTaskOnceWithACancellationError) {
  StartServer();
  FakeReply reply;
  reply.body = "late";
  reply.stall_before = base::Seconds(5);
  server_->Route("GET", "/never", reply);
  MakeDelegate();
  auto task = session_->dataTaskWithRequest(Request(server_->HttpsUrl("/never")));
  task->resume();
  task->cancel();
  while (record_->completions == 0) loop_.RunOnePass();
  EXPECT_EQ(ErrorCode(), kURLErrorCancelled);
  EXPECT_EQ(record_->completions, 1);
  EXPECT_EQ(task->state(), URLSessionTask::State::kCompleted);
}

TEST_F(URLSessionTest, RefusesOtherSchemesAndPlainHttpBeyondLoopback) {
  struct Case {
    std::string url;
    int error;
  } cases[] = {
      {"file:///etc/passwd", kURLErrorUnsupportedURL},
      {"ftp://127.0.0.1/file", kURLErrorUnsupportedURL},
      {"http://update.kelvo.test/", kURLErrorAppTransportSecurityRequiresSecureConnection},
      {"http://10.0.0.1/", kURLErrorAppTransportSecurityRequiresSecureConnection},
      {"not a url", kURLErrorBadURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    record_ = std::make_shared<Record>();
    delegate_.reset();
    Get(c.url);
    EXPECT_EQ(ErrorCode(), c.error);
  }
}

TEST_F(URLSessionTest, PlainHttpToLoopbackIsAllowed) {
  StartServer();
  server_->Route("GET", "/me/", FakeReply::Json("{\"country\":\"pl\"}"));
  Get(server_->HttpUrl("/me/"));
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_EQ(record_->data, "{\"country\":\"pl\"}");
  EXPECT_EQ(record_->challenges, 0);
}

TEST_F(URLSessionTest, RevocationFlagsJudgeTheStapledOrMissingAnswer) {
  using Staple = FakeVendorServer::Staple;
  using Certificate = FakeVendorServer::Certificate;
  struct Case {
    const char* name;
    Certificate certificate;
    Staple staple;
    uint32_t flags;
    bool trusted;
  } cases[] = {
      {"good staple, 11", Certificate::kGood, Staple::kGood, 11, true},
      {"good staple, 3", Certificate::kGood, Staple::kGood, 3, true},
      {"revoked staple, 11", Certificate::kRevoked, Staple::kRevoked, 11, false},
      {"revoked staple, 3", Certificate::kRevoked, Staple::kRevoked, 3, false},
      {"no answer anywhere, 11", Certificate::kGood, Staple::kNone, 11, false},
      {"no answer anywhere, 3", Certificate::kGood, Staple::kNone, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVendorServer::Options options;
    options.certificate = c.certificate;
    options.staple = c.staple;
    StartServer(options);
    server_->Route("GET", "/me/", FakeReply::Json("{}"));
    record_ = std::make_shared<Record>();
    MakeDelegate()->revocation_flags = c.flags;
    Get(server_->HttpsUrl("/me/"));
    EXPECT_EQ(ErrorCode(), c.trusted ? 0 : kURLErrorCancelled);
    // A refused server never sees the request.
    EXPECT_EQ(server_->RequestsTo("/me/").size(), c.trusted ? 1u : 0u);
    owned_server_.reset();
  }
}

TEST_F(URLSessionTest, MissingStapleIsFetchedFromTheResponder) {
  using Staple = FakeVendorServer::Staple;
  using Certificate = FakeVendorServer::Certificate;
  struct Case {
    Certificate certificate;
    uint32_t flags;
    bool trusted;
  } cases[] = {
      {Certificate::kGood, 11, true},
      {Certificate::kRevoked, 3, false},
  };
  for (const Case& c : cases) {
    FakeVendorServer::Options options;
    options.certificate = c.certificate;
    options.staple = Staple::kNone;
    options.ocsp_responder = true;
    StartServer(options);
    server_->Route("GET", "/me/", FakeReply::Json("{}"));
    record_ = std::make_shared<Record>();
    MakeDelegate()->revocation_flags = c.flags;
    Get(server_->HttpsUrl("/me/"));
    EXPECT_EQ(ErrorCode(), c.trusted ? 0 : kURLErrorCancelled);
    EXPECT_EQ(server_->RequestsTo("/ocsp").size(), 1u);
    owned_server_.reset();
  }
}

TEST_F(URLSessionTest, UntrustedCertificateFailsBeforeAnyChallenge) {
  StartServer();
  server_->Route("GET", "/me/", FakeReply::Json("{}"));
  // A trust store without the test root.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  Get(server_->HttpsUrl("/me/"));
  setenv("SSL_CERT_FILE", ::testing::TestPki::Get().root_pem().c_str(), 1);
  EXPECT_EQ(ErrorCode(), kURLErrorServerCertificateUntrusted);
  EXPECT_EQ(record_->challenges, 0);
  EXPECT_TRUE(server_->RequestsTo("/me/").empty());
}

TEST_F(URLSessionTest, RequestThroughTheProxyReachesTheVendorHost) {
  StartServer();
  server_->Route("GET", "/me/", FakeReply::Json("{\"country\":\"de\"}"));
  ::testing::ConnectProxy proxy(server_->https_port(), server_->http_port());
  ASSERT_TRUE(proxy.Start());
  setenv("https_proxy", proxy.Url().c_str(), 1);
  MakeDelegate()->revocation_flags = 11;
  Get(std::string("https://") + KELVO_UPDATE_HOST + "/me/");
  unsetenv("https_proxy");
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_EQ(record_->data, "{\"country\":\"de\"}");
  EXPECT_EQ(record_->challenges, 1);
  std::vector<std::string> hosts = proxy.RequestedHosts();
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts[0], std::string(KELVO_UPDATE_HOST) + ":443");
  ASSERT_EQ(server_->RequestsTo("/me/").size(), 1u);
  EXPECT_EQ(server_->RequestsTo("/me/")[0].Header("Host"), KELVO_UPDATE_HOST);
}

TEST_F(URLSessionTest, CompletionHandlerRunsOnAThreadOfItsOwnWhileTheCallerBlocks) {
  StartServer();
  server_->Route("POST", "/v1/binary", FakeReply::Error(201, ""));
  auto session =
      URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
  URLRequest request = Request(server_->HttpsUrl("/v1/binary"));
  request.setHTTPMethod("POST");
  request.setValueForHTTPHeaderField("application/x-tlm", "Content-Type");
  std::promise<std::pair<int, bool>> done;
  auto main_queue = loop_.task_runner();
  session
      ->uploadTaskWithRequest(request, std::string("\0\0\0\x05\x6a", 5),
                              [&](std::string, std::shared_ptr<const HTTPURLResponse> response,
                                  ErrorRef error) {
                                done.set_value({error ? error->code()
                                                      : response ? response->statusCode() : 0,
                                                main_queue->RunsTasksInCurrentSequence()});
                              })
      ->resume();
  // The caller blocks, as the telemetry thread does on its semaphore.
  auto [status, on_main] = done.get_future().get();
  EXPECT_EQ(status, 201);
  EXPECT_FALSE(on_main);
  auto recorded = server_->RequestsTo("/v1/binary");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body, std::string("\0\0\0\x05\x6a", 5));
  EXPECT_EQ(recorded[0].Header("Content-Type"), "application/x-tlm");
  EXPECT_FALSE(recorded[0].HasHeader("Expect"));
}

TEST_F(URLSessionTest, SessionWithoutDelegateFollowsNoRedirect) {
  StartServer();
  server_->Route("POST", "/v1/binary", FakeReply::Redirect(307, "/elsewhere"));
  auto session =
      URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
  URLRequest request = Request(server_->HttpsUrl("/v1/binary"));
  request.setHTTPMethod("POST");
  std::promise<int> status;
  session
      ->uploadTaskWithRequest(request, "x",
                              [&](std::string, std::shared_ptr<const HTTPURLResponse> response,
                                  ErrorRef error) {
                                status.set_value(error ? error->code() : response->statusCode());
                              })
      ->resume();
  EXPECT_EQ(status.get_future().get(), 307);
  EXPECT_TRUE(server_->RequestsTo("/elsewhere").empty());
}

// A completion handler's body is held in memory: past 64 KiB, whatever the status, the rest is
// not read and the task completes with the reply and the first 64 KiB, no error. A large body
// neither costs its size nor turns the reply into a failure (a 403's status still counts).
TEST_F(URLSessionTest, CompletionHandlerHoldsAtMost64KiBOfAnyBody) {
  StartServer();
  const std::string big = Bytes(1 << 20);
  const std::string held = big.substr(0, 64 << 10);
  server_->Route("POST", "/v1/small", FakeReply::Error(403, "forbidden"));
  server_->Route("POST", "/v1/error", FakeReply::Error(403, big));
  FakeReply redirect = FakeReply::Redirect(307, "/elsewhere");
  redirect.body = big;
  server_->Route("POST", "/v1/redirect", redirect);
  server_->Route("POST", "/v1/ok", FakeReply::Error(201, big));
  struct Case {
    const char* path;
    int status;
    std::string body;
  } cases[] = {{"/v1/small", 403, "forbidden"},
               {"/v1/error", 403, held},
               {"/v1/redirect", 307, held},
               {"/v1/ok", 201, held}};
  auto session =
      URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    URLRequest request = Request(server_->HttpsUrl(c.path));
    request.setHTTPMethod("POST");
    std::promise<std::pair<int, std::string>> done;
    session
        ->uploadTaskWithRequest(request, "x",
                                [&](std::string body,
                                    std::shared_ptr<const HTTPURLResponse> response,
                                    ErrorRef error) {
                                  // A status for a reply without error, the error's code else.
                                  done.set_value({error ? error->code() : response->statusCode(),
                                                  std::move(body)});
                                })
        ->resume();
    auto [outcome, body] = done.get_future().get();
    EXPECT_EQ(outcome, c.status);
    EXPECT_EQ(body.size(), c.body.size());
    EXPECT_TRUE(body == c.body);
  }
}

TEST_F(URLSessionTest, UploadWithoutContentTypeSendsAnEmptyOne) {
  StartServer();
  server_->Route("POST", "/netinstaller/feedback", FakeReply::Json("{}"));
  MakeDelegate();
  URLRequest request = Request(server_->HttpsUrl("/netinstaller/feedback"));
  request.setHTTPMethod("POST");
  RunTask(session_->uploadTaskWithRequest(request, "{\"a\":1}"));
  EXPECT_EQ(record_->error, nullptr);
  auto recorded = server_->RequestsTo("/netinstaller/feedback");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body, "{\"a\":1}");
  // Not libcurl's form type: the field goes out empty (the server's parser drops it).
  EXPECT_EQ(recorded[0].Header("Content-Type"), "");
  EXPECT_FALSE(recorded[0].HasHeader("Expect"));
}

TEST_F(URLSessionTest, DelegateLivesUntilTheCompletionAndIsThenReleased) {
  StartServer();
  server_->Route("GET", "/me/", FakeReply::Json("{}"));
  MakeDelegate();
  std::weak_ptr<RecordingDelegate> weak = delegate_;
  auto task = session_->dataTaskWithRequest(Request(server_->HttpsUrl("/me/")));
  task->resume();
  delegate_.reset();  // the owner lets go while the request is in flight
  EXPECT_FALSE(weak.expired());
  while (record_->completions == 0) {
    ASSERT_EQ(loop_.RunOnePass(), base::MainLoop::PassResult::kRan);
  }
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_TRUE(weak.expired());
}

TEST_F(URLSessionTest, BodyPastTheCapFailsTheTransfer) {
  StartServer();
  FakeReply reply;
  reply.body = Bytes(5000);
  server_->Route("GET", "/huge", reply);
  internal::SetMaxBodyBytesForTesting(4096);
  Get(server_->HttpsUrl("/huge"));
  internal::SetMaxBodyBytesForTesting(uint64_t{4} << 30);
  EXPECT_EQ(ErrorCode(), kURLErrorDataLengthExceedsMaximum);
}


TEST_F(URLSessionTest, NextRequestToTheHostTakesTheJudgedConnection) {
  StartServer(FakeVendorServer::Options());
  server_->Route("GET", "/a", FakeReply::Json("{\"a\":1}"));
  server_->Route("GET", "/b", FakeReply::Json("{\"b\":2}"));
  // Two sessions in turn, as the engine makes one a request: every request is still judged.
  MakeDelegate()->revocation_flags = 11;
  Get(server_->HttpsUrl("/a"));
  EXPECT_EQ(record_->error, nullptr);
  record_ = std::make_shared<Record>();
  MakeDelegate()->revocation_flags = 11;
  Get(server_->HttpsUrl("/b"));
  EXPECT_EQ(record_->error, nullptr);
  EXPECT_EQ(record_->data, "{\"b\":2}");
  EXPECT_EQ(record_->challenges, 1);
  EXPECT_EQ(server_->Requests().size(), 2u);
  EXPECT_EQ(server_->Handshakes(), 1);
}

TEST_F(URLSessionTest, KeptConnectionCarriesNoRequestItsDelegateRefuses) {
  // A revoked certificate with no staple: acceptable to a delegate that asks for no revocation
  // check, refused by one that does; the second must not get the first one's connection.
  FakeVendorServer::Options options;
  options.certificate = FakeVendorServer::Certificate::kRevoked;
  options.staple = FakeVendorServer::Staple::kNone;
  StartServer(options);
  server_->Route("GET", "/me/", FakeReply::Json("{}"));
  MakeDelegate()->revocation_flags = 0;
  Get(server_->HttpsUrl("/me/"));
  EXPECT_EQ(record_->error, nullptr);
  record_ = std::make_shared<Record>();
  MakeDelegate()->revocation_flags = 11;
  Get(server_->HttpsUrl("/me/"));
  EXPECT_EQ(ErrorCode(), kURLErrorCancelled);
  EXPECT_EQ(record_->challenges, 1);
  EXPECT_EQ(server_->RequestsTo("/me/").size(), 1u);
}

TEST_F(URLSessionTest, CancelWhileTheHandshakeAwaitsTheDelegateEndsTheTaskOnce) {
  // A delegate that keeps the challenge unanswered until after the cancel.
  class HoldingDelegate : public RecordingDelegate {
   public:
    using RecordingDelegate::RecordingDelegate;
    void didReceiveChallenge(URLSession*, URLSessionTask* task, const URLAuthenticationChallenge&,
                             ChallengeCompletionHandler completion) override {
      held = std::move(completion);
      task->cancel();
    }
    ChallengeCompletionHandler held;
  };
  StartServer(FakeVendorServer::Options());
  server_->Route("GET", "/me/", FakeReply::Json("{}"));
  auto delegate = std::make_shared<HoldingDelegate>(record_, loop_.task_runner());
  session_ = URLSession::sessionWithConfiguration(
      URLSessionConfiguration::defaultSessionConfiguration(), delegate, loop_.task_runner());
  RunTask(session_->dataTaskWithRequest(Request(server_->HttpsUrl("/me/"))));
  EXPECT_EQ(ErrorCode(), kURLErrorCancelled);
  // A late answer changes nothing.
  std::move(delegate->held)(URLSessionAuthChallengeDisposition::kUseCredential, nullptr);
  loop_.RunReadyTasks();
  EXPECT_EQ(record_->completions, 1);
  EXPECT_TRUE(server_->RequestsTo("/me/").empty());
}

TEST_F(URLSessionTest, ResponderIsAskedOnceARunForEachCertificate) {
  // A PKI of the test's own, so that no earlier test of the process has asked about its
  // certificate; its responder takes the port of the shared one, free while no server runs.
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::unique_ptr<::testing::TestPki> pki =
      ::testing::TestPki::Create(dir.GetPath(), ::testing::TestPki::Get().ocsp_port());
  ASSERT_NE(pki, nullptr);
  setenv("SSL_CERT_FILE", pki->root_pem().c_str(), 1);
  FakeVendorServer::Options options;
  options.staple = FakeVendorServer::Staple::kNone;
  options.ocsp_responder = true;
  options.pki = pki.get();
  int asked = 0;
  // A server started again is a new connection with the same certificate.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    StartServer(options);
    server_->Route("GET", "/me/", FakeReply::Json("{}"));
    record_ = std::make_shared<Record>();
    MakeDelegate()->revocation_flags = 11;
    Get(server_->HttpsUrl("/me/"));
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(server_->Handshakes(), 1);
    asked += static_cast<int>(server_->RequestsTo("/ocsp").size());
    owned_server_.reset();
  }
  setenv("SSL_CERT_FILE", ::testing::TestPki::Get().root_pem().c_str(), 1);
  EXPECT_EQ(asked, 1);
}

// A process that ends while its session still reads a reply ends as its main returned: exit does
// not tear the TLS library down under the session's threads, which may still use it then. Before,
// a quit during a download could die of a signal on its way out (or, under AddressSanitizer,
// hang); the probe uses the library at the very end of its exit, and died there every time. It
// starts as the installer does, using the library before its session exists, so that the
// session is not the first to set the library up.
TEST_F(URLSessionTest, ProcessEndingMidTransferExitsAsItsMainReturned) {
  StartServer();
  FakeReply endless;
  endless.generated = FakeReply::Generated{"", Bytes(16 << 10), FakeReply::Generated::kEndless, ""};
  server_->Route("GET", "/endless", endless);
  // The probe ends with its transfer's objects in the hands of the I/O thread on purpose; the
  // leak check would count them.
  base::LaunchOptions options;
  options.environment["LSAN_OPTIONS"] = "detect_leaks=0";
  for (int run = 0; run < 5; ++run) {
    base::Process probe = base::Process::Launch(
        {URL_SESSION_EXIT_PROBE_PATH, server_->HttpsUrl("/endless")}, options);
    ASSERT_TRUE(probe.IsValid());
    int exit_code = -1;
    ASSERT_TRUE(probe.WaitForExit(&exit_code));
    EXPECT_TRUE(WIFEXITED(probe.raw_status())) << "run " << run << ": status "
                                               << probe.raw_status();
    EXPECT_EQ(exit_code, 0) << "run " << run;
  }
}

}  // namespace
}  // namespace foundation
