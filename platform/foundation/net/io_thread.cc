// The I/O thread's loop on curl_multi_poll, woken by curl_multi_wakeup when work is posted.
#include "platform/foundation/net/io_thread.h"

#include <pthread.h>

#include <future>

#include "platform/base/crypto_library.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"

namespace foundation::internal {
namespace {

constexpr int kPollTimeoutMs = 1000;

// A serial queue on a detached thread named |name| that lives for the rest of the process.
std::shared_ptr<base::TaskRunner> StartQueueThread(const char* name) {
  std::promise<std::shared_ptr<base::TaskRunner>> started;
  std::future<std::shared_ptr<base::TaskRunner>> runner = started.get_future();
  std::thread([&started, name] {
    pthread_setname_np(pthread_self(), name);
    base::MainLoop loop;
    // A token that is never released keeps every pass waiting for the next task.
    std::unique_ptr<base::KeepAlive> forever = loop.task_runner()->AcquireKeepAlive();
    started.set_value(loop.task_runner());
    for (;;) loop.RunOnePass();
  }).detach();
  return runner.get();
}

}  // namespace

IOThread* IOThread::Get() {
  static IOThread* const thread = new IOThread();
  return thread;
}

std::shared_ptr<base::TaskRunner> IOThread::CallbackQueue() {
  static const std::shared_ptr<base::TaskRunner>* const queue =
      new std::shared_ptr<base::TaskRunner>(StartQueueThread("URLSession cb"));
  return *queue;
}

std::shared_ptr<base::TaskRunner> IOThread::SinkQueue() {
  static const std::shared_ptr<base::TaskRunner>* const queue =
      new std::shared_ptr<base::TaskRunner>(StartQueueThread("URLSession sink"));
  return *queue;
}

IOThread::IOThread() {
  // The session's threads live until the process ends and may be inside the TLS library while
  // exit runs. Programs turn the library's exit clean-up off at their start, before anything
  // uses it; for one that did not and has not used it yet, this is still the first use.
  base::InitCryptoLibraryWithoutExitCleanUp();
  CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK);
  multi_ = curl_multi_init();
  CHECK(multi_);
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  std::thread([this, &started] {
    pthread_setname_np(pthread_self(), "URLSession I/O");
    thread_id_ = std::this_thread::get_id();
    started.set_value();
    Run();
  }).detach();
  ready.wait();
}

void IOThread::PostTask(base::OnceClosure task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
  }
  curl_multi_wakeup(multi_);
}

void IOThread::AddTransfer(CURL* easy, Client* client) {
  DCHECK(IsCurrent());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, client);
  CHECK(curl_multi_add_handle(multi_, easy) == CURLM_OK);
}

void IOThread::RemoveTransfer(CURL* easy) {
  DCHECK(IsCurrent());
  curl_multi_remove_handle(multi_, easy);
}

bool IOThread::IsCurrent() const { return std::this_thread::get_id() == thread_id_; }

void IOThread::Run() {
  for (;;) {
    std::deque<base::OnceClosure> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) std::move(task)();
    tasks.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;
      Client* client = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &client);
      curl_multi_remove_handle(multi_, easy);
      CHECK(client);
      client->OnTransferDone(easy, result);
    }

    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!tasks_.empty()) continue;
    }
    curl_multi_poll(multi_, nullptr, 0, kPollTimeoutMs, nullptr);
  }
}

}  // namespace foundation::internal
