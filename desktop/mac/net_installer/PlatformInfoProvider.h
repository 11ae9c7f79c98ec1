// What the update request and the statistics say about the machine: OS name and version,
// process and build architecture, requested package type and physical memory. Stateless: make
// one on the stack, ask, drop it. Every getter returns a new text; nothing is cached.
#ifndef DESKTOP_MAC_NET_INSTALLER_PLATFORMINFOPROVIDER_H_
#define DESKTOP_MAC_NET_INSTALLER_PLATFORMINFOPROVIDER_H_

#include <optional>
#include <string>

class PlatformInfoProvider {
 public:
  virtual ~PlatformInfoProvider();

  // "arm64" when the process runs translated, else "x86_64".
  virtual std::string GetOpsysArch() const;
  // GetOSName().
  virtual std::string GetOpsys() const;
  // GetOSVersionShort().
  virtual std::string GetOpsysVersion() const;
  // GetBuildArch().
  virtual std::string GetArch() const;
  // "TAR.XZ".
  virtual std::string GetPackageType() const;
  // Physical memory in MiB, in decimal.
  virtual std::string GetPhysicalMemoryMb() const;
};

// "MacOS".
std::string GetOSName();
// Major and minor version of the running system, "0.0" when the system does not tell.
std::string GetOSVersionShort();
// The first two components of a product version text ("14.5.1" -> "14.5"), "0.0" for none
// or a single component.
std::string OSVersionShortFromProductVersion(const std::optional<std::string>& product_version);
// "x86_64", the architecture the program was built for.
std::string GetBuildArch();

#endif  // DESKTOP_MAC_NET_INSTALLER_PLATFORMINFOPROVIDER_H_
