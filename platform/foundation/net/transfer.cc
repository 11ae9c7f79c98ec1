// One task's transfer on the I/O thread.
#include "platform/foundation/net/transfer.h"

#include <openssl/async.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <strings.h>

#include <atomic>
#include <cmath>
#include <utility>
#include <map>

#include "platform/base/logging.h"
#include "platform/foundation/net/curl_options.h"
#include "platform/foundation/net/sink_pipe.h"
#include "platform/foundation/net/url_session.h"
#include "platform/foundation/net/url_session_delegate.h"

namespace foundation::internal {

// What the session knows of one TLS connection, owned by the connection's SSL_CTX (curl makes
// one per connection) so that it lives exactly as long as the connection. I/O thread only.
struct ConnectionTrust {
  // The key under which the connection may be taken again (see ConnectionKey).
  std::string key;
  // The transfer whose handshake this is, until that transfer has the connection.
  std::weak_ptr<Transfer> handshaking;
  // The trust of the first handshake; none until it has been verified.
  std::shared_ptr<ServerTrust> trust;
};

namespace {

constexpr int kMaxRedirects = 16;
// Bytes waiting for the delegate beyond which the transfer pauses until they are taken.
constexpr size_t kPendingDataLimit = 8 << 20;
// The delegate queue hears of body bytes once this many have come since it was last told (or
// once they stop coming), not once per TLS record: every post wakes the delegate's thread.
constexpr uint64_t kDeliveryBatchBytes = 1 << 20;
constexpr long kReceiveBufferBytes = 256 * 1024;
// A completion handler's body is held in memory, and whoever takes one wants the reply's status
// and at most a short text: past this many bytes the transfer ends, the task completing with the
// reply and the bytes held.
constexpr size_t kMaxHandlerBodyBytes = 64 * 1024;
std::atomic<uint64_t> g_max_body_bytes{uint64_t{4} << 30};

ErrorRef UrlError(int code, const std::string& description, const base::Url& url) {
  return MakeError(kURLErrorDomain, code, {{kLocalizedDescriptionKey, description},
                                           {kErrorFailingURLStringKey, url.spec()}});
}

// Null when the session may make a request to |url|: http or https, plain http to loopback only.
ErrorRef CheckUrl(const base::Url& url) {
  if (!url.is_valid()) return UrlError(kURLErrorBadURL, "bad URL", url);
  if (!url.SchemeIsHTTPOrHTTPS() || url.host().empty()) {
    return UrlError(kURLErrorUnsupportedURL, "unsupported URL", url);
  }
  if (url.scheme() == "http" && !url.HostIsLoopback()) {
    return UrlError(kURLErrorAppTransportSecurityRequiresSecureConnection,
                    "plain http is refused for hosts other than loopback", url);
  }
  return nullptr;
}

int UrlErrorCode(CURLcode result) {
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return kURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return kURLErrorSecureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return kURLErrorNetworkConnectionLost;
    default:
      return kURLErrorUnknown;
  }
}

// Hands a delegate's answer on exactly once: dropped unanswered, it gives |fallback|.
template <typename Answer>
class AnswerOnce {
 public:
  AnswerOnce(base::OnceCallback<void(Answer)> deliver, Answer fallback)
      : deliver_(std::move(deliver)), fallback_(std::move(fallback)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() {
    if (deliver_) std::move(deliver_)(std::move(fallback_));
  }

  void Give(Answer answer) {
    if (deliver_) std::move(deliver_)(std::move(answer));
    deliver_ = nullptr;
  }

 private:
  base::OnceCallback<void(Answer)> deliver_;
  Answer fallback_;
};

// What decides whether curl may put a request on a kept connection, as far as the session can
// tell: the origin and the environment that picks the trust store and the proxy.
std::string ConnectionKey(const base::Url& url) {
  std::string key = url.scheme() + "://" + url.host() + ":" + std::to_string(url.EffectivePort());
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY",
                           "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = getenv(name);
    key += '\n';
    if (value) key += value;
  }
  return key;
}

// The latest connection with a verified trust for each key; a connection drops out by itself
// when curl closes it. I/O thread only.
std::map<std::string, std::weak_ptr<ConnectionTrust>>& KeptConnections() {
  static auto* const connections = new std::map<std::string, std::weak_ptr<ConnectionTrust>>();
  return *connections;
}

void FreeConnectionTrust(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<ConnectionTrust>*>(pointer);
}

int ConnectionTrustIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeConnectionTrust);
  CHECK(index >= 0);
  return index;
}

std::shared_ptr<ConnectionTrust> ConnectionTrustOf(SSL_CTX* context) {
  auto* trust = static_cast<std::shared_ptr<ConnectionTrust>*>(
      SSL_CTX_get_ex_data(context, ConnectionTrustIndex()));
  return trust ? *trust : nullptr;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

void SetMaxBodyBytesForTesting(uint64_t bytes) { g_max_body_bytes = bytes; }

Transfer::Transfer(std::weak_ptr<URLSessionDelegate> delegate,
                   std::shared_ptr<base::TaskRunner> queue, URLRequest request,
                   std::optional<std::string> upload, URLSessionTask::CompletionHandler handler,
                   std::shared_ptr<URLSessionBodySink> sink)
    : weak_delegate_(std::move(delegate)),
      queue_(std::move(queue)),
      upload_(std::move(upload)),
      collects_body_(handler != nullptr),
      sink_(std::move(sink)),
      handler_(std::move(handler)),
      request_(std::move(request)) {}

Transfer::~Transfer() {
  DCHECK(!easy_);
  curl_slist_free_all(header_list_);
}

void Transfer::EnsureStarted(URLSessionTask* task) {
  std::lock_guard<std::mutex> hold(start_lock_);
  if (started_) return;
  started_ = true;
  task_ = task->shared_from_this();
  delegate_ = weak_delegate_.lock();
  has_delegate_ = delegate_ != nullptr;
  keep_alive_ = queue_->AcquireKeepAlive();
}

void Transfer::Resume(URLSessionTask* task) {
  {
    std::lock_guard<std::mutex> hold(start_lock_);
    if (started_) return;
  }
  EnsureStarted(task);
  task->SetState(URLSessionTask::State::kRunning);
  IOThread::Get()->PostTask([self = shared_from_this()] { self->Start(); });
}

void Transfer::Cancel(URLSessionTask* task) {
  EnsureStarted(task);
  IOThread::Get()->PostTask([self = shared_from_this()] {
    self->Finish(UrlError(kURLErrorCancelled, "cancelled", self->request_.URL()));
  });
}

void Transfer::Start() {
  if (done_) return;
  if (sink_) {
    std::weak_ptr<Transfer> weak = weak_from_this();
    SinkPipe::Events events;
    events.wrote = [weak](uint64_t bytes, bool caught_up) {
      if (std::shared_ptr<Transfer> self = weak.lock()) self->NoteWritten(bytes, caught_up);
    };
    events.room = [weak] {
      IOThread::Get()->PostTask([weak] {
        if (std::shared_ptr<Transfer> self = weak.lock()) self->Unpause();
      });
    };
    events.refused = [weak] {
      IOThread::Get()->PostTask([weak] {
        if (std::shared_ptr<Transfer> self = weak.lock()) self->OnSinkRefused();
      });
    };
    pipe_ = std::make_shared<SinkPipe>(sink_, std::move(events));
  }
  if (ErrorRef error = CheckUrl(request_.URL())) return Finish(std::move(error));
  BeginHop();
}

void Transfer::BeginHop() {
  status_ = 0;
  headers_.clear();
  redirect_url_.reset();
  redirect_hop_done_ = false;
  received_ = 0;
  candidate_.reset();
  judged_.reset();
  verdict_ = Verdict::kNone;
  // Only a delegate can judge trust; without one, the connection's own verification decides.
  // A kept connection is judged before the request is handed to curl, which may then send it
  // at once; a new connection is judged inside its handshake.
  bool https = request_.URL().scheme() == "https";
  if (https && has_delegate_ && !fresh_connect_) {
    auto kept = KeptConnections().find(ConnectionKey(request_.URL()));
    if (kept != KeptConnections().end()) candidate_ = kept->second.lock();
    if (candidate_) return RaiseChallenge(candidate_->trust);
  }
  StartRequest();
}

void Transfer::StartRequest() {
  easy_ = curl_easy_init();
  CHECK(easy_);
  SetCommonCurlOptions(easy_);
  curl_easy_setopt(easy_, CURLOPT_URL, request_.URL().spec().c_str());

  const std::optional<std::string>& body = upload_ ? upload_ : request_.HTTPBody();
  const std::string& method = request_.HTTPMethod();
  bool sends_body = body.has_value() && method != "GET" && method != "HEAD";
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  bool has_content_type = false;
  for (const auto& [name, value] : request_.allHTTPHeaderFields()) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) has_content_type = true;
    // "Name;" is libcurl's way to send a field with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  header_list_ = curl_slist_append(header_list_, "Expect:");
  if (sends_body && !has_content_type) {
    header_list_ = curl_slist_append(header_list_, "Content-Type;");
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

  // An idle time-out, as the platform's: no byte for the interval fails the request, however
  // long the whole transfer takes. curl's low-speed check averages over several seconds, so
  // the progress callback measures the silence itself; the low-speed check stays as a backstop
  // and makes curl look at the transfer every second.
  double interval = request_.timeoutInterval();
  bool judged_in_handshake = has_delegate_ && request_.URL().scheme() == "https";
  if (!judged_in_handshake) {
    // Where the delegate judges the handshake, its answer may take a while that is no silence
    // of the server's; the progress check below times the connection there.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::ceil(interval * 1000)));
  }
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(std::ceil(interval))));
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  last_activity_ = std::chrono::steady_clock::now();
  last_download_ = last_upload_ = 0;
  if (request_.URL().scheme() == "https") {
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
    // A resumed session shows no certificate, so there would be no chain to judge.
    curl_easy_setopt(easy_, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, PrereqCallback);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    if (fresh_connect_) curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  }
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  error_buffer_[0] = 0;
  self_ = shared_from_this();
  IOThread::Get()->AddTransfer(easy_, this);
}

void Transfer::OnTransferDone(CURL* easy, CURLcode result) {
  DCHECK(easy == easy_);
  std::shared_ptr<Transfer> self = std::move(self_);
  OnRequestDone(result);
}

void Transfer::RaiseChallenge(std::shared_ptr<ServerTrust> trust) {
  std::string host = trust->host();
  URLAuthenticationChallenge challenge(std::move(host), std::move(trust));
  queue_->PostTask(FROM_HERE, [self = shared_from_this(), challenge = std::move(challenge)] {
    // Dropping the handler unanswered cancels, so a task never waits for ever.
    auto answer = std::make_unique<AnswerOnce<URLSessionAuthChallengeDisposition>>(
        [self](URLSessionAuthChallengeDisposition disposition) {
          IOThread::Get()->PostTask([self, disposition] { self->OnChallengeAnswer(disposition); });
        },
        URLSessionAuthChallengeDisposition::kCancelAuthenticationChallenge);
    self->delegate_->didReceiveChallenge(
        self->task_->session(), self->task_.get(), challenge,
        [answer = std::move(answer)](URLSessionAuthChallengeDisposition disposition,
                                     std::shared_ptr<URLCredential>) mutable {
          answer->Give(disposition);
        });
  });
}

void Transfer::OnChallengeAnswer(URLSessionAuthChallengeDisposition disposition) {
  bool refused =
      disposition == URLSessionAuthChallengeDisposition::kCancelAuthenticationChallenge;
  last_activity_ = std::chrono::steady_clock::now();
  if (verdict_ == Verdict::kWaiting) {
    // curl's next pass resumes the handshake, which reads the verdict.
    verdict_ = refused ? Verdict::kRefused : Verdict::kAccepted;
    return;
  }
  if (done_) return;
  if (refused) return Finish(UrlError(kURLErrorCancelled, "server trust refused", request_.URL()));
  judged_ = std::move(candidate_);
  StartRequest();
}

bool Transfer::OnHandshakeTrust(std::shared_ptr<ConnectionTrust> connection) {
  if (!has_delegate_) return true;
  // Outside a suspendable job the handshake could only wait by blocking the thread.
  if (!ASYNC_get_current_job()) return false;
  verdict_ = Verdict::kWaiting;
  RaiseChallenge(connection->trust);
  while (verdict_ == Verdict::kWaiting) ASYNC_pause_job();
  if (verdict_ != Verdict::kAccepted) return false;
  judged_ = std::move(connection);
  return true;
}

bool Transfer::OnConnectionReady() {
  curl_tlssessioninfo* info = nullptr;
  SSL* ssl = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
      info->backend == CURLSSLBACKEND_OPENSSL) {
    ssl = static_cast<SSL*>(info->internals);
  }
  std::shared_ptr<ConnectionTrust> connection =
      ssl ? ConnectionTrustOf(SSL_get_SSL_CTX(ssl)) : nullptr;
  if (connection && connection->handshaking.lock().get() == this) {
    // The handshake is over: the connection may serve any transfer from now on.
    connection->handshaking.reset();
    SSL_clear_mode(ssl, SSL_MODE_ASYNC);
  }
  if (!has_delegate_ || (connection && connection == judged_)) return true;
  rejudge_ = true;
  return false;
}

void Transfer::OnRequestDone(CURLcode result) {
  std::string message = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(result);
  ReleaseEasy();
  if (deferred_error_) return Finish(std::move(deferred_error_));
  if (verdict_ == Verdict::kRefused) {
    return Finish(UrlError(kURLErrorCancelled, "server trust refused", request_.URL()));
  }
  if (rejudge_) {
    rejudge_ = false;
    if (fresh_connect_) {
      return Finish(UrlError(kURLErrorSecureConnectionFailed, "no judged connection",
                             request_.URL()));
    }
    fresh_connect_ = true;
    return BeginHop();
  }
  if (result != CURLE_OK) {
    // Ended on purpose once the handler's body was held: the reply is the task's outcome.
    if (body_held_) return Finish(nullptr);
    if (timed_out_) {
      return Finish(UrlError(kURLErrorTimedOut, "the request timed out", request_.URL()));
    }
    if (too_long_) {
      return Finish(UrlError(kURLErrorDataLengthExceedsMaximum, "reply too long", request_.URL()));
    }
    if (sink_refused_) {
      return Finish(UrlError(kURLErrorCancelled, "reply refused", request_.URL()));
    }
    return Finish(UrlError(UrlErrorCode(result), message, request_.URL()));
  }
  if (!redirect_url_) return Finish(nullptr);
  // A redirect without a body: the delegate's answer decides what comes next.
  redirect_hop_done_ = true;
}

void Transfer::AskRedirect() {
  URLRequest proposed = request_;
  proposed.setURL(*redirect_url_);
  queue_->PostTask(FROM_HERE, [self = shared_from_this(), proposed = std::move(proposed)] {
    auto answer = std::make_unique<AnswerOnce<std::optional<URLRequest>>>(
        [self](std::optional<URLRequest> request) {
          IOThread::Get()->PostTask([self, request = std::move(request)]() mutable {
            self->OnRedirectAnswer(std::move(request));
          });
        },
        std::nullopt);
    self->delegate_->willPerformHTTPRedirection(
        self->task_->session(), self->task_.get(), *self->response_, proposed,
        [answer = std::move(answer)](std::optional<URLRequest> request) mutable {
          answer->Give(std::move(request));
        });
  });
}

void Transfer::OnRedirectAnswer(std::optional<URLRequest> request) {
  if (done_) return;
  if (!request) return RefuseRedirect();
  if (++redirects_ > kMaxRedirects) {
    return Finish(UrlError(kURLErrorHTTPTooManyRedirects, "too many redirects", request->URL()));
  }
  if (ErrorRef error = CheckUrl(request->URL())) return Finish(std::move(error));
  // The redirect's body is never read: the hop ends here, with its connection if need be.
  ReleaseEasy();
  request_ = std::move(*request);
  task_->SetCurrentRequest(request_);
  fresh_connect_ = false;
  BeginHop();
}

void Transfer::RefuseRedirect() {
  // The redirect reply is the task's reply: its body, paused until now, comes as any body.
  redirect_url_.reset();
  if (sink_ && !sink_->acceptResponse(*response_)) {
    sink_refused_ = true;
    return Finish(UrlError(kURLErrorCancelled, "reply refused", request_.URL()));
  }
  if (redirect_hop_done_) return Finish(nullptr);
  Unpause();
}

void Transfer::Finish(ErrorRef error) {
  if (done_) return;
  if (verdict_ == Verdict::kWaiting) {
    // A handshake suspended in its job must run to its end, or the job would never be freed:
    // refuse it, and end once curl reports the failed connection.
    verdict_ = Verdict::kRefused;
    if (!deferred_error_) deferred_error_ = std::move(error);
    return;
  }
  done_ = true;
  ReleaseEasy();
  candidate_.reset();
  judged_.reset();
  auto complete = [self = shared_from_this(),
                   keep_alive = std::move(keep_alive_)](ErrorRef error) mutable {
    keep_alive->PostTaskAndRelease(FROM_HERE, [self, error = std::move(error)] {
      self->DeliverCompletion(error);
    });
  };
  if (!pipe_) return complete(std::move(error));
  // After the last byte the sink was given has been written, so that whoever reads what it
  // wrote on hearing of the completion finds all of it.
  pipe_->Close([complete = std::move(complete), error = std::move(error),
                url = request_.URL()](bool refused) mutable {
    if (!error && refused) error = UrlError(kURLErrorCancelled, "reply refused", url);
    complete(std::move(error));
  });
}

void Transfer::OnSinkRefused() {
  if (done_) return;
  sink_refused_ = true;
  Finish(UrlError(kURLErrorCancelled, "reply refused", request_.URL()));
}

void Transfer::ReleaseEasy() {
  if (!easy_) return;
  IOThread::Get()->RemoveTransfer(easy_);
  curl_easy_cleanup(easy_);
  easy_ = nullptr;
  self_.reset();
}

void Transfer::Unpause() {
  if (!easy_ || done_) return;
  last_activity_ = std::chrono::steady_clock::now();
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

bool Transfer::OnProgress(curl_off_t download_now, curl_off_t upload_now) {
  auto now = std::chrono::steady_clock::now();
  if (download_now != last_download_ || upload_now != last_upload_) {
    last_download_ = download_now;
    last_upload_ = upload_now;
    last_activity_ = now;
    return true;
  }
  // The bytes have stopped for now: whatever was batched goes on.
  FlushDelivery();
  if (verdict_ == Verdict::kWaiting) return true;  // the delegate is judging the handshake
  if (redirect_url_) return true;                   // the delegate is judging the redirect
  {
    // A paused transfer waits for its delegate, not for the server.
    std::lock_guard<std::mutex> hold(data_lock_);
    if (paused_) return true;
  }
  if (pipe_ && pipe_->WaitingForRoom()) return true;
  auto limit = std::chrono::duration<double>(request_.timeoutInterval());
  if (now - last_activity_ <= limit) return true;
  timed_out_ = true;
  return false;
}

bool Transfer::OnHeaderLine(std::string line) {
  last_activity_ = std::chrono::steady_clock::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim reply's fields are not the final reply's.
    headers_.clear();
    size_t space = line.find(' ');
    status_ = space == std::string::npos ? 0 : atoi(line.c_str() + space + 1);
    return true;
  }
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      headers_.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return true;
  }
  if (status_ >= 100 && status_ < 200) return true;
  response_ = std::make_shared<HTTPURLResponse>(request_.URL(), status_, headers_);
  task_->SetResponse(response_);
  // Without a delegate nobody follows a redirect, so the redirect is the final reply.
  if (status_ >= 300 && status_ < 400 && has_delegate_) {
    if (std::optional<std::string> location = response_->valueForHTTPHeaderField("Location")) {
      base::Url target = request_.URL().Resolve(*location);
      if (target.is_valid()) redirect_url_ = std::move(target);
    }
  }
  if (redirect_url_) {
    // Asked before any of the body is read, so that a followed redirect's body is never taken
    // and a refused one's comes at the pace its reader takes it.
    AskRedirect();
    return true;
  }
  if (sink_ && !sink_->acceptResponse(*response_)) {
    sink_refused_ = true;
    return false;
  }
  return true;
}

size_t Transfer::OnBody(const char* data, size_t size) {
  if (received_ + size > g_max_body_bytes) {
    too_long_ = true;
    return 0;
  }
  if (redirect_url_) {
    // curl hands these bytes again once the delegate has refused the redirect.
    return CURL_WRITEFUNC_PAUSE;
  }
  if (sink_) {
    if (pipe_->Refused()) {
      sink_refused_ = true;
      return 0;
    }
    // curl hands these bytes again once the sink thread has made room.
    if (!pipe_->Push(data, size)) return CURL_WRITEFUNC_PAUSE;
  } else if (collects_body_) {
    if (body_.size() + size > kMaxHandlerBodyBytes) {
      body_.append(data, kMaxHandlerBodyBytes - body_.size());
      body_held_ = true;
      return 0;
    }
    body_.append(data, size);
  } else {
    std::lock_guard<std::mutex> hold(data_lock_);
    if (pending_.size() >= kPendingDataLimit) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  if (!collects_body_ && !sink_) QueueForDelegate(data, size);
  received_ += size;
  return size;
}

void Transfer::QueueForDelegate(const char* data, size_t size) {
  std::lock_guard<std::mutex> hold(data_lock_);
  pending_.append(data, size);
  unposted_ += size;
  PostDeliveryLocked(false);
}

void Transfer::NoteWritten(uint64_t bytes, bool caught_up) {
  std::lock_guard<std::mutex> hold(data_lock_);
  written_ += bytes;
  unposted_ += bytes;
  PostDeliveryLocked(caught_up);
}

void Transfer::FlushDelivery() {
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    PostDeliveryLocked(true);
  }
  if (pipe_) pipe_->Flush();
}

void Transfer::PostDeliveryLocked(bool now) {
  if (delivery_posted_ || (pending_.empty() && written_ == 0)) return;
  if (!now && unposted_ < kDeliveryBatchBytes) return;
  delivery_posted_ = true;
  unposted_ = 0;
  queue_->PostTask(FROM_HERE, [self = shared_from_this()] { self->DeliverData(); });
}

void Transfer::DeliverData() {
  std::string data;
  uint64_t written = 0;
  bool resume = false;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    data.swap(pending_);
    written = std::exchange(written_, 0);
    delivery_posted_ = false;
    resume = paused_;
    paused_ = false;
  }
  if (resume) IOThread::Get()->PostTask([self = shared_from_this()] { self->Unpause(); });
  if (!data.empty() && delegate_ && task_) {
    delegate_->didReceiveData(task_->session(), task_.get(), data);
  }
  if (written > 0 && delegate_ && task_) {
    delegate_->didWriteData(task_->session(), task_.get(), written);
  }
}

void Transfer::DeliverCompletion(ErrorRef error) {
  DeliverData();
  task_->SetState(URLSessionTask::State::kCompleted);
  if (handler_) {
    std::move(handler_)(std::move(body_), response_, std::move(error));
  } else if (delegate_) {
    delegate_->didCompleteWithError(task_->session(), task_.get(), std::move(error));
  }
  // The task is over: let go of everything it kept alive.
  handler_ = nullptr;
  delegate_.reset();
  task_.reset();
}

size_t Transfer::HeaderCallback(char* data, size_t size, size_t count, void* self) {
  // Any other count than the one given makes curl end the transfer.
  return static_cast<Transfer*>(self)->OnHeaderLine(std::string(data, size * count)) ? size * count
                                                                                     : 0;
}

size_t Transfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->OnBody(data, size * count);
}

int Transfer::ProgressCallback(void* self, curl_off_t, curl_off_t download_now, curl_off_t,
                               curl_off_t upload_now) {
  return static_cast<Transfer*>(self)->OnProgress(download_now, upload_now) ? 0 : 1;
}

CURLcode Transfer::SslContextCallback(CURL*, void* ssl_ctx, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  SSL_CTX* context = static_cast<SSL_CTX*>(ssl_ctx);
  // The host is part of the chain's verification, so that a delegate is only ever asked about a
  // chain that names the server.
  std::string host = transfer->request_.URL().host();
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1 &&
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
    return CURLE_SSL_CERTPROBLEM;
  }
  SSL_CTX_set_tlsext_status_type(context, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_set_tlsext_status_cb(context, StatusCallback);
  auto connection = std::make_shared<ConnectionTrust>();
  connection->key = ConnectionKey(transfer->request_.URL());
  connection->handshaking = transfer->weak_from_this();
  SSL_CTX_set_ex_data(context, ConnectionTrustIndex(),
                      new std::shared_ptr<ConnectionTrust>(std::move(connection)));
  // The handshake runs as a job that the status callback can suspend while the delegate judges.
  if (transfer->has_delegate_) SSL_CTX_set_mode(context, SSL_MODE_ASYNC);
  return CURLE_OK;
}

int Transfer::StatusCallback(struct ssl_st* ssl, void*) {
  // Runs in the handshake, once the chain has been verified and the staple (if any) received;
  // the staple's verdict is the delegate's to draw.
  std::shared_ptr<ConnectionTrust> connection = ConnectionTrustOf(SSL_get_SSL_CTX(ssl));
  // A second handshake on a connection (a renegotiation) would bring a chain nobody judges.
  if (!connection || connection->trust) return 0;
  std::shared_ptr<Transfer> transfer = connection->handshaking.lock();
  if (!transfer) return 0;
  connection->trust = ServerTrust::FromConnection(ssl, transfer->request_.URL().host());
  if (!connection->trust) return 0;
  KeptConnections()[connection->key] = connection;
  // A suspended handshake is always resumed to its end (see Finish), so these references are
  // let go of.
  return transfer->OnHandshakeTrust(std::move(connection)) ? 1 : 0;
}

int Transfer::PrereqCallback(void* self, char*, char*, int, int) {
  return static_cast<Transfer*>(self)->OnConnectionReady() ? CURL_PREREQFUNC_OK
                                                           : CURL_PREREQFUNC_ABORT;
}

}  // namespace foundation::internal
