// What the installer adds to the bundle facility: reading its own bundle's metadata.
#ifndef DESKTOP_MAC_NET_INSTALLER_KELVOINSTALLERADDITIONS_H_
#define DESKTOP_MAC_NET_INSTALLER_KELVOINSTALLERADDITIONS_H_

#include <optional>
#include <string>

class KelvoInstallerAdditions {
 public:
  KelvoInstallerAdditions() = delete;

  // The bytes of the extended attribute |name| of the running installer's own bundle (symbolic
  // links followed); none when it has no such attribute or it cannot be read whole.
  static std::optional<std::string> readExtendedAttribute(const std::string& name);
};

#endif  // DESKTOP_MAC_NET_INSTALLER_KELVOINSTALLERADDITIONS_H_
