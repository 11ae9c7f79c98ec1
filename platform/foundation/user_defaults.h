// User defaults: persistent domains, one binary property list per domain in the user's
// preferences folder ($HOME/Library/Preferences/<domain>.plist).
//
// A domain is read and replaced as a whole; nothing is cached, so another writer of the same
// file between a read and a write is overwritten (the last writer wins).
#ifndef PLATFORM_FOUNDATION_USER_DEFAULTS_H_
#define PLATFORM_FOUNDATION_USER_DEFAULTS_H_

#include <optional>
#include <string>

#include "platform/foundation/property_list.h"

namespace foundation {

class UserDefaults {
 public:
  // The defaults of the current user ($HOME).
  UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The domain |name| as a dictionary, or none when it is absent or unusable. |unreadable|,
  // when given, tells a file that exists but cannot be read or parsed from an absent one.
  std::optional<PlistDictionary> persistentDomainForName(const std::string& name,
                                                         bool* unreadable = nullptr) const;

  // Replaces the domain |name| by |domain|, atomically.
  [[nodiscard]] bool setPersistentDomain(const PlistDictionary& domain, const std::string& name);

  // The file that holds the domain |name|; empty for a name that is not a plain file name.
  std::string PathForDomain(const std::string& name) const;

 private:
  std::string preferences_dir_;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_USER_DEFAULTS_H_
