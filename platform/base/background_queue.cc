// The high-priority queue: a ThreadPool of its own, separate from the process-wide instance so
// that replacing that one never stops background work.
#include "platform/base/background_queue.h"

#include <algorithm>
#include <thread>

#include "platform/base/thread_pool.h"

namespace base {
namespace {

constexpr int kMaxWorkers = 4;

}  // namespace

std::shared_ptr<TaskRunner> BackgroundQueue::GetHighPriorityQueue() {
  // Never destroyed: the exit handler of ThreadPool joins its workers.
  static ThreadPool* pool = [] {
    auto* pool = new ThreadPool("HighPriority");
    pool->Start(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers));
    return pool;
  }();
  return pool->CreateTaskRunner();
}

}  // namespace base
