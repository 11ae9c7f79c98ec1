// The key of the localised title of an application-menu item, chosen by the item's tag. Every
// tag has a key: the tags the interface file does not use fall into the range around them.
#ifndef DESKTOP_MAC_NET_INSTALLER_MENUITEMLOCALIZATIONKEY_H_
#define DESKTOP_MAC_NET_INSTALLER_MENUITEMLOCALIZATIONKEY_H_

#include <cstdint>

// The "IDS_" key for the menu item tagged |tag|; a static text.
const char* MenuItemLocalizationKey(int64_t tag);

#endif  // DESKTOP_MAC_NET_INSTALLER_MENUITEMLOCALIZATIONKEY_H_
