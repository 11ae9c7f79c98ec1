// The build constants and the platform description.
#include "desktop/mac/net_installer/PlatformInfoProvider.h"

#include <gtest/gtest.h>

#include "desktop/mac/net_installer/BuildConstants.h"
#include "platform/base/command_line.h"

namespace {

// Pins the build constants the requests and reports depend on. Equal addresses mean
// InstallerVersionString hands out one shared object rather than a new text on each call.
TEST(BuildConstantsTest, Values) {
  EXPECT_STREQ(ProductDisplayName(), "Kelvo ZQ");
  EXPECT_STREQ(ProductShortId(), "zq");
  EXPECT_EQ(UpdateProtocolVersion(), 6u);
  EXPECT_STREQ(InstallerUpdateStream(), "Stable");
  EXPECT_EQ(InstallerVersionString(), "131.0.5877.111");
  EXPECT_EQ(&InstallerVersionString(), &InstallerVersionString());
  // Only the scheme prefix and the "/me/" suffix of the geolocation URL are checked, not its host.
  EXPECT_EQ(GeolocationServiceURL().rfind("https://", 0), 0u);
  EXPECT_EQ(GeolocationServiceURL().substr(GeolocationServiceURL().size() - 4), "/me/");
}

TEST(PlatformInfoProviderTest, Getters) {
  // The command line is reset so that no switch from the test runner reaches the provider.
  base::CommandLine::ResetForTesting({"installer"});
  PlatformInfoProvider provider;
  // This expects the test to run untranslated; under translation the first getter would give
  // "arm64".
  EXPECT_EQ(provider.GetOpsysArch(), "x86_64");
  EXPECT_EQ(provider.GetArch(), "x86_64");
  EXPECT_EQ(provider.GetOpsys(), "MacOS");
  EXPECT_EQ(provider.GetPackageType(), "TAR.XZ");
  // The version is compared with the free function, not a fixed text, because it depends on the
  // machine running the test.
  EXPECT_EQ(provider.GetOpsysVersion(), GetOSVersionShort());
  EXPECT_GT(std::stoll(provider.GetPhysicalMemoryMb()), 0);

  // With the low-end switch set, the same provider is expected to report 512: the getter reads
  // memory on each call and caches nothing. The reset that follows restores a plain command line
  // for later tests.
  base::CommandLine::ResetForTesting({"installer", "--enable-low-end-device-mode"});
  EXPECT_EQ(provider.GetPhysicalMemoryMb(), "512");
  base::CommandLine::ResetForTesting({"installer"});
}

TEST(PlatformInfoProviderTest, OSVersionShort) {
  struct Case {
    std::optional<std::string> product_version;
    const char* expected;
  } cases[] = {
      {"14.5.1", "14.5"}, {"13.0", "13.0"}, {"15", "0.0"}, {std::nullopt, "0.0"}, {"", "0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OSVersionShortFromProductVersion(c.product_version), c.expected)
        << c.product_version.value_or("(none)");
  }
}

}  // namespace
