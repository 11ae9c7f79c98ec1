// The menu-tag to localised-title key map of the application menu.
#include "desktop/mac/net_installer/MenuItemLocalizationKey.h"

// The tests run from the lowest tag upward, so each branch holds every tag between the previous
// boundary and its own. For example, 135 passes "tag <= 149" but is neither 134 nor 136, so it
// gets "IDS_HIDE_OTHERS", while 200 falls through to "IDS_KELVO_INSTALLER_HELP".
const char* MenuItemLocalizationKey(int64_t tag) {
  if (tag < 23) return tag == 5 ? "IDS_BRING_ALL_TO_FRONT" : "IDS_WINDOW";
  if (tag == 23) return "IDS_MINIMIZE";
  if (tag <= 133) return tag == 56 ? "IDS_KELVO_INSTALLER" : "IDS_SERVICES";
  if (tag <= 149) {
    if (tag == 134) return "IDS_HIDE_KELVO_INSTALLER";
    if (tag == 136) return "IDS_QUIT_KELVO_INSTALLER";
    return "IDS_HIDE_OTHERS";
  }
  if (tag == 150) return "IDS_SHOW_ALL";
  return tag == 490 ? "IDS_HELP" : "IDS_KELVO_INSTALLER_HELP";
}
