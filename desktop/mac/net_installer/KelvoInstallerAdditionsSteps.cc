// The installer's additions to the running-application, workspace and bundle facilities that the
// installation steps and the graphical front end use.
#include <memory>

#include "desktop/mac/net_installer/KelvoInstallerAdditions.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/running_application.h"
#include "platform/foundation/workspace.h"

namespace {

// The bundle identifier that openLinkInSafari names as the application to open the URL with.
constexpr char kSafariBundleID[] = "com.apple.Safari";

}  // namespace

// static
void KelvoInstallerAdditions::terminateAllApplicationsWithBundleID(const std::string& bundleId) {
  // Only the applications running at the moment of the call are asked. The result of each
  // terminate() is dropped, and the loop never waits, so an application may still be running when
  // this returns.
  for (const foundation::RunningApplication& application :
       foundation::RunningApplication::runningApplicationsWithBundleIdentifier(bundleId)) {
    (void)application.terminate();
  }
}

// static
void KelvoInstallerAdditions::openLinkInSafari(const std::string& url) {
  (void)foundation::Workspace::openURLWithApplication(url, kSafariBundleID);
}

// static
std::optional<std::string> KelvoInstallerAdditions::bundleIdentifierForPath(
    const std::string& path) {
  // Both lookups build a new bundle object for |path|. A path with no bundle gives a null pointer,
  // which becomes none.
  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(path);
  // An empty identifier counts as none, so callers get either a non-empty text or nothing. For
  // example, a plain folder, or a bundle whose metadata has no identifier, both give none.
  if (!bundle || bundle->bundleIdentifier().empty()) return std::nullopt;
  return bundle->bundleIdentifier();
}

// static
std::optional<std::string> KelvoInstallerAdditions::bundleShortVersionForPath(
    const std::string& path) {
  // Unlike bundleIdentifierForPath, nothing is filtered here: a bundle is found, and the version,
  // or its absence, comes straight from BundleShortVersionString.
  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(path);
  if (!bundle) return std::nullopt;
  return foundation::BundleShortVersionString(*bundle);
}
