// One request of a session, from creation (suspended) through resume to its single completion.
// The public face of a transfer that runs on the session's I/O thread; every accessor may be
// called from any thread. A running task keeps itself, its session and the session's delegate
// alive until its completion has been delivered.
#ifndef PLATFORM_FOUNDATION_NET_URL_SESSION_TASK_H_
#define PLATFORM_FOUNDATION_NET_URL_SESSION_TASK_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/callback.h"
#include "platform/foundation/error.h"
#include "platform/foundation/net/http_url_response.h"
#include "platform/foundation/net/url_request.h"

namespace foundation {

class URLSession;
namespace internal {
class Transfer;
}

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
 public:
  // The platform's values.
  enum class State { kRunning = 0, kSuspended = 1, kCanceling = 2, kCompleted = 3 };
  // The reply body (its first 64 KiB at most: a longer one is not read further), the reply (null
  // when none came) and the error (null on success, a cut body included).
  using CompletionHandler = base::OnceCallback<void(
      std::string data, std::shared_ptr<const HTTPURLResponse> response, ErrorRef error)>;

  URLSessionTask(const URLSessionTask&) = delete;
  URLSessionTask& operator=(const URLSessionTask&) = delete;
  ~URLSessionTask();

  // Starts a suspended task; later calls do nothing.
  void resume();
  // Ends the task with a cancellation error, unless it has completed already.
  void cancel();

  State state() const;
  // Unique within the process.
  uint64_t taskIdentifier() const { return identifier_; }
  // The reply of the last request made; null until its header has arrived.
  std::shared_ptr<const HTTPURLResponse> response() const;
  // The request the task was made with.
  const URLRequest& originalRequest() const { return original_request_; }
  // The request being made now: after a followed redirect, the new one.
  URLRequest currentRequest() const;
  // The session the task belongs to.
  URLSession* session() const { return session_.get(); }

 private:
  friend class URLSession;
  friend class internal::Transfer;

  URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request);

  void SetState(State state);
  void SetResponse(std::shared_ptr<const HTTPURLResponse> response);
  void SetCurrentRequest(URLRequest request);

  const uint64_t identifier_;
  const std::shared_ptr<URLSession> session_;
  const URLRequest original_request_;
  std::shared_ptr<internal::Transfer> transfer_;  // set once by the session

  mutable std::mutex lock_;
  State state_ = State::kSuspended;                    // guarded by lock_
  std::shared_ptr<const HTTPURLResponse> response_;    // guarded by lock_
  URLRequest current_request_;                         // guarded by lock_
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_SESSION_TASK_H_
