// The process-wide manager pointer and the last-first run of its callbacks.
#include "platform/base/at_exit.h"

#include <atomic>
#include <utility>

#include "platform/base/logging.h"

namespace base {
namespace {

std::atomic<AtExitManager*> g_manager{nullptr};

}  // namespace

AtExitManager::AtExitManager() {
  AtExitManager* expected = nullptr;
  CHECK(g_manager.compare_exchange_strong(expected, this)) << "a second AtExitManager";
}

AtExitManager::~AtExitManager() {
  // Taken one at a time so that a callback may register another without deadlocking.
  for (;;) {
    OnceClosure next;
    {
      AutoLock hold(lock_);
      if (callbacks_.empty()) break;
      next = std::move(callbacks_.back());
      callbacks_.pop_back();
    }
    std::move(next)();
  }
  g_manager.store(nullptr);
}

// static
void AtExitManager::RegisterCallback(OnceClosure callback) {
  AtExitManager* manager = g_manager.load();
  CHECK(manager) << "AtExitManager::RegisterCallback without a manager";
  AutoLock hold(manager->lock_);
  manager->callbacks_.push_back(std::move(callback));
}

}  // namespace base
