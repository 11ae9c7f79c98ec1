// One task's transfer on the I/O thread.
#include "platform/foundation/net/transfer.h"

#include <openssl/ssl.h>
#include <strings.h>

#include <atomic>
#include <cmath>

#include "platform/base/logging.h"
#include "platform/foundation/net/curl_options.h"
#include "platform/foundation/net/url_session.h"
#include "platform/foundation/net/url_session_delegate.h"

namespace foundation::internal {
namespace {

constexpr int kMaxRedirects = 16;
// Bytes waiting for the delegate beyond which the transfer pauses until they are taken.
constexpr size_t kPendingDataLimit = 8 << 20;
constexpr long kReceiveBufferBytes = 256 * 1024;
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
                   std::optional<std::string> upload, URLSessionTask::CompletionHandler handler)
    : weak_delegate_(std::move(delegate)),
      queue_(std::move(queue)),
      upload_(std::move(upload)),
      collects_body_(handler != nullptr),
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
  if (ErrorRef error = CheckUrl(request_.URL())) return Finish(std::move(error));
  BeginHop();
}

void Transfer::BeginHop() {
  status_ = 0;
  headers_.clear();
  redirect_url_.reset();
  redirect_body_.clear();
  received_ = 0;
  trust_.reset();
  pin_.clear();
  // Only a delegate can judge trust; without one, the connection's own verification decides.
  bool https = request_.URL().scheme() == "https";
  if (https && has_delegate_) {
    StartTrustCheck();
  } else {
    StartRequest();
  }
}

void Transfer::StartTrustCheck() {
  phase_ = Phase::kTrustCheck;
  easy_ = curl_easy_init();
  CHECK(easy_);
  SetCommonCurlOptions(easy_);
  curl_easy_setopt(easy_, CURLOPT_URL, request_.URL().spec().c_str());
  curl_easy_setopt(easy_, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::ceil(request_.timeoutInterval() * 1000)));
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  error_buffer_[0] = 0;
  self_ = shared_from_this();
  IOThread::Get()->AddTransfer(easy_, this);
}

void Transfer::StartRequest() {
  phase_ = Phase::kRequest;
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
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(interval * 1000)));
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(std::ceil(interval))));
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  last_activity_ = std::chrono::steady_clock::now();
  last_download_ = last_upload_ = 0;
  if (!pin_.empty()) curl_easy_setopt(easy_, CURLOPT_PINNEDPUBLICKEY, pin_.c_str());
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
  if (phase_ == Phase::kTrustCheck) {
    OnTrustCheckDone(result);
  } else {
    OnRequestDone(result);
  }
}

void Transfer::OnTrustCheckDone(CURLcode result) {
  std::string message = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(result);
  ReleaseEasy();
  if (result != CURLE_OK) return Finish(UrlError(UrlErrorCode(result), message, request_.URL()));
  if (!trust_) {
    return Finish(UrlError(kURLErrorSecureConnectionFailed, "no server trust", request_.URL()));
  }
  URLAuthenticationChallenge challenge(trust_->host(), trust_);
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
  if (done_) return;
  if (disposition == URLSessionAuthChallengeDisposition::kCancelAuthenticationChallenge) {
    return Finish(UrlError(kURLErrorCancelled, "server trust refused", request_.URL()));
  }
  // The request runs on a new connection; the pin makes it the server that was judged.
  pin_ = trust_->leafKeyPin();
  StartRequest();
}

void Transfer::OnRequestDone(CURLcode result) {
  std::string message = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(result);
  ReleaseEasy();
  if (result != CURLE_OK) {
    if (timed_out_) {
      return Finish(UrlError(kURLErrorTimedOut, "the request timed out", request_.URL()));
    }
    if (too_long_) {
      return Finish(UrlError(kURLErrorDataLengthExceedsMaximum, "reply too long", request_.URL()));
    }
    return Finish(UrlError(UrlErrorCode(result), message, request_.URL()));
  }
  if (!redirect_url_) return Finish(nullptr);
  if (!has_delegate_) return RefuseRedirect();  // nobody to ask: no redirect is followed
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
  request_ = std::move(*request);
  task_->SetCurrentRequest(request_);
  BeginHop();
}

void Transfer::RefuseRedirect() {
  // The redirect reply is the task's reply: its body is delivered as any body would be.
  std::string body = std::move(redirect_body_);
  redirect_body_.clear();
  if (collects_body_) {
    body_ = std::move(body);
  } else if (!body.empty()) {
    QueueForDelegate(body.data(), body.size());
  }
  Finish(nullptr);
}

void Transfer::Finish(ErrorRef error) {
  if (done_) return;
  done_ = true;
  ReleaseEasy();
  trust_.reset();
  std::unique_ptr<base::KeepAlive> keep_alive = std::move(keep_alive_);
  keep_alive->PostTaskAndRelease(FROM_HERE, [self = shared_from_this(), error] {
    self->DeliverCompletion(error);
  });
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
  {
    // A paused transfer waits for its delegate, not for the server.
    std::lock_guard<std::mutex> hold(data_lock_);
    if (paused_) return true;
  }
  auto limit = std::chrono::duration<double>(request_.timeoutInterval());
  if (now - last_activity_ <= limit) return true;
  timed_out_ = true;
  return false;
}

void Transfer::OnHeaderLine(std::string line) {
  last_activity_ = std::chrono::steady_clock::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim reply's fields are not the final reply's.
    headers_.clear();
    size_t space = line.find(' ');
    status_ = space == std::string::npos ? 0 : atoi(line.c_str() + space + 1);
    return;
  }
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      headers_.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return;
  }
  if (status_ >= 100 && status_ < 200) return;
  response_ = std::make_shared<HTTPURLResponse>(request_.URL(), status_, headers_);
  task_->SetResponse(response_);
  if (status_ >= 300 && status_ < 400) {
    if (std::optional<std::string> location = response_->valueForHTTPHeaderField("Location")) {
      base::Url target = request_.URL().Resolve(*location);
      if (target.is_valid()) redirect_url_ = std::move(target);
    }
  }
}

size_t Transfer::OnBody(const char* data, size_t size) {
  if (received_ + size > g_max_body_bytes) {
    too_long_ = true;
    return 0;
  }
  if (redirect_url_) {
    redirect_body_.append(data, size);
  } else if (collects_body_) {
    body_.append(data, size);
  } else {
    std::lock_guard<std::mutex> hold(data_lock_);
    if (pending_.size() >= kPendingDataLimit) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  if (!redirect_url_ && !collects_body_) QueueForDelegate(data, size);
  received_ += size;
  return size;
}

void Transfer::QueueForDelegate(const char* data, size_t size) {
  std::lock_guard<std::mutex> hold(data_lock_);
  pending_.append(data, size);
  if (delivery_posted_) return;
  delivery_posted_ = true;
  queue_->PostTask(FROM_HERE, [self = shared_from_this()] { self->DeliverData(); });
}

void Transfer::DeliverData() {
  std::string data;
  bool resume = false;
  {
    std::lock_guard<std::mutex> hold(data_lock_);
    data.swap(pending_);
    delivery_posted_ = false;
    resume = paused_;
    paused_ = false;
  }
  if (resume) IOThread::Get()->PostTask([self = shared_from_this()] { self->Unpause(); });
  if (!data.empty() && delegate_ && task_) {
    delegate_->didReceiveData(task_->session(), task_.get(), data);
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
  static_cast<Transfer*>(self)->OnHeaderLine(std::string(data, size * count));
  return size * count;
}

size_t Transfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->OnBody(data, size * count);
}

int Transfer::ProgressCallback(void* self, curl_off_t, curl_off_t download_now, curl_off_t,
                               curl_off_t upload_now) {
  return static_cast<Transfer*>(self)->OnProgress(download_now, upload_now) ? 0 : 1;
}

CURLcode Transfer::SslContextCallback(CURL*, void* ssl_ctx, void* self) {
  SSL_CTX* context = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_tlsext_status_type(context, TLSEXT_STATUSTYPE_ocsp);
  SSL_CTX_set_tlsext_status_cb(context, StatusCallback);
  SSL_CTX_set_tlsext_status_arg(context, self);
  return CURLE_OK;
}

int Transfer::StatusCallback(struct ssl_st* ssl, void* self) {
  // Runs in the handshake, once the chain has been verified and the staple (if any) received;
  // the staple's verdict is the delegate's to draw.
  auto* transfer = static_cast<Transfer*>(self);
  transfer->trust_ = ServerTrust::FromConnection(ssl, transfer->request_.URL().host());
  return 1;
}

}  // namespace foundation::internal
