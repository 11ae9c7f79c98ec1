// The fake vendor server on cpp-httplib: both sides share one handler that records, looks up the
// scripted reply and sends it with its faults.
#include "testing/fake_vendor_server/fake_vendor_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/base/logging.h"

namespace testing {

namespace {

// Write size for bodies that are cut or stalled, and the span of repeated units kept ready for
// generated bodies.
constexpr size_t kWriteChunk = 16 * 1024;
// Large writes of a shared body: one poll of the socket for each, not one for each record.
constexpr size_t kSharedWriteChunk = 1 << 20;

// A single "bytes=" range against a body of `size` bytes: the first and the last offset, or
// none when the header is not one range we understand (the whole body is then sent, as RFC 9110
// allows). `unsatisfiable` is set when the range starts at or past the end.
std::optional<std::pair<size_t, size_t>> ParseRange(const std::string& header, size_t size,
                                                    bool* unsatisfiable) {
  *unsatisfiable = false;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const std::string spec = header.substr(kPrefix.size());
  const size_t dash = spec.find('-');
  // A list such as "bytes=0-9,20-29", or a spec without a dash, is not parsed, so Send answers 200
  // with the whole body.
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return std::nullopt;
  const std::string first = spec.substr(0, dash);
  const std::string last = spec.substr(dash + 1);
  auto number = [](const std::string& s, size_t* out) {
    // At most 18 decimal digits, so strtoull cannot overflow; signs, spaces and empty parts are
    // refused.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18)
      return false;
    *out = std::strtoull(s.c_str(), nullptr, 10);
    return true;
  };
  size_t from = 0;
  // By default the range runs to the last byte; for an empty body this is 0, but the check below
  // then reports the range as unsatisfiable.
  size_t to = size ? size - 1 : 0;
  if (first.empty()) {  // a suffix: the last N bytes
    size_t n = 0;
    if (!number(last, &n) || n == 0) return std::nullopt;
    // With 1000 bytes, "bytes=-200" gives 800 to 999 and "bytes=-5000" gives the whole body, 0 to
    // 999; "bytes=-0" is refused.
    from = n >= size ? 0 : size - n;
  } else {
    if (!number(first, &from)) return std::nullopt;
    if (!last.empty()) {
      size_t end = 0;
      if (!number(last, &end) || end < from) return std::nullopt;
      // An end past the body is clamped, so "bytes=100-5000" on 1000 bytes gives 100 to 999; an
      // end before the start is refused.
      to = std::min(end, to);
    }
  }
  // "bytes=1000-" on 1000 bytes starts past the last byte, so Send answers 416.
  if (from >= size) {
    *unsatisfiable = true;
    return std::nullopt;
  }
  return std::make_pair(from, to);
}

}  // namespace

FakeVendorServer::FakeVendorServer() : FakeVendorServer(Options()) {}

// The PKI comes from the options or from TestPki::Get(); staple_ starts from the options, and
// SetStaple may change it while the server runs.
FakeVendorServer::FakeVendorServer(Options options)
    : options_(options),
      pki_(options.pki ? *options.pki : TestPki::Get()),
      staple_(options.staple) {}

FakeVendorServer::~FakeVendorServer() { Stop(); }

bool FakeVendorServer::Start() {
  CHECK(!https_ && !http_) << "Start() called twice";
  // Any certificate setting other than kGood serves the PKI's revoked leaf.
  const TestPki::Leaf& leaf =
      options_.certificate == Certificate::kGood ? pki_.server() : pki_.revoked();
  // The context setup returns false when the chain or key file cannot be loaded, which leaves the
  // server invalid for the check below.
  https_ = std::make_unique<httplib::SSLServer>([this, &leaf](SSL_CTX& ctx) {
    if (SSL_CTX_use_certificate_chain_file(&ctx, leaf.cert_pem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(&ctx, leaf.key_pem.c_str(), SSL_FILETYPE_PEM) != 1) {
      return false;
    }
    // Registers OCSP stapling with this object as its argument; InfoCallback later finds the
    // object through the same argument to count handshakes.
    SSL_CTX_set_tlsext_status_cb(&ctx, &FakeVendorServer::StapleCallback);
    SSL_CTX_set_tlsext_status_arg(&ctx, this);
    SSL_CTX_set_info_callback(&ctx, &FakeVendorServer::InfoCallback);
    return true;
  });
  http_ = std::make_unique<httplib::Server>();
  if (!https_->is_valid()) {
    LOG(ERROR) << "fake vendor server: cannot load " << leaf.cert_pem;
    return false;
  }
  if (options_.ocsp_responder) {
    // The responder is an ordinary route, so its requests are recorded like any other, and it
    // answers on both sides.
    Route("POST", "/ocsp", [this](const RecordedRequest& request) {
      FakeReply reply;
      reply.headers = {{"Content-Type", "application/ocsp-response"}};
      reply.body = pki_.AnswerOcspRequest(request.body);
      return reply;
    });
  }
  const int http_port = options_.ocsp_responder ? pki_.ocsp_port() : options_.http_port;
  // Both servers get the same catch-all handlers for every method, so routing is done only by
  // Serve's own table.
  for (httplib::Server* server : {https_.get(), http_.get()}) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Serve(request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);
    // An idle kept connection holds its server thread, and Stop() waits for it, until this
    // time-out (httplib's default is 5 seconds).
    server->set_keep_alive_timeout(1);
    // httplib's default adds SO_REUSEPORT, which would let a second server share a taken port.
    // Without TCP_NODELAY (which accepted sockets take from the listening one) a small write
    // after another waits for the client's delayed acknowledgement, 40 ms on every new
    // connection.
    server->set_socket_options([](int socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    });
  }
  // A wanted port of 0 takes any free port and reports it; otherwise the given port is used, and
  // only the bind result tells success.
  auto bind = [](httplib::Server& server, int wanted, int* bound) {
    if (wanted == 0) {
      *bound = server.bind_to_any_port("127.0.0.1");
      return *bound > 0;
    }
    *bound = wanted;
    return server.bind_to_port("127.0.0.1", wanted);
  };
  if (!bind(*https_, options_.https_port, &https_port_) ||
      !bind(*http_, http_port, &http_port_)) {
    LOG(ERROR) << "fake vendor server: cannot bind 127.0.0.1 (https " << options_.https_port
               << ", http " << http_port << ")";
    https_port_ = http_port_ = 0;
    return false;
  }
  // The sockets listen already, so clients may connect before these threads accept.
  https_thread_ = std::thread([this] { https_->listen_after_bind(); });
  http_thread_ = std::thread([this] { http_->listen_after_bind(); });
  // httplib's stop() does nothing before its accept loop has begun, so a Stop() right after
  // Start() would leave the threads blocked in accept().
  while (!https_->is_running() || !http_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void FakeVendorServer::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so that threads waiting in Sleep and WaitForRelease see it when woken and
    // return false.
    stopping_ = true;
  }
  stop_signal_.notify_all();
  // The accept loops are stopped before joining; a body still being written ends when its provider
  // sees Stopping() or its wait returns false.
  if (https_) https_->stop();
  if (http_) http_->stop();
  if (https_thread_.joinable()) https_thread_.join();
  if (http_thread_.joinable()) http_thread_.join();
}

std::string FakeVendorServer::HttpsUrl(std::string_view path_and_query) const {
  return "https://localhost:" + std::to_string(https_port_) + std::string(path_and_query);
}

std::string FakeVendorServer::HttpUrl(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path_and_query);
}

void FakeVendorServer::Route(std::string method, std::string path, FakeReply reply) {
  // The reply is held inside the handler and copied out for each request, so settings such as a
  // stall or a cut apply anew every time.
  Route(std::move(method), std::move(path),
        [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeVendorServer::Route(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  // A second route for the same method and path replaces the first.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeVendorServer::Release(const std::string& name) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    released_.insert(name);
  }
  stop_signal_.notify_all();
}

void FakeVendorServer::SetStaple(Staple staple) {
  std::lock_guard<std::mutex> hold(lock_);
  staple_ = staple;
}

std::vector<RecordedRequest> FakeVendorServer::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

std::vector<RecordedRequest> FakeVendorServer::RequestsTo(std::string_view path) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

void FakeVendorServer::ClearRequests() {
  std::lock_guard<std::mutex> hold(lock_);
  requests_.clear();
}

void FakeVendorServer::Serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.scheme = request.ssl ? "https" : "http";
  recorded.method = request.method;
  // The target is the raw request line's; httplib's own path is already percent-decoded.
  const size_t question = request.target.find('?');
  // The path keeps its raw percent-encoding and excludes the query, so "/a%20b?x=1" is recorded as
  // path "/a%20b" and query "x=1"; routes match on the path alone.
  recorded.path = request.target.substr(0, question);
  if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
  recorded.headers.assign(request.headers.begin(), request.headers.end());
  recorded.body = request.body;

  Handler handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(recorded);
    auto it = routes_.find({recorded.method, recorded.path});
    if (it != routes_.end()) handler = it->second;
  }
  // The handler runs outside the lock, so it may call Route, Requests or Release without
  // deadlocking on the non-recursive mutex; an unrouted request gets 404.
  FakeReply reply = handler ? handler(recorded)
                            : FakeReply::Error(404, "no route for " + recorded.method + " " +
                                                        recorded.path);
  // httplib would otherwise cut the body to the requested range by itself, and compress it for
  // clients that accept gzip; the reply's bytes must go out exactly as scripted. The request
  // object is httplib's own mutable local, handed to handlers as const.
  auto& mutable_request = const_cast<httplib::Request&>(request);
  mutable_request.ranges.clear();
  mutable_request.headers.erase("Accept-Encoding");
  Send(request, std::move(reply), response);
}

void FakeVendorServer::Send(const httplib::Request& request, FakeReply reply,
                            httplib::Response& response) {
  // If the server stops during the initial wait, the answer is a bare 503 instead of the scripted
  // reply.
  if (reply.stall_before.count() > 0 && !Sleep(reply.stall_before)) {
    response.status = 503;
    return;
  }
  // Content-Type is matched case-insensitively and passed to httplib's content setter instead of
  // being set as a header; the last one listed wins.
  std::string content_type = "application/octet-stream";
  for (const auto& [name, value] : reply.headers) {
    if (::strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      response.set_header(name, value);
    }
  }
  if (reply.generated) {
    response.status = reply.status;
    SendGenerated(std::move(*reply.generated), content_type, response);
    return;
  }
  if (reply.shared_body) {
    // The shared body is streamed without a copy only for a plain 200 with no corruption, cut,
    // stall or Range header; honour_range plays no part here.
    if (reply.status == 200 && !reply.corrupt && !reply.cut_after && !reply.stall_at &&
        !request.has_header("Range")) {
      std::shared_ptr<const std::string> shared = std::move(reply.shared_body);
      response.status = 200;
      response.set_content_provider(
          shared->size(), content_type,
          [shared](size_t offset, size_t length, httplib::DataSink& sink) {
            // Each call writes at most 1 MiB from the offset httplib asks for.
            return sink.write(shared->data() + offset, std::min(length, kSharedWriteChunk));
          });
      return;
    }
    // Faults and ranges work on a copy.
    reply.body = *reply.shared_body;
  }
  std::string body = std::move(reply.body);
  if (reply.corrupt) {
    for (char& c : body) c = static_cast<char>(~static_cast<unsigned char>(c));
  }
  response.status = reply.status;
  // Ranges apply only to a 200 reply with honour_range set, and Accept-Ranges is then advertised
  // even when no Range was asked for.
  if (reply.status == 200 && reply.honour_range) {
    response.set_header("Accept-Ranges", "bytes");
    const std::string range = request.get_header_value("Range");
    bool unsatisfiable = false;
    auto offsets = range.empty() ? std::nullopt : ParseRange(range, body.size(), &unsatisfiable);
    if (unsatisfiable) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
      response.set_content("", content_type);
      return;
    }
    if (offsets) {
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(offsets->first) + "-" +
                                               std::to_string(offsets->second) + "/" +
                                               std::to_string(body.size()));
      // With 1000 bytes and "bytes=300-", the answer is 206 with Content-Range "bytes
      // 300-999/1000" and the 700 bytes from offset 300.
      body = body.substr(offsets->first, offsets->second - offsets->first + 1);
      if (reply.stall_at && !reply.stall_until_released.empty()) {
        // A release-gated stall counts from the start of the whole body, so it is moved into the
        // slice: stall_at 500 with a range starting at 300 becomes 200, and a range starting after
        // 500 drops the stall.
        reply.stall_at = *reply.stall_at >= offsets->first
                             ? std::optional<size_t>(*reply.stall_at - offsets->first)
                             : std::nullopt;
      }
    }
  }
  // An empty body, or one with neither a cut nor a stall, goes out whole, so a cut or stall on an
  // empty body is ignored.
  if (body.empty() || (!reply.cut_after && !reply.stall_at)) {
    response.set_content(body, content_type);
    return;
  }
  const size_t length = body.size();
  // The cut is clamped to the length: cut_after 5000 on 1000 bytes sends all 1000, and the
  // provider ends normally.
  const size_t cut = reply.cut_after ? std::min(*reply.cut_after, length) : length;
  auto shared_body = std::make_shared<std::string>(std::move(body));
  response.set_content_provider(
      length, content_type,
      [this, shared_body, cut, stall_at = reply.stall_at, stall_for = reply.stall_for,
       release = std::move(reply.stall_until_released)](size_t offset, size_t,
                                                        httplib::DataSink& sink) {
        // One call writes everything: httplib calls again only while bytes are missing.
        size_t sent = offset;
        bool stalled = false;
        while (sent < cut) {
          // Writes in 16 KiB pieces, ending a piece early at stall_at so that the stall falls
          // exactly on that byte.
          size_t end = std::min(sent + kWriteChunk, cut);
          if (stall_at && !stalled && *stall_at >= sent && *stall_at < end) end = *stall_at;
          // With stall_at 100 on 1000 bytes, bytes 0 to 99 are written, the provider waits once,
          // then writes 100 to 999; the stalled flag stops the same byte from waiting twice.
          if (stall_at && !stalled && sent == *stall_at) {
            stalled = true;
            // A timed stall uses Sleep and a named one uses WaitForRelease; either returns false
            // when the server stops, which drops the connection.
            if (!(release.empty() ? Sleep(stall_for) : WaitForRelease(release))) return false;
            continue;
          }
          if (!sink.write(shared_body->data() + sent, end - sent)) return false;
          sent = end;
        }
        // Returning false makes httplib drop the connection with the body short.
        return cut == shared_body->size();
      });
}

void FakeVendorServer::SendGenerated(FakeReply::Generated generated,
                                     const std::string& content_type,
                                     httplib::Response& response) {
  using Generated = FakeReply::Generated;
  // An empty unit is allowed only when it repeats zero times, which also rules out an endless
  // empty unit.
  CHECK(!generated.unit.empty() || generated.repeat == 0) << "nothing to repeat";
  const bool endless = generated.repeat == Generated::kEndless;
  // A 10-byte head, a 4-byte unit repeated 3 times and a 2-byte tail give a length of 24; endless
  // bodies leave units_length at 0.
  const uint64_t units_length = endless ? 0 : generated.unit.size() * generated.repeat;
  const uint64_t length = generated.head.size() + units_length + generated.tail.size();
  // Whole units, with one more so that a piece may start anywhere inside the first.
  std::string units;
  if (!generated.unit.empty()) {
    // For a 10-byte unit this makes 1640 copies, or 16400 bytes: enough for a 16390-byte piece
    // starting at any skew inside the first unit.
    const size_t count = kWriteChunk / generated.unit.size() + 2;
    units.reserve(count * generated.unit.size());
    for (size_t i = 0; i < count; ++i) units += generated.unit;
  }
  auto write_from = [this, generated = std::move(generated), endless, units_length,
                     units = std::move(units)](uint64_t offset, httplib::DataSink& sink) {
    const uint64_t head = generated.head.size();
    const uint64_t unit = generated.unit.size();
    for (;;) {
      if (Stopping()) return false;
      std::string_view piece;
      if (offset < head) {
        piece = std::string_view(generated.head).substr(offset);
      } else if (endless || offset < head + units_length) {
        const uint64_t into = offset - head;
        // After a 10-byte head with 4-byte units, offset 25 is 15 bytes into the units, so the
        // piece starts at skew 3.
        const size_t skew = into % unit;
        uint64_t left = endless ? units.size() - unit : units_length - into;
        piece = std::string_view(units).substr(skew, std::min<uint64_t>(left, units.size() - unit));
      } else if (offset < head + units_length + generated.tail.size()) {
        piece = std::string_view(generated.tail).substr(offset - head - units_length);
      } else {
        return true;
      }
      if (!sink.write(piece.data(), piece.size())) return false;
      offset += piece.size();
    }
  };
  if (endless) {
    response.set_chunked_content_provider(
        content_type, [write_from](size_t offset, httplib::DataSink& sink) {
          return write_from(offset, sink);
        });
    return;
  }
  response.set_content_provider(
      length, content_type,
      [write_from](size_t offset, size_t, httplib::DataSink& sink) {
        return write_from(offset, sink);
      });
}

bool FakeVendorServer::Stopping() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stopping_;
}

bool FakeVendorServer::Sleep(base::TimeDelta delay) {
  std::unique_lock<std::mutex> hold(lock_);
  // Returns true when the delay passed, and false as soon as stopping_ is set, including when it
  // was already set before the wait.
  return !stop_signal_.wait_for(hold, delay, [this] { return stopping_; });
}

bool FakeVendorServer::WaitForRelease(const std::string& name) {
  std::unique_lock<std::mutex> hold(lock_);
  // A released name stays in the set, so later waits on it return at once; when the server is also
  // stopping, the result is false.
  stop_signal_.wait(hold, [&] { return stopping_ || released_.count(name) > 0; });
  return !stopping_;
}

std::string FakeVendorServer::CurrentStaple() const {
  // The staple follows the same leaf choice as Start(), and staple_ is read under the lock because
  // SetStaple may change it between handshakes.
  const TestPki::Leaf& leaf =
      options_.certificate == Certificate::kGood ? pki_.server() : pki_.revoked();
  std::lock_guard<std::mutex> hold(lock_);
  switch (staple_) {
    case Staple::kGood:
      return leaf.ocsp_good;
    case Staple::kRevoked:
      return leaf.ocsp_revoked;
    case Staple::kNone:
      return std::string();
  }
  return std::string();
}

// static
int FakeVendorServer::StapleCallback(SSL* ssl, void* arg) {
  const std::string der = static_cast<FakeVendorServer*>(arg)->CurrentStaple();
  if (der.empty()) return SSL_TLSEXT_ERR_NOACK;
  // OpenSSL takes ownership of the copy.
  auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(der.size()));
  std::memcpy(copy, der.data(), der.size());
  SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(der.size()));
  return SSL_TLSEXT_ERR_OK;
}

// static
void FakeVendorServer::InfoCallback(const SSL* ssl, int where, int) {
  // Counts each completed TLS handshake; the server object is found through the status argument
  // set on the same context in Start().
  if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
  void* server = nullptr;
  SSL_CTX_get_tlsext_status_arg(SSL_get_SSL_CTX(ssl), &server);
  static_cast<FakeVendorServer*>(server)->handshakes_++;
}

}  // namespace testing
