#include "platform/foundation/app_preferences.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/base/logging.h"
#include "platform/foundation/user_defaults.h"

namespace foundation {
namespace {

// Changes per key: a value to set, or none to remove.
using PendingChanges = std::map<std::string, std::optional<PlistValue>>;

// Guards Pending() and serialises the read-modify-write of a sync.
std::mutex& PreferencesLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::map<std::string, PendingChanges>& Pending() {
  static auto* pending = new std::map<std::string, PendingChanges>();
  return *pending;
}

}  // namespace

void CFPreferencesSetAppValue(const std::string& key, std::optional<PlistValue> value,
                              const std::string& application_id) {
  std::lock_guard<std::mutex> hold(PreferencesLock());
  Pending()[application_id][key] = std::move(value);
}

bool CFPreferencesAppSynchronize(const std::string& application_id) {
  std::lock_guard<std::mutex> hold(PreferencesLock());
  auto changes = Pending().find(application_id);
  if (changes == Pending().end())
    return true;
  UserDefaults defaults;
  // The refusal of the folder is logged; the changes wait.
  if (!defaults.usable())
    return false;
  if (defaults.PathForDomain(application_id).empty()) {
    LOG(ERROR) << "Not a preferences identifier: " << application_id;
    return false;
  }
  bool unreadable = false;
  PlistDictionary values =
      defaults.persistentDomainForName(application_id, &unreadable).value_or(PlistDictionary());
  if (unreadable) {
    // The user's file stays as it is; so do the changes, for a later sync.
    LOG(ERROR) << "Cannot parse " << defaults.PathForDomain(application_id);
    return false;
  }
  for (const auto& [key, value] : changes->second) {
    if (value)
      values.insert_or_assign(key, *value);
    else
      values.erase(key);
  }
  if (!defaults.setPersistentDomain(values, application_id))
    return false;
  Pending().erase(changes);
  return true;
}

}  // namespace foundation
