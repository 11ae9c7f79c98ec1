// The installer window's actions and the installation that follows them are not part of this
// build yet: the controls that send them, the retry step after a failure, the copy after the
// download and the document popover only log that they are missing, so that a run stays on the
// page it reached instead of pretending to go on.
#include "desktop/mac/net_installer/AppDelegate.h"

#include "platform/base/logging.h"

namespace {

constexpr char kNotBuiltMessage[] = " is not part of this build";

}  // namespace

// static
std::vector<std::string> AppDelegate::ActionsNotAnsweredYet() {
  return {"installKelvo:",
          "toggleOptions:",
          "downloadFullInstaller:",
          "setInstallationTypeToUserApplications:",
          "setInstallationTypeToApplications:",
          "showHelp:"};
}

// static
void AppDelegate::LogNotBuilt(const std::string& what) { LOG(WARNING) << what << kNotBuiltMessage; }

void AppDelegate::retryInstallingKelvo(appkit::Object*) { LogNotBuilt("retryInstallingKelvo:"); }

void AppDelegate::startCopyingInBackground() { LogNotBuilt("startCopyingInBackground"); }

void AppDelegate::maybeShowPanel(LinkType) { LogNotBuilt("maybeShowPanel:"); }
