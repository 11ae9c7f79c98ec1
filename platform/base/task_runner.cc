// The calling thread's current task runner, and post-task-and-reply.
#include "platform/base/task_runner.h"

#include "platform/base/logging.h"

namespace base {
namespace {

thread_local std::shared_ptr<TaskRunner>* g_current = nullptr;

}  // namespace

bool TaskRunner::PostTaskAndReply(const Location& from_here, OnceClosure task,
                                  OnceClosure reply) {
  std::shared_ptr<TaskRunner> reply_runner = GetCurrentTaskRunner();
  return PostTask(from_here, [from_here, task = std::move(task), reply = std::move(reply),
                              reply_runner = std::move(reply_runner)]() mutable {
    std::move(task)();
    reply_runner->PostTask(from_here, std::move(reply));
  });
}

std::shared_ptr<TaskRunner> GetCurrentTaskRunner() {
  CHECK(g_current && *g_current) << "No task runner is current on this thread.";
  return *g_current;
}

bool HasCurrentTaskRunner() { return g_current && *g_current; }

ScopedCurrentTaskRunner::ScopedCurrentTaskRunner(std::shared_ptr<TaskRunner> runner) {
  if (!g_current) g_current = new std::shared_ptr<TaskRunner>();
  previous_ = std::move(*g_current);
  *g_current = std::move(runner);
}

ScopedCurrentTaskRunner::~ScopedCurrentTaskRunner() {
  *g_current = std::move(previous_);
  if (!*g_current) {
    delete g_current;
    g_current = nullptr;
  }
}

}  // namespace base
