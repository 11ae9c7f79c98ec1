/*
 * Picks the bundle that stands for the running program: a bundle set by a test, kept in a
 * process-wide slot behind a mutex, or else the executable's own bundle in a pointer that owns
 * nothing. SetMainBundlePathForTesting fills or clears the slot, and MainBundle reads it on every
 * call, so a swap applies from the next caller on.
 */
#include "platform/foundation/main_bundle.h"

#include <mutex>

namespace foundation {
namespace {

std::mutex& TestBundleLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Guarded by TestBundleLock().
std::shared_ptr<const Bundle>& TestBundle() {
  static std::shared_ptr<const Bundle>* bundle = new std::shared_ptr<const Bundle>();
  return *bundle;
}

}  // namespace

std::shared_ptr<const Bundle> MainBundle() {
  {
    std::lock_guard<std::mutex> hold(TestBundleLock());
    if (TestBundle()) return TestBundle();
  }
  // The executable's bundle lives for the whole process; the pointer owns nothing.
  return std::shared_ptr<const Bundle>(Bundle::mainBundle(), [](const Bundle*) {});
}

bool SetMainBundlePathForTesting(const std::string& path) {
  std::shared_ptr<const Bundle> bundle;
  // The bundle is opened before the lock is taken, so a failed open leaves the earlier replacement
  // in place.
  if (!path.empty()) {
    bundle = Bundle::bundleWithPath(path);
    if (!bundle) return false;
  }
  std::lock_guard<std::mutex> hold(TestBundleLock());
  TestBundle() = std::move(bundle);
  return true;
}

std::optional<std::string> BundleShortVersionString(const Bundle& bundle) {
  const PlistValue* value = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString");
  if (!value || !value->GetIfString()) return std::nullopt;
  return *value->GetIfString();
}

}  // namespace foundation
