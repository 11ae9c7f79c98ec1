// Application preferences of the current user, set key by key and written on synchronise: the
// values of one application identifier live in the binary property list
// $HOME/Library/Preferences/<identifier>.plist, the file a defaults domain of that name uses.
//
// Set values wait in the process until the identifier is synchronised; synchronising reads the
// file again, applies the waiting changes and replaces the file atomically, so keys written by
// others survive. A file that exists but cannot be parsed is never overwritten: the sync fails
// and the changes keep waiting. Safe to call from any thread.
#ifndef PLATFORM_FOUNDATION_APP_PREFERENCES_H_
#define PLATFORM_FOUNDATION_APP_PREFERENCES_H_

#include <optional>
#include <string>

#include "platform/foundation/property_list.h"

namespace foundation {

// Sets |key| of |application_id| to |value|, or removes it when |value| is none.
void CFPreferencesSetAppValue(const std::string& key, std::optional<PlistValue> value,
                              const std::string& application_id);

// Writes the waiting changes of |application_id| to its file; true when the file holds them.
[[nodiscard]] bool CFPreferencesAppSynchronize(const std::string& application_id);

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_APP_PREFERENCES_H_
