// The vendor that a whole silent run meets: a signed browser package built for the run, and the
// routes of every endpoint the run calls (country, update reply, configuration with one
// extension, package, both extensions, feedback, telemetry), for the fake vendor server.
#ifndef TESTING_E2E_VENDOR_ROUTES_H_
#define TESTING_E2E_VENDOR_ROUTES_H_

#include <filesystem>
#include <string>

#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/signing/code_signer.h"

namespace e2e {

inline constexpr char kFeedbackPath[] = "/netinstaller/feedback";
inline constexpr char kTelemetryPath[] = "/v1/binary";
inline constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
inline constexpr char kCountry[] = "DE";
// The package's path on the update host.
inline constexpr char kPackagePath[] = "/zq/kelvo.tar.xz";
// The extension the configuration names, and the installer's own fixed one.
inline constexpr char kConfigExtension[] = "config_ext.crx";
inline constexpr char kConfigExtensionBytes[] = "config extension";
inline constexpr char kFixedExtension[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567.crx";

// The package's download URL and the welcome page the update reply names.
std::string PackageURL();
std::string WelcomeURL();

// Builds "Kelvo.app" with |bundleIdentifier|, signed by |signer|, in |dir| and packs it; with
// |tampered| a file is added after signing. The archive's bytes go to |package|.
[[nodiscard]] bool BuildSignedPackage(const std::filesystem::path& dir,
                                      const std::string& bundleIdentifier,
                                      const signing::Identity& signer, bool tampered,
                                      std::string* package);

// Routes every endpoint of a silent run to answers that install |package|.
void RouteVendor(testing::FakeVendorServer* server, const std::string& package);

}  // namespace e2e

#endif  // TESTING_E2E_VENDOR_ROUTES_H_
