// The installer window's actions: the installation type, the options disclosure, the retry step
// that every failure and the try-again button go through, the vendor's web pages, the document
// popover, the close button and the quit handling that sends the statistics first.
#include <string>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/AppDelegate.h"
#include "desktop/mac/net_installer/KelvoInstallerAdditions.h"
#include "desktop/mac/net_installer/SingleItemPreviewPanel.h"
#include "platform/appkit/application.h"
#include "platform/appkit/button.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/window.h"
#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/base/time.h"
#include "platform/foundation/main_bundle.h"

namespace {

// Log text for the retry step and the full-installer hand-off; the two full-installer parts go on
// either side of the URL.
constexpr char kRetryMessage[] = "Retry...";
constexpr char kFullInstallerMessage[] = "Full installer downloading from ";
constexpr char kFullInstallerWillStartMessage[] = " will start...";

// Names given to the statistics collector, the first two as page navigations and the last two as
// page types.
constexpr char kRetryNavigation[] = "RETRY";
constexpr char kFullPackageNavigation[] = "FULL_PACKAGE";
constexpr char kProgressPage[] = "PROGRESS";
constexpr char kErrorPage[] = "ERROR";

// The vendor's web pages; the product is named with its edition, the blank encoded.
constexpr char kWebOrigin[] = "https://" KELVO_WEB_HOST;
constexpr char kFullInstallerPath[] = "/download/get/";
constexpr char kFullInstallerQuery[] =
    "?partner=www&opsys=MacOS&product=Kelvo%@&fallback=netinstaller";
constexpr char kProductPlaceholder[] = "%@";
constexpr char kProductEdition[] = "%20ZQ";
constexpr char kHelpPath[] = "/help/computer";

constexpr char kDocumentExtension[] = "txt";

// How long the engine waits before its next download attempt.
constexpr base::TimeDelta kRetryDelay = base::Seconds(6);
constexpr int64_t kInstalledState = 12;

// The placeholder's length is its size minus the terminating null, so exactly its characters are
// swapped for the edition text before origin, path and query are joined.
std::string FullInstallerURL() {
  std::string query = kFullInstallerQuery;
  query.replace(query.find(kProductPlaceholder), sizeof(kProductPlaceholder) - 1, kProductEdition);
  return std::string(kWebOrigin) + kFullInstallerPath + query;
}

}  // namespace

// All users: welcome state 5 with type 1, the value that installKelvoImpl, doInstallKelvo and
// continueInstallingKelvo read as an all-users installation.
void AppDelegate::setInstallationTypeToApplications(appkit::Object*) {
  setState(5);
  setType(1);
}

// Current user: welcome state 4 with type 0, so installKelvoImpl asks for no administrator
// authorization.
void AppDelegate::setInstallationTypeToUserApplications(appkit::Object*) {
  setState(4);
  setType(0);
}

void AppDelegate::installKelvo(appkit::Object*) { installKelvoImpl(); }

// Only a click on the label flips the disclosure button itself (1 minus the value turns 0 into 1
// and 1 into 0); a click on the button leaves its state as it is, and both then redraw.
void AppDelegate::toggleOptions(appkit::Object* sender) {
  if (sender && sender == static_cast<appkit::Object*>(optionsLabelButton_))
    optionsButton_->setState(1 - optionsButton_->integerValue());
  updateUI();
}

// A null sender marks an automatic call after a failure: no navigation is reported, and in several
// states it only draws attention instead of acting.
void AppDelegate::retryInstallingKelvo(appkit::Object* sender) {
  LOG(INFO) << kRetryMessage;
  if (sender) stats_->reportPageNavigation(kRetryNavigation);
  switch (state_) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 8:
    case 10:
      // Preparing, welcome and downloading states only ask the engine for another download attempt
      // after kRetryDelay.
      retryDownloadLater();
      break;
    case 1:
    case 2:
      // After a failed preparation only the user's click restarts: state 0, the retry count
      // cleared and an immediate download attempt.
      if (sender) {
        setState(0);
        numberOfRetries_ = 0;
        steps()->retryDownload();
      } else {
        jumpInDock();
      }
      break;
    case 3:
    case 11:
      // Downloading without network, or failed: a package already downloaded goes straight to the
      // copy as state 7.
      if (steps()->isDownloaded()) {
        setState(7);
        stats_->reportPageType(kProgressPage);
        startCopyingInBackground();
      } else if (sender) {
        // The attempt scheduled when the page was entered is still pending.
        progressBar_->setIndeterminate(true);
        progressBar_->startAnimation(this);
        setState(6);
        stats_->reportPageType(kProgressPage);
      } else {
        // An automatic failure bounces the Dock icon and schedules another attempt.
        jumpInDock();
        retryDownloadLater();
      }
      break;
    // A first failed copy (state 7) is tried once more as state 9; a failure in state 9 ends on
    // the failed page, state 11.
    case 7:
      setState(9);
      startCopyingInBackground();
      break;
    case 9:
      setState(11);
      stats_->reportPageType(kErrorPage);
      jumpInDock();
      break;
    default:
      break;
  }
}

void AppDelegate::retryDownloadLater() {
  CHECK(mainTaskRunner_) << "retry without a main loop";
  // The task holds only a weak handle made from handle_, so a controller destroyed within the
  // 6-second delay makes it do nothing.
  mainTaskRunner_->PostDelayedTask(
      FROM_HERE,
      [weakSelf = std::weak_ptr<AppDelegate>(handle_)] {
        if (std::shared_ptr<AppDelegate> self = weakSelf.lock()) self->steps()->retryDownload();
      },
      kRetryDelay);
}

// static
void AppDelegate::jumpInDock() {
  appkit::Application::sharedApplication()->requestUserAttention(
      appkit::RequestUserAttentionType::kInformationalRequest);
}

void AppDelegate::disableWindowCloseButton() {
  // Clears only the closable bit of originalStyleMask_; enableWindowCloseButton puts that whole
  // mask back.
  window_->setStyleMask(originalStyleMask_ & ~uint64_t{appkit::kWindowStyleMaskClosable});
}

void AppDelegate::enableWindowCloseButton() { window_->setStyleMask(originalStyleMask_); }

void AppDelegate::downloadFullInstaller(appkit::Object*) {
  const std::string url = FullInstallerURL();
  // Records cancellation value 2 and the navigation before the browser page opens.
  stats_->setStatCancelled(2);
  stats_->reportPageNavigation(kFullPackageNavigation);
  LOG(INFO) << kFullInstallerMessage << url << kFullInstallerWillStartMessage;
  KelvoInstallerAdditions::openLinkInSafari(url);
}

void AppDelegate::showHelp(appkit::Object*) {
  KelvoInstallerAdditions::openLinkInSafari(std::string(kWebOrigin) + kHelpPath);
}

void AppDelegate::maybeShowPanel(LinkType type) {
  // Each call replaces previewPanel_, dropping this object's hold on any earlier panel.
  previewPanel_ = SingleItemPreviewPanel::initWithURL(
      foundation::MainBundle()->pathForResource(filenameForLink(type), kDocumentExtension));
  // The terms text keeps no selection focus under the popover.
  window_->makeFirstResponder(nullptr);
  previewPanel_->show();
}

// When the collector accepts the statistics for sending, the quit is answered later:
// didFinishOnMainThread ends it through replyToTerminationWhenReady. Only state 12 counts as
// success; any other state records cancellation value 1.
appkit::TerminateReply AppDelegate::applicationShouldTerminate(appkit::Application*) {
  if (stats_) {
    const bool installed = state_ == kInstalledState;
    stats_->setStatWithBool("installation_success", installed);
    stats_->setStatCancelled(installed ? 0 : 1);
    if (stats_->sendStats()) {
      terminationPostponed_ = true;
      return appkit::TerminateReply::kTerminateLater;
    }
  }
  // A copy under way is not cut off.
  if (state_ == 7 || state_ == 9) return appkit::TerminateReply::kTerminateCancel;
  return appkit::TerminateReply::kTerminateNow;
}

void AppDelegate::didFinishOnMainThread() {
  uploadFinished_ = true;
  replyToTerminationWhenReady();
}

void AppDelegate::replyToTerminationWhenReady() {
  // Both conditions are needed: the upload done and no installation or launch job still out.
  // backgroundInstallationDidEnd and launchDidEnd call this again as each job returns.
  if (!uploadFinished_ || backgroundJobs_ > 0) return;
  // Without a shared application there is no one to answer, and nothing happens.
  if (appkit::Application* application = appkit::Application::sharedApplicationIfExists())
    application->replyToApplicationShouldTerminate(true);
}
