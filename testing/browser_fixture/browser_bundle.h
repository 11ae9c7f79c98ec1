// The browser bundle of the installation tests: "Kelvo.app" with the fake browser program as
// its main executable "Kelvo", the helpers "kelvo_updateinstaller" (beside the executable) and
// "kelvo_autoupdate" (in either helpers layout of the framework), signed with a test identity.
// Options make the faulty bundles a test needs: another identifier, a missing version or
// executable, no signature, and filler files for large packages.
#ifndef TESTING_BROWSER_FIXTURE_BROWSER_BUNDLE_H_
#define TESTING_BROWSER_FIXTURE_BROWSER_BUNDLE_H_

#include <cstddef>
#include <filesystem>
#include <string>

#include "testing/signing/code_signer.h"

namespace fixtures {

// Where "kelvo_autoupdate" lies below Contents.
enum class HelpersLayout {
  kVersions,    // Versions/<version>/Kelvo Framework.framework/Helpers
  kFrameworks,  // Frameworks/Kelvo Framework.framework/Versions/<version>/Helpers
};

struct BrowserBundleOptions {
  std::string bundle_identifier = "com.kelvo.zq";
  // "CFBundleVersion"; empty leaves the key out (the helpers then go under "Versions/0").
  std::string version = "131.0.6778.86";
  // "CFBundleShortVersionString"; empty leaves the key out.
  std::string short_version = "131.0.6778.86";
  HelpersLayout layout = HelpersLayout::kVersions;
  bool main_executable = true;
  // Signs the helpers and then the bundle; null leaves everything unsigned.
  const signing::Identity* identity = nullptr;
  // Filler files under Contents/Resources/filler, |filler_files| of |filler_file_bytes| each.
  size_t filler_files = 0;
  size_t filler_file_bytes = 0;
};

// The fake browser program built for the tests.
std::filesystem::path FakeBrowserProgram();

// Creates the bundle at |bundle| (its parent must exist, |bundle| must not); false when a file
// cannot be written or signed.
[[nodiscard]] bool CreateBrowserBundle(const std::filesystem::path& bundle,
                                       const BrowserBundleOptions& options);

// The path of "kelvo_autoupdate" inside |bundle| made with |options|.
std::filesystem::path AutoupdatePath(const std::filesystem::path& bundle,
                                     const BrowserBundleOptions& options);

}  // namespace fixtures

#endif  // TESTING_BROWSER_FIXTURE_BROWSER_BUNDLE_H_
