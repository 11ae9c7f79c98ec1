// The one I/O thread of the process that runs every transfer of every session on a libcurl
// multi handle. Nothing that runs on it may wait for another thread: work is posted to it, and
// what it learns is posted onwards. The thread lives for the rest of the process once started;
// it is detached, so no static destructor ever waits for it.
#ifndef PLATFORM_FOUNDATION_NET_IO_THREAD_H_
#define PLATFORM_FOUNDATION_NET_IO_THREAD_H_

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/callback.h"
#include "platform/base/task_runner.h"

namespace foundation::internal {

class IOThread {
 public:
  // Told when a transfer added with AddTransfer ends; runs on the I/O thread.
  class Client {
   public:
    virtual ~Client() = default;
    virtual void OnTransferDone(CURL* easy, CURLcode result) = 0;
  };

  // The process's I/O thread, started on first use.
  static IOThread* Get();
  // A serial queue on a thread of its own (not the I/O thread), for sessions that name no
  // delegate queue; started on first use and kept for the rest of the process.
  static std::shared_ptr<base::TaskRunner> CallbackQueue();
  // A serial queue on a thread of its own where body sinks are called, so that writing a body
  // never holds up the transfers; started on first use and kept for the rest of the process.
  static std::shared_ptr<base::TaskRunner> SinkQueue();

  IOThread(const IOThread&) = delete;
  IOThread& operator=(const IOThread&) = delete;

  // Runs |task| on the I/O thread, after the tasks posted before it. Any thread.
  void PostTask(base::OnceClosure task);
  // Starts |easy|; |client| hears when it ends. I/O thread only.
  void AddTransfer(CURL* easy, Client* client);
  // Stops |easy| without a done notice. I/O thread only.
  void RemoveTransfer(CURL* easy);
  // Whether the calling thread is the I/O thread.
  bool IsCurrent() const;

 private:
  IOThread();
  ~IOThread() = delete;  // lives for the process
  // The thread's loop: posted tasks, then curl's work, then wait for either.
  void Run();

  CURLM* multi_;
  std::thread::id thread_id_;
  std::mutex lock_;
  std::deque<base::OnceClosure> tasks_;  // guarded by lock_
};

}  // namespace foundation::internal

#endif  // PLATFORM_FOUNDATION_NET_IO_THREAD_H_
