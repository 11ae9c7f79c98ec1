// The running program's own bundle, as the system's code asks for it: the bundle of the running
// executable, or a bundle a test put in its place. The replacement is process-wide and may be
// read from any thread (the telemetry thread builds requests that name the bundle's version).
#ifndef PLATFORM_FOUNDATION_MAIN_BUNDLE_H_
#define PLATFORM_FOUNDATION_MAIN_BUNDLE_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/bundle.h"

namespace foundation {

// The bundle a test set, else Bundle::mainBundle(). Never null.
std::shared_ptr<const Bundle> MainBundle();

// Opens the bundle at |path| and uses it as the main bundle from now on; an empty |path| goes
// back to the running executable's bundle. False (nothing changed) when |path| is not a
// directory. Tests only.
[[nodiscard]] bool SetMainBundlePathForTesting(const std::string& path);

// "CFBundleShortVersionString" of |bundle| when it is a text, else none.
std::optional<std::string> BundleShortVersionString(const Bundle& bundle);

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_MAIN_BUNDLE_H_
