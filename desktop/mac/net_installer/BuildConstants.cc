// Constants of this build.
#include "desktop/mac/net_installer/BuildConstants.h"

#include "absl/strings/str_format.h"
#include "build/build_settings.h"

namespace {

// Joined in this order, major.minor.build.patch, by InstallerVersionString below.
constexpr int kVersionMajor = 131;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 5877;
constexpr int kVersionPatch = 111;

}  // namespace

const char* ProductDisplayName() { return "Kelvo ZQ"; }

const char* ProductShortId() { return "zq"; }

const std::string& GeolocationServiceURL() {
  // Adjacent literals are concatenated at compile time, so KELVO_UPDATE_HOST must expand to a
  // string literal; the heap string is never freed, so the returned reference stays valid even
  // during static destruction.
  static const std::string* url = new std::string("https://" KELVO_UPDATE_HOST "/me/");
  return *url;
}

uint32_t UpdateProtocolVersion() { return 6; }

const std::string& InstallerVersionString() {
  // A function-local static is initialised exactly once, even when first calls race.
  static const std::string* version = new std::string(absl::StrFormat(
      "%d.%d.%d.%d", kVersionMajor, kVersionMinor, kVersionBuild, kVersionPatch));
  return *version;
}

const char* InstallerUpdateStream() { return "Stable"; }
