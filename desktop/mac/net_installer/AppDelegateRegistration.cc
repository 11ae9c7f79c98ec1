// Makes the installer program's interface loader know the application delegate class that the
// main interface file names, before the program's entry runs.
#include "desktop/mac/net_installer/AppDelegate.h"
#include "platform/appkit/interface_loader.h"

namespace {

const bool g_registered = [] {
  AppDelegate::RegisterClass(appkit::ClassRegistry::shared());
  return true;
}();

}  // namespace
