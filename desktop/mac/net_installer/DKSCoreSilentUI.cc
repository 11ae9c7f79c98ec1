// The store-distribution progress window of a silent installation.
#include <memory>
#include <string>

#include "desktop/mac/net_installer/DKSCore.h"
#include "desktop/mac/net_installer/SilentAppDelegate.h"
#include "platform/appkit/application.h"
#include "platform/appkit/interface_loader.h"
#include "platform/base/logging.h"
#include "platform/foundation/main_bundle.h"

namespace {

constexpr char kSilentInterface[] = "Silent";
constexpr char kInterfaceExtension[] = "json";
constexpr char kNoDisplayMessage[] =
    "No display (neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set): the progress "
    "window is not shown";
constexpr char kNoSilentInterfaceMessage[] =
    "The progress window is not shown: the installer bundle has no Silent interface file";
constexpr char kSilentInterfaceFailedMessage[] = "The progress window is not shown: ";

}  // namespace

// static
void DKSCore::showSilentUI() {
  if (!dksEnabled()) return;
  // The window only shows progress: without it the silent installation goes on the same.
  if (!appkit::Application::hasDisplay()) {
    LOG(WARNING) << kNoDisplayMessage;
    return;
  }
  const std::string path =
      foundation::MainBundle()->pathForResource(kSilentInterface, kInterfaceExtension);
  if (path.empty()) {
    LOG(WARNING) << kNoSilentInterfaceMessage;
    return;
  }
  appkit::ClassRegistry::shared().registerClass(SilentAppDelegate::Description());
  appkit::Application* application = appkit::Application::sharedApplication();
  std::string error;
  std::unique_ptr<appkit::InterfaceObjects> objects =
      appkit::LoadInterfaceFile(path, application, appkit::ClassRegistry::shared(), &error);
  if (!objects) {
    LOG(WARNING) << kSilentInterfaceFailedMessage << error;
    return;
  }
  objects->showWindowsVisibleAtLaunch();
  // The application keeps the window and its delegate until the end of the process.
  application->keepInterfaceObjects(std::move(objects));
}
