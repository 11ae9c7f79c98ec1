// BackgroundQueue: the process's high-priority concurrent queue for work that must not block
// the main thread (unpacking, verifying, copying, launching).
//
// Tasks run on worker threads, possibly side by side; a task hands its result back by posting
// to a runner it captured (the main loop's). The workers start on first use and are joined at
// exit like every ThreadPool. On Linux "high priority" is only the queue's role: the workers
// run at the normal scheduling priority, which an unprivileged process cannot raise.
#ifndef PLATFORM_BASE_BACKGROUND_QUEUE_H_
#define PLATFORM_BASE_BACKGROUND_QUEUE_H_

#include <memory>

#include "platform/base/task_runner.h"

namespace base {

class BackgroundQueue {
 public:
  BackgroundQueue() = delete;

  // The runner of the high-priority queue; lives for the whole process.
  static std::shared_ptr<TaskRunner> GetHighPriorityQueue();
};

}  // namespace base

#endif  // PLATFORM_BASE_BACKGROUND_QUEUE_H_
