// Puts an installed application into the user's Dock: a tile in the "persistent-apps" list of
// the Dock's preferences, placed by name, after the last web browser or at the end, and a
// restart of the Dock so that it reads the new list.
#ifndef DOCK_DOCK_H_
#define DOCK_DOCK_H_

#include <optional>
#include <string>

namespace dock {

enum AddIconResult {
  kAddIconFailed = 0,          // nothing written
  kAddIconAdded = 1,           // the domain was written and the Dock asked to restart
  kAddIconAlreadyPresent = 2,  // nothing written
};

// Adds a tile for the application at |installed_path|; the tile of |replaced_path|, when given
// and present, gives way to it. Returns an AddIconResult.
int AddIconToDock(const std::string& installed_path,
                  const std::optional<std::string>& replaced_path);

}  // namespace dock

#endif  // DOCK_DOCK_H_
