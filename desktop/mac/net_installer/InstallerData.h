// The run's tracking data: a JSON object attached to the installer bundle by the distribution
// channel, accepted only when the SHA-256 hash that travels with it matches, and readable by
// dotted path ("utm.campaign"). Also the small helpers the engine's network code shares: the
// SHA-256 hex text, the "update-server-address" override and the revocation flags.
#ifndef DESKTOP_MAC_NET_INSTALLER_INSTALLERDATA_H_
#define DESKTOP_MAC_NET_INSTALLER_INSTALLERDATA_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/values.h"

// Made once per run from the raw tracking-data text; only read afterwards, on the main thread.
class InstallerData {
 public:
  // Accepts |text| (Base64 of "<hex sha256 of J>:<J>", J a JSON object) when its hash matches,
  // then applies the "otd" switch's "path:value" pieces. Never fails: bad data leaves it empty.
  static std::shared_ptr<InstallerData> initWithString(const std::optional<std::string>& text);

  InstallerData(const InstallerData&) = delete;
  InstallerData& operator=(const InstallerData&) = delete;

  // The string at |path|, or none when a component is missing, an intermediate member is not
  // an object, or the final member is not a string.
  std::optional<std::string> stringForDottedPath(std::string_view path) const;

  // The accepted tracking data; valid while this object lives.
  const base::DictValue& dict() const { return trackingData_; }

 private:
  InstallerData() = default;

  void applyTestOverrides();

  base::DictValue trackingData_;
};

// Lower-case hexadecimal SHA-256 of |bytes| (64 digits).
std::string Sha256HexString(std::string_view bytes);

// The value of the switch "update-server-address" when present (empty when not valid UTF-8).
std::optional<std::string> UpdateServerAddressOverride();

// Revocation flags of the engine's server-trust checks: OCSP and CRL methods, and a positive
// answer required unless the update server is overridden for testing.
inline constexpr uint32_t kRevocationOCSPMethod = 1;
inline constexpr uint32_t kRevocationCRLMethod = 2;
inline constexpr uint32_t kRevocationRequirePositiveResponse = 8;
uint32_t RevocationFlags();

#endif  // DESKTOP_MAC_NET_INSTALLER_INSTALLERDATA_H_
