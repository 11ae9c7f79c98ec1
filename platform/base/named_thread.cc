// Named threads on pthreads, each running its own MainLoop.
#include "platform/base/named_thread.h"

#include <cstring>
#include <utility>

#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/run_loop.h"
#include "platform/base/semaphore.h"

namespace base {
namespace {

// What the starting thread waits for: the new thread's runner and quit closure.
struct StartUp {
  NamedThread* thread;
  Semaphore ready;
  std::shared_ptr<TaskRunner> task_runner;
  RepeatingClosure quit;
};

constexpr size_t kMaxOsThreadName = 15;

}  // namespace

NamedThread::NamedThread(std::string name) : name_(std::move(name)) {}

NamedThread::~NamedThread() { Stop(); }

void NamedThread::SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, kMaxOsThreadName).c_str());
}

bool NamedThread::Start() {
  CHECK(!started_) << "Thread \"" << name_ << "\" was already started.";
  StartUp start_up{this, Semaphore(0), nullptr, nullptr};
  const int error = pthread_create(&thread_, nullptr, &NamedThread::ThreadMain, &start_up);
  if (error != 0) {
    LOG(ERROR) << "Cannot start thread \"" << name_ << "\": " << strerror(error);
    return false;
  }
  start_up.ready.Wait();
  started_ = true;
  task_runner_ = std::move(start_up.task_runner);
  quit_ = std::move(start_up.quit);
  return true;
}

void NamedThread::Stop() {
  if (!started_ || joined_) return;
  CHECK(!pthread_equal(pthread_self(), thread_)) << "A thread cannot stop itself.";
  // Quitting as a task lets everything posted before it run first.
  task_runner_->PostTask(FROM_HERE, quit_);
  pthread_join(thread_, nullptr);
  joined_ = true;
}

bool NamedThread::IsRunning() const { return started_ && !joined_; }

void* NamedThread::ThreadMain(void* argument) {
  auto* start_up = static_cast<StartUp*>(argument);
  NamedThread* self = start_up->thread;
  SetCurrentThreadName(self->name_);
  MainLoop loop;
  RunLoop run_loop;
  start_up->task_runner = loop.task_runner();
  start_up->quit = run_loop.QuitClosure();
  // |start_up| lives on the starter's stack: not to be touched after this.
  start_up->ready.Signal();
  self->Init();
  run_loop.Run();
  self->CleanUp();
  return nullptr;
}

}  // namespace base
