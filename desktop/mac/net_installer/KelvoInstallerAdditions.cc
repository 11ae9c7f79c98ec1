// The installer's additions to the bundle facility.
#include "desktop/mac/net_installer/KelvoInstallerAdditions.h"

#include "platform/base/xattr.h"
#include "platform/foundation/main_bundle.h"

// Nothing is cached: each call reads the attribute afresh from disk.
std::optional<std::string> KelvoInstallerAdditions::readExtendedAttribute(
    const std::string& name) {
  std::string value;
  // The path is the running main bundle's. A failed read of any kind maps to none, so a caller
  // cannot tell a missing attribute from an unreadable one.
  if (!base::GetExtendedAttribute(foundation::MainBundle()->bundlePath(), name, &value)) {
    return std::nullopt;
  }
  return value;
}
