// AtExitManager: the owner of the callbacks that must run when the program's run ends.
//
// The entry point makes one on its stack; anything may then register a callback, from any
// thread, and the manager's destructor runs them on the destroying thread, last registered
// first, before the entry point returns (and so before the static destructors and the exit()
// handlers). A callback registered while the callbacks run is run too. Only one manager may
// exist at a time, and a callback may be registered only while one does (both checked).
#ifndef PLATFORM_BASE_AT_EXIT_H_
#define PLATFORM_BASE_AT_EXIT_H_

#include <vector>

#include "platform/base/callback.h"
#include "platform/base/sync_lock.h"

namespace base {

class AtExitManager {
 public:
  AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;
  // Runs every registered callback, last first.
  ~AtExitManager();

  // Adds |callback| to the live manager's list.
  static void RegisterCallback(OnceClosure callback);

 private:
  SyncLock lock_;
  std::vector<OnceClosure> callbacks_;  // Guarded by lock_.
};

}  // namespace base

#endif  // PLATFORM_BASE_AT_EXIT_H_
