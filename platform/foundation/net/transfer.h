// The life of one session task on the I/O thread. For https with a delegate, every request is
// judged by the delegate before any of its bytes is sent, on the connection that carries it: a
// new connection's handshake waits (suspended, never blocking the thread) while the delegate
// answers the challenge of its trust; a kept connection to the same host is judged from the
// trust of its first handshake before curl is given the request, and a request that curl puts
// on any other connection is started again on a new one. Redirects are handed to the delegate
// before any of their body is read (a followed redirect's body never is); body bytes are posted
// to the delegate queue in order, with the transfer paused while too many are waiting there; one
// completion is posted last, with the keep-alive released as it is.
#ifndef PLATFORM_FOUNDATION_NET_TRANSFER_H_
#define PLATFORM_FOUNDATION_NET_TRANSFER_H_

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/task_runner.h"
#include "platform/foundation/error.h"
#include "platform/foundation/net/http_url_response.h"
#include "platform/foundation/net/io_thread.h"
#include "platform/foundation/net/server_trust.h"
#include "platform/foundation/net/url_authentication_challenge.h"
#include "platform/foundation/net/url_request.h"
#include "platform/foundation/net/url_session_body_sink.h"
#include "platform/foundation/net/url_session_task.h"

namespace foundation {

class URLSessionDelegate;

namespace internal {

struct ConnectionTrust;
class SinkPipe;

// Bodies beyond this many bytes fail the transfer (4 GiB unless a test lowers it).
void SetMaxBodyBytesForTesting(uint64_t bytes);

class Transfer : public IOThread::Client, public std::enable_shared_from_this<Transfer> {
 public:
  // |upload| replaces the request's body; a |handler| takes the place of the delegate's data
  // and completion calls; a |sink| takes the body on the session layer's sink thread.
  Transfer(std::weak_ptr<URLSessionDelegate> delegate, std::shared_ptr<base::TaskRunner> queue,
           URLRequest request, std::optional<std::string> upload,
           URLSessionTask::CompletionHandler handler,
           std::shared_ptr<URLSessionBodySink> sink = nullptr);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() override;

  // Starts |task| once. Any thread.
  void Resume(URLSessionTask* task);
  // Ends |task| with a cancellation error unless it has ended. Any thread.
  void Cancel(URLSessionTask* task);

  // IOThread::Client:
  void OnTransferDone(CURL* easy, CURLcode result) override;

 private:
  // The delegate's verdict on the trust of the handshake in progress.
  enum class Verdict { kNone, kWaiting, kAccepted, kRefused };

  // Takes the task's references and the keep-alive on the first resume or cancel.
  void EnsureStarted(URLSessionTask* task);

  // I/O thread.
  void Start();
  void BeginHop();
  void StartRequest();
  void OnRequestDone(CURLcode result);
  // Posts the challenge of |trust| to the delegate; its answer comes back to OnChallengeAnswer.
  void RaiseChallenge(std::shared_ptr<ServerTrust> trust);
  void OnChallengeAnswer(URLSessionAuthChallengeDisposition disposition);
  // Inside the handshake of a connection this transfer opened: whether to go on with it.
  bool OnHandshakeTrust(std::shared_ptr<ConnectionTrust> connection);
  // Once curl has a connection for the request, before sending it: whether it may be sent.
  bool OnConnectionReady();
  // Posts the redirect of the reply just received to the delegate; its answer comes back to
  // OnRedirectAnswer.
  void AskRedirect();
  void OnRedirectAnswer(std::optional<URLRequest> request);
  void RefuseRedirect();
  void Finish(ErrorRef error);
  void ReleaseEasy();
  void Unpause();
  // False when a body sink refused the reply.
  bool OnHeaderLine(std::string line);
  size_t OnBody(const char* data, size_t size);
  bool OnProgress(curl_off_t download_now, curl_off_t upload_now);
  void QueueForDelegate(const char* data, size_t size);
  // The sink refused a write: the transfer ends.
  void OnSinkRefused();
  // Any thread. The sink took |bytes| more; |caught_up|: tell the delegate now.
  void NoteWritten(uint64_t bytes, bool caught_up);
  // Tells the delegate of every byte taken so far, batch or not.
  void FlushDelivery();
  // Posts a delivery when none is on its way and a batch has gathered (|now|: any bytes).
  void PostDeliveryLocked(bool now);

  // Delegate queue.
  void DeliverData();
  void DeliverCompletion(ErrorRef error);

  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
  static int ProgressCallback(void* self, curl_off_t download_total, curl_off_t download_now,
                              curl_off_t upload_total, curl_off_t upload_now);
  static CURLcode SslContextCallback(CURL* easy, void* ssl_ctx, void* self);
  static int StatusCallback(struct ssl_st* ssl, void* unused);
  static int PrereqCallback(void* self, char* conn_primary_ip, char* conn_local_ip,
                            int conn_primary_port, int conn_local_port);

  const std::weak_ptr<URLSessionDelegate> weak_delegate_;
  const std::shared_ptr<base::TaskRunner> queue_;
  const std::optional<std::string> upload_;
  const bool collects_body_;
  // Takes the body on the sink thread; null when the delegate gets it.
  const std::shared_ptr<URLSessionBodySink> sink_;

  // Set by the first resume or cancel, before anything is posted; released on the delegate
  // queue once the completion has been delivered.
  std::mutex start_lock_;
  bool started_ = false;  // guarded by start_lock_
  std::shared_ptr<URLSessionTask> task_;
  std::shared_ptr<URLSessionDelegate> delegate_;
  bool has_delegate_ = false;
  std::unique_ptr<base::KeepAlive> keep_alive_;
  URLSessionTask::CompletionHandler handler_;

  // I/O thread only.
  URLRequest request_;
  bool done_ = false;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::shared_ptr<Transfer> self_;  // keeps this alive while curl holds |easy_|
  char error_buffer_[CURL_ERROR_SIZE] = {};
  // The kept connection whose trust is before the delegate, ahead of the request.
  std::shared_ptr<ConnectionTrust> candidate_;
  // The connection whose trust the delegate accepted for this request.
  std::shared_ptr<ConnectionTrust> judged_;
  Verdict verdict_ = Verdict::kNone;
  // The request went to a connection nobody judged for it; it starts again on a new one.
  bool rejudge_ = false;
  bool fresh_connect_ = false;
  // An end that came while the handshake waited; delivered once the handshake has stopped.
  ErrorRef deferred_error_;
  int redirects_ = 0;
  int status_ = 0;
  HTTPURLResponse::HeaderFields headers_;
  // The redirect before the delegate; its body waits (the transfer paused) for the answer.
  std::optional<base::Url> redirect_url_;
  // The redirect's hop ended before the answer came.
  bool redirect_hop_done_ = false;
  uint64_t received_ = 0;
  bool too_long_ = false;
  // A completion handler's body reached its bound: the transfer ended there, with the reply.
  bool body_held_ = false;
  bool sink_refused_ = false;
  bool timed_out_ = false;
  std::chrono::steady_clock::time_point last_activity_;
  curl_off_t last_download_ = 0;
  curl_off_t last_upload_ = 0;
  // Written on the I/O thread, read on the delegate queue after the completion is posted.
  std::shared_ptr<const HTTPURLResponse> response_;
  std::string body_;
  // Carries the body to |sink_|; made when the transfer starts.
  std::shared_ptr<SinkPipe> pipe_;

  // Bytes on their way to the delegate.
  std::mutex data_lock_;
  std::string pending_;          // guarded by data_lock_
  bool delivery_posted_ = false; // guarded by data_lock_
  bool paused_ = false;          // guarded by data_lock_
  uint64_t written_ = 0;         // taken by the sink, not yet told; guarded by data_lock_
  uint64_t unposted_ = 0;        // come since the last delivery was posted; guarded by data_lock_
};

}  // namespace internal
}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_TRANSFER_H_
