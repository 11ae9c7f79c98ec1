// The temporary task executor of a thread.
#include "platform/base/main_thread_task_scope.h"

namespace base {

MainThreadTaskScope::MainThreadTaskScope()
    : owned_loop_(MainLoop::Current() ? nullptr : std::make_unique<MainLoop>()),
      loop_(owned_loop_ ? owned_loop_.get() : MainLoop::Current()) {}

MainThreadTaskScope::~MainThreadTaskScope() = default;

}  // namespace base
