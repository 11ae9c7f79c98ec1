// What the installer reports about the machine.
#include "desktop/mac/net_installer/PlatformInfoProvider.h"

#include "absl/strings/str_format.h"
#include "platform/base/sys_info.h"

// The destructor is defined here, out of line, because the class is polymorphic and has only
// virtual members.
PlatformInfoProvider::~PlatformInfoProvider() = default;

// This reports the hardware rather than the build: an x86_64 build running translated on an arm64
// machine says "arm64".
std::string PlatformInfoProvider::GetOpsysArch() const {
  return base::IsProcessTranslated() ? "arm64" : "x86_64";
}

std::string PlatformInfoProvider::GetOpsys() const { return GetOSName(); }

std::string PlatformInfoProvider::GetOpsysVersion() const { return GetOSVersionShort(); }

std::string PlatformInfoProvider::GetArch() const { return GetBuildArch(); }

std::string PlatformInfoProvider::GetPackageType() const { return "TAR.XZ"; }

// The number is rendered in decimal with no unit, for example "16384".
std::string PlatformInfoProvider::GetPhysicalMemoryMb() const {
  return std::to_string(base::AmountOfPhysicalMemoryMB());
}

std::string GetOSName() { return "MacOS"; }

std::string GetOSVersionShort() {
  // The platform layer reports the running system's version numbers; they stand in for the
  // product version text of the system's version file.
  int32_t major = 0, minor = 0, bugfix = 0;
  base::OperatingSystemVersionNumbers(&major, &minor, &bugfix);
  // All three numbers at zero is read as "the system did not tell", so the result is "0.0". Any
  // other triple, such as 13, 0, 0, is formatted as "13.0.0" and shortened to "13.0".
  if (major == 0 && minor == 0 && bugfix == 0) return OSVersionShortFromProductVersion(std::nullopt);
  return OSVersionShortFromProductVersion(absl::StrFormat("%d.%d.%d", major, minor, bugfix));
}

// The text is cut just before the second dot. For "14.5.1", the first dot is at 2 and the second
// at 4, giving "14.5". For "13.0" there is no second dot, so substr takes the whole text. A text
// with no dot at all, such as "15" or "", gives "0.0".
std::string OSVersionShortFromProductVersion(const std::optional<std::string>& product_version) {
  if (!product_version) return "0.0";
  size_t first = product_version->find('.');
  if (first == std::string::npos) return "0.0";
  size_t second = product_version->find('.', first + 1);
  return product_version->substr(0, second);
}

std::string GetBuildArch() { return "x86_64"; }
