// The store-distribution progress window's delegate.
#include "desktop/mac/net_installer/SilentAppDelegate.h"

#include <memory>

#include "platform/appkit/style.h"
#include "platform/base/logging.h"

namespace {

// The name interface files use to find this class; it must match the class named in the "Silent"
// interface file.
constexpr char kClassName[] = "SilentAppDelegate";

}  // namespace

// static
appkit::ClassDescription SilentAppDelegate::Description() {
  // The loader builds each instance through this factory, then connects the outlets through the
  // setters listed below.
  appkit::ClassDescription description(kClassName,
                                       [] { return std::make_unique<SilentAppDelegate>(); });
  // The outlet names must match the ones in the interface file, or the matching setter is never
  // called and awakeFromNib stops the process.
  description.addOutlet("spinner", &SilentAppDelegate::setSpinner)
      .addOutlet("window", &SilentAppDelegate::setWindow);
  return description;
}

void SilentAppDelegate::awakeFromNib() {
  // Both outlets are required; a missing connection ends the process here instead of failing later
  // on a null pointer.
  CHECK(spinner_ && window_) << "The Silent interface file connects both outlets.";
  spinner_->startAnimation(this);
  spinner_->setAppearance(appkit::Appearance::appearanceNamed(appkit::Appearance::kAqua));
  // The status level keeps the window above ordinary application windows.
  window_->setLevel(appkit::kStatusWindowLevel);
}
