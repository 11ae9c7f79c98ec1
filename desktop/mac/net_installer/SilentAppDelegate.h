// SilentAppDelegate: the object of the "Silent" interface file, the small progress window that a
// store-distribution silent installation shows. It floats over other windows at the status
// level with its spinner turning, in the light appearance whatever the system's.
#ifndef DESKTOP_MAC_NET_INSTALLER_SILENTAPPDELEGATE_H_
#define DESKTOP_MAC_NET_INSTALLER_SILENTAPPDELEGATE_H_

#include "platform/appkit/interface_loader.h"
#include "platform/appkit/object.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/window.h"

class SilentAppDelegate : public appkit::Object {
 public:
  // The class as interface files know it: its outlets "spinner" and "window".
  static appkit::ClassDescription Description();

  // Neither is owned: the window's view hierarchy holds them while the window exists.
  appkit::ProgressIndicator* spinner() const { return spinner_; }
  void setSpinner(appkit::ProgressIndicator* spinner) { spinner_ = spinner; }
  appkit::Window* window() const { return window_; }
  void setWindow(appkit::Window* window) { window_ = window; }

  // Starts the spinner in the light appearance and lifts the window to the status level.
  void awakeFromNib() override;

 private:
  appkit::ProgressIndicator* spinner_ = nullptr;
  appkit::Window* window_ = nullptr;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_SILENTAPPDELEGATE_H_
