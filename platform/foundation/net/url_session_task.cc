// Task state, shared between the caller's thread, the I/O thread and the delegate queue.
#include "platform/foundation/net/url_session_task.h"

#include <atomic>

#include "platform/foundation/net/transfer.h"

namespace foundation {
namespace {

// Identifiers start at 1 and are taken with an atomic increment, so tasks made on different
// threads at once still get distinct ones.
std::atomic<uint64_t> g_next_identifier{1};

}  // namespace

// Members are set in declaration order, so original_request_ copies |request| before
// current_request_ moves it.
URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, URLRequest request)
    : identifier_(g_next_identifier++),
      session_(std::move(session)),
      original_request_(request),
      current_request_(std::move(request)) {}

URLSessionTask::~URLSessionTask() = default;

void URLSessionTask::resume() { transfer_->Resume(this); }

// A completed task ignores the cancel; any other state shows kCanceling at once, and the transfer
// is told only after lock_ is released, since the setters below take the same non-recursive mutex.
void URLSessionTask::cancel() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == State::kCompleted) return;
    state_ = State::kCanceling;
  }
  transfer_->Cancel(this);
}

URLSessionTask::State URLSessionTask::state() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

std::shared_ptr<const HTTPURLResponse> URLSessionTask::response() const {
  std::lock_guard<std::mutex> hold(lock_);
  return response_;
}

URLRequest URLSessionTask::currentRequest() const {
  std::lock_guard<std::mutex> hold(lock_);
  return current_request_;
}

// For example, cancel() sets kCanceling, then a late SetState(kRunning) is dropped, while
// SetState(kCompleted) still replaces it.
void URLSessionTask::SetState(State state) {
  std::lock_guard<std::mutex> hold(lock_);
  // A cancel asked for while the task runs stays visible until the task completes.
  if (state == State::kRunning && state_ == State::kCanceling) return;
  state_ = state;
}

void URLSessionTask::SetResponse(std::shared_ptr<const HTTPURLResponse> response) {
  std::lock_guard<std::mutex> hold(lock_);
  response_ = std::move(response);
}

void URLSessionTask::SetCurrentRequest(URLRequest request) {
  std::lock_guard<std::mutex> hold(lock_);
  current_request_ = std::move(request);
}

}  // namespace foundation
