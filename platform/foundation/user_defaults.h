// User defaults: persistent domains, one binary property list per domain in the user's
// preferences folder ($HOME/Library/Preferences/<domain>.plist).
//
// A process of root uses the folder only when nobody else can change what its name reaches
// (MayWriteIntoUserFolder); otherwise no domain is read or written.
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

  // Whether the preferences folder may be used; the refusal was logged when it may not.
  bool usable() const { return usable_; }

  // The domain |name| as a dictionary, or none when it is absent or unusable. |unreadable|,
  // when given, tells a file that exists but cannot be read or parsed, or a folder that may not
  // be used, from an absent one.
  std::optional<PlistDictionary> persistentDomainForName(const std::string& name,
                                                         bool* unreadable = nullptr) const;

  // Replaces the domain |name| by |domain|, atomically.
  [[nodiscard]] bool setPersistentDomain(const PlistDictionary& domain, const std::string& name);

  // The file that holds the domain |name|; empty for a name that is not a plain file name.
  std::string PathForDomain(const std::string& name) const;

 private:
  std::string preferences_dir_;
  bool usable_;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_USER_DEFAULTS_H_
