// A URL session: makes data and upload tasks that share a delegate and a delegate queue. Every
// transfer runs on the process's one I/O thread; every delegate call and completion handler
// runs on the delegate queue: the task runner given at creation or, when none is given, a
// serial queue on a thread of the session layer's own (never the I/O thread, never the main
// thread). Plain http goes only to loopback hosts; other schemes are refused.
//
// The session holds its delegate weakly: a task takes a strong reference when it starts and
// lets it go once its completion has been delivered, so a session whose tasks are done keeps
// nothing alive. A session without a delegate follows no redirect and judges server trust by
// its connections' own verification.
#ifndef PLATFORM_FOUNDATION_NET_URL_SESSION_H_
#define PLATFORM_FOUNDATION_NET_URL_SESSION_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/task_runner.h"
#include "platform/foundation/net/url_request.h"
#include "platform/foundation/net/url_session_body_sink.h"
#include "platform/foundation/net/url_session_configuration.h"
#include "platform/foundation/net/url_session_delegate.h"
#include "platform/foundation/net/url_session_task.h"

namespace foundation {

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  // A session without a delegate; completion handlers run on the session layer's own queue.
  static std::shared_ptr<URLSession> sessionWithConfiguration(
      const URLSessionConfiguration& configuration);
  // A session whose tasks report to |delegate| on |delegate_queue| (null: the layer's own).
  static std::shared_ptr<URLSession> sessionWithConfiguration(
      const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
      std::shared_ptr<base::TaskRunner> delegate_queue);

  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;
  ~URLSession();

  // A suspended task for |request| that reports to the delegate.
  std::shared_ptr<URLSessionTask> dataTaskWithRequest(const URLRequest& request);
  // The same, its body handed to |sink| on the I/O thread instead of to the delegate.
  std::shared_ptr<URLSessionTask> dataTaskWithRequest(const URLRequest& request,
                                                      std::shared_ptr<URLSessionBodySink> sink);
  // A suspended task that sends |body| with |request| and reports to the delegate.
  std::shared_ptr<URLSessionTask> uploadTaskWithRequest(const URLRequest& request,
                                                        std::string body);
  // A suspended task that sends |body| and hands the reply to |completion_handler|, with at most
  // the first 64 KiB of its body: past that, whatever the status, the rest is not read and the
  // task completes with the reply and no error.
  std::shared_ptr<URLSessionTask> uploadTaskWithRequest(
      const URLRequest& request, std::string body,
      URLSessionTask::CompletionHandler completion_handler);

  // Lets running tasks finish; no task may be made afterwards.
  void finishTasksAndInvalidate();
  // Cancels running tasks; no task may be made afterwards.
  void invalidateAndCancel();

  const URLSessionConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<base::TaskRunner>& delegateQueue() const { return delegate_queue_; }
  // The delegate, while it is alive.
  std::shared_ptr<URLSessionDelegate> delegate() const { return delegate_.lock(); }

 private:
  URLSession(const URLSessionConfiguration& configuration,
             std::weak_ptr<URLSessionDelegate> delegate,
             std::shared_ptr<base::TaskRunner> delegate_queue);

  std::shared_ptr<URLSessionTask> MakeTask(const URLRequest& request,
                                           std::optional<std::string> upload,
                                           URLSessionTask::CompletionHandler handler,
                                           std::shared_ptr<URLSessionBodySink> sink = nullptr);

  const URLSessionConfiguration configuration_;
  const std::weak_ptr<URLSessionDelegate> delegate_;
  const std::shared_ptr<base::TaskRunner> delegate_queue_;

  std::mutex lock_;
  bool invalidated_ = false;                          // guarded by lock_
  std::vector<std::weak_ptr<URLSessionTask>> tasks_;  // guarded by lock_
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_NET_URL_SESSION_H_
