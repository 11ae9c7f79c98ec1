// The process-wide registry of power assertions.
#include "platform/foundation/net/power_assertion.h"

#include <algorithm>
#include <mutex>

namespace foundation {
namespace {

// Holds each assertion that was taken and not yet released, in the order taken, along with the
// next id to hand out; every field is touched only under |lock|.
struct Registry {
  std::mutex lock;
  IOPMAssertionID next_id = 1;
  std::vector<PowerAssertion> held;
};

Registry& GetRegistry() {
  // It is never destroyed, so a release made while the process exits still finds it.
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace

IOReturn IOPMAssertionCreateWithName(const std::string& type, IOPMAssertionLevel level,
                                     const std::string& name, IOPMAssertionID* id) {
  if (!id) return kIOReturnBadArgument;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // When the counter wraps past its largest value, it starts again at 1.
  if (registry.next_id == 0) registry.next_id = 1;  // 0 means "none" to callers
  *id = registry.next_id++;
  registry.held.push_back({*id, type, level, name});
  return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID id) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = std::find_if(registry.held.begin(), registry.held.end(),
                         [id](const PowerAssertion& held) { return held.id == id; });
  // An unknown or already released id changes nothing.
  if (it == registry.held.end()) return kIOReturnBadArgument;
  registry.held.erase(it);
  return kIOReturnSuccess;
}

std::vector<PowerAssertion> HeldPowerAssertions() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // Returns a copy, so callers read it without holding the lock.
  return registry.held;
}

}  // namespace foundation
