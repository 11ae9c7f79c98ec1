// What the installer adds to the platform's bundle, running-application and workspace facilities:
// its own bundle's metadata, and the helpers the installation steps and the front ends use.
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

  // ---- Used by the installation steps (KelvoInstallerAdditionsSteps.cc) ----

  // Asks every running application with |bundleId| to quit, without waiting for any.
  static void terminateAllApplicationsWithBundleID(const std::string& bundleId);
  // Opens |url| with the application "com.apple.Safari"; the outcome is not followed.
  static void openLinkInSafari(const std::string& url);
  // The bundle identifier of the bundle at |path|, or none.
  static std::optional<std::string> bundleIdentifierForPath(const std::string& path);
  // The "CFBundleShortVersionString" of the bundle at |path|, or none.
  static std::optional<std::string> bundleShortVersionForPath(const std::string& path);
};

#endif  // DESKTOP_MAC_NET_INSTALLER_KELVOINSTALLERADDITIONS_H_
