// Sessions make tasks; their transfers run on the I/O thread.
#include "platform/foundation/net/url_session.h"

#include <algorithm>

#include "platform/base/logging.h"
#include "platform/foundation/net/io_thread.h"
#include "platform/foundation/net/transfer.h"

namespace foundation {

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(
    const URLSessionConfiguration& configuration) {
  return sessionWithConfiguration(configuration, nullptr, nullptr);
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(
    const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDelegate> delegate,
    std::shared_ptr<base::TaskRunner> delegate_queue) {
  // A null queue is swapped for the I/O layer's callback queue, so every task has somewhere to
  // post its delegate calls and completions.
  if (!delegate_queue) delegate_queue = internal::IOThread::CallbackQueue();
  // The constructor is private, so make_shared cannot reach it. The session must live in a
  // shared_ptr for MakeTask's shared_from_this to work. The delegate becomes a weak_ptr here, so
  // the caller has to keep it alive.
  return std::shared_ptr<URLSession>(
      new URLSession(configuration, delegate, std::move(delegate_queue)));
}

URLSession::URLSession(const URLSessionConfiguration& configuration,
                       std::weak_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<base::TaskRunner> delegate_queue)
    : configuration_(configuration),
      delegate_(std::move(delegate)),
      delegate_queue_(std::move(delegate_queue)) {}

URLSession::~URLSession() = default;

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(const URLRequest& request) {
  return MakeTask(request, std::nullopt, nullptr);
}

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(
    const URLRequest& request, std::shared_ptr<URLSessionBodySink> sink) {
  // A null sink would quietly turn this into a delegate task; the CHECK aborts instead.
  CHECK(sink);
  return MakeTask(request, std::nullopt, nullptr, std::move(sink));
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequest(const URLRequest& request,
                                                                  std::string body) {
  return MakeTask(request, std::move(body), nullptr);
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequest(
    const URLRequest& request, std::string body,
    URLSessionTask::CompletionHandler completion_handler) {
  // Without a handler this overload would be the delegate upload; a null one aborts.
  CHECK(completion_handler);
  return MakeTask(request, std::move(body), std::move(completion_handler));
}

std::shared_ptr<URLSessionTask> URLSession::MakeTask(const URLRequest& request,
                                                     std::optional<std::string> upload,
                                                     URLSessionTask::CompletionHandler handler,
                                                     std::shared_ptr<URLSessionBodySink> sink) {
  // The task holds a strong reference to the session, and the transfer gets its own copy of the
  // request.
  std::shared_ptr<URLSessionTask> task(new URLSessionTask(shared_from_this(), request));
  task->transfer_ = std::make_shared<internal::Transfer>(delegate_, delegate_queue_, request,
                                                         std::move(upload), std::move(handler),
                                                         std::move(sink));
  std::lock_guard<std::mutex> hold(lock_);
  // The task and transfer are already built when this check fails, and it aborts the process
  // rather than returning null.
  CHECK(!invalidated_) << "A task was made on an invalidated URL session.";
  // Expired entries are pruned on every make, so the list tracks only live tasks. With three
  // finished and one running, it shrinks to one before the new task is appended.
  std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  tasks_.push_back(task);
  return task;
}

void URLSession::finishTasksAndInvalidate() {
  std::lock_guard<std::mutex> hold(lock_);
  invalidated_ = true;
  // Tasks are only forgotten here, not cancelled. A later invalidateAndCancel finds none of them
  // to cancel.
  tasks_.clear();
}

void URLSession::invalidateAndCancel() {
  std::vector<std::weak_ptr<URLSessionTask>> tasks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    invalidated_ = true;
    // The list is swapped out under the lock so that cancel runs without lock_ held.
    tasks.swap(tasks_);
  }
  for (const auto& weak : tasks) {
    // Tasks already destroyed fail to lock and are skipped.
    if (std::shared_ptr<URLSessionTask> task = weak.lock()) task->cancel();
  }
}

}  // namespace foundation
