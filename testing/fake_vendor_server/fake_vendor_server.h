// An in-process stand-in for every vendor server: HTTPS (with the test PKI's certificate and an
// OCSP staple of the test's choice) and plain HTTP, both on 127.0.0.1, sharing one table of
// scripted routes (method + path, query ignored). Every request is recorded. Routes, staple and
// records may be changed and read from any thread while the server runs. Stop() (or the
// destructor) interrupts stalls, waits for a release included, and joins the server's threads;
// a request still being read when Stop() is called may delay it by the server's read time-out
// (5 seconds), a kept connection by its idle time-out (1 second).
#ifndef TESTING_FAKE_VENDOR_SERVER_FAKE_VENDOR_SERVER_H_
#define TESTING_FAKE_VENDOR_SERVER_FAKE_VENDOR_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/time.h"
#include "testing/fake_vendor_server/fake_reply.h"
#include "testing/fake_vendor_server/recorded_request.h"
#include "testing/pki/test_pki.h"

struct ssl_st;

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testing {

class FakeVendorServer {
 public:
  // Which of the PKI's certificates the HTTPS side presents.
  enum class Certificate { kGood, kRevoked };
  // Which OCSP answer about that certificate is stapled to each handshake.
  enum class Staple { kGood, kRevoked, kNone };

  struct Options {
    Certificate certificate = Certificate::kGood;
    Staple staple = Staple::kGood;
    int https_port = 0;  // 0: an ephemeral port
    int http_port = 0;
    // Bind the HTTP side to the PKI's OCSP responder port and answer "POST /ocsp" there with
    // the true status of the certificate asked about.
    bool ocsp_responder = false;
    const TestPki* pki = nullptr;  // null: TestPki::Get()
  };

  // Answers one request; called on a server thread.
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  FakeVendorServer();
  explicit FakeVendorServer(Options options);
  FakeVendorServer(const FakeVendorServer&) = delete;
  FakeVendorServer& operator=(const FakeVendorServer&) = delete;
  ~FakeVendorServer();

  // Binds both sides and starts serving; false (logged) when a port cannot be bound.
  [[nodiscard]] bool Start();
  // Stops serving and joins every server thread; safe to call twice.
  void Stop();

  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  // "https://localhost:<port>" + `path_and_query` (the certificate names localhost).
  std::string HttpsUrl(std::string_view path_and_query) const;
  // "http://127.0.0.1:<port>" + `path_and_query`.
  std::string HttpUrl(std::string_view path_and_query) const;

  // Scripts `method` + `path` (replacing an earlier route of the same key). Unscripted
  // requests get 404 with a body naming them.
  void Route(std::string method, std::string path, FakeReply reply);
  void Route(std::string method, std::string path, Handler handler);
  // Lets every reply that waits (or will wait) for `name` send the rest of its body.
  void Release(const std::string& name);
  // Changes the staple of later handshakes.
  void SetStaple(Staple staple);
  // The TLS handshakes completed so far.
  int Handshakes() const { return handshakes_; }

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // The requests whose path is `path`.
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  void ClearRequests();

 private:
  // Records the request, finds its reply and sends it with the reply's faults.
  void Serve(const httplib::Request& request, httplib::Response& response);
  // Writes the reply into `response`, cutting it to a requested range when it should.
  void Send(const httplib::Request& request, FakeReply reply, httplib::Response& response);
  // Streams `generated` into `response` piece by piece.
  void SendGenerated(FakeReply::Generated generated, const std::string& content_type,
                     httplib::Response& response);
  // Waits for `delay` unless Stop() comes first; false when stopping.
  bool Sleep(base::TimeDelta delay);
  // Waits until Release(`name`) or Stop(); false when stopping.
  bool WaitForRelease(const std::string& name);
  bool Stopping() const;
  // The DER answer to staple now; empty for none.
  std::string CurrentStaple() const;
  // The SSL_CTX status callback of the HTTPS side.
  static int StapleCallback(struct ssl_st* ssl, void* arg);
  // The SSL_CTX info callback of the HTTPS side: counts handshakes.
  static void InfoCallback(const struct ssl_st* ssl, int where, int ret);

  const Options options_;
  const TestPki& pki_;
  std::unique_ptr<httplib::Server> https_;
  std::unique_ptr<httplib::Server> http_;
  std::thread https_thread_;
  std::thread http_thread_;
  int https_port_ = 0;
  int http_port_ = 0;

  mutable std::mutex lock_;
  // Wakes the waiting replies, on Stop() and on Release().
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  Staple staple_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::set<std::string> released_;
  std::vector<RecordedRequest> requests_;
  std::atomic<int> handshakes_{0};
};

}  // namespace testing

#endif  // TESTING_FAKE_VENDOR_SERVER_FAKE_VENDOR_SERVER_H_
