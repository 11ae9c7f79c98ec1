// The graphical installer's states, the window's display and layout rules, and the answers to
// the engine's download callbacks and the collector's queries.
#include "desktop/mac/net_installer/AppDelegate.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "platform/appkit/box.h"
#include "platform/appkit/button.h"
#include "platform/appkit/control.h"
#include "platform/appkit/image.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/base/location.h"
#include "platform/base/logging.h"

namespace {

// The log line of each state after it is entered; state 12 writes none.
constexpr const char* kStateMessages[] = {
    "State: preparing",
    "State: preparing failed",
    "State: preparing no network",
    "State: no network",
    "State: ready to install to User/Applications",
    "State: ready to install to /Applications",
    "State: downloading",
    "State: copying",
    "State: reattempting downloading",
    "State: reattempting copying",
    "State: authentication failed",
    "State: failed",
};
// The last state; setState accepts 0 to 12, and kStateMessages has entries only for 0 to 11, which
// is why this state logs nothing.
constexpr int64_t kInstalledState = 12;

// Log lines for download callbacks; the failure ones are chosen by state and by whether the
// connection failed.
constexpr char kPreparingConnectionFailMessage[] =
    "Download did fail during preparing (connection fail)";
constexpr char kPreparingFailMessage[] = "Download did fail during preparing";
constexpr char kDownloadConnectionFailMessage[] = "Download did fail (connection fail)";
constexpr char kDownloadFailMessage[] = "Download did fail";
constexpr char kDownloadFailInStateMessage[] = "Download did fail (state: ";
constexpr char kDownloadDidFinishMessage[] =
    "Download did finish. Kelvo will be unpacked and verified...";
constexpr char kDownloadDidStartMessage[] = "Download did start";
constexpr char kDownloadDidResumeMessage[] = "Download did resume";

// Page types reported to the collector when a failure or the welcome page is shown.
constexpr char kErrorPage[] = "ERROR";
constexpr char kWelcomePage[] = "WELCOME";
constexpr char kBackgroundImageName[] = "bg";

// The engine's code for a failed connection.
constexpr int kConnectionFailedCode = 1;
// Failures in which preparing, and then downloading, give up.
constexpr uint64_t kPreparingRetryLimit = 6;
// Downloading restarts its count at 1 on the first failure in state 6, so 599 further failures in
// state 8 reach this limit.
constexpr uint64_t kDownloadRetryLimit = 600;

// Layout measures, in points.
constexpr double kSideMargin = 15;
constexpr int64_t kFloorSpacing = 17;
constexpr int64_t kOptionsHeight = 85;
constexpr int64_t kRadioGroupHeight = 65;
constexpr double kTermsTextY = -30;

// Hands the completed upload to the main thread: the application and the controller are not to
// be touched from the queue the feedback upload reports on. Without the controller the pending
// termination is ended at once.
void PostUploadFinished(std::weak_ptr<AppDelegate> owner,
                        const std::shared_ptr<base::TaskRunner>& mainTaskRunner) {
  // With no runner captured at construction, nothing is posted and no one hears of the finished
  // upload.
  if (!mainTaskRunner) return;
  mainTaskRunner->PostTask(FROM_HERE, [owner = std::move(owner)]() mutable {
    // The weak reference is resolved on the main thread, where the delegate is used.
    if (std::shared_ptr<AppDelegate> delegate = owner.lock()) {
      delegate->didFinishOnMainThread();
      return;
    }
    // Once the delegate is gone, the pending quit is answered yes directly, but only when an
    // application object exists.
    if (appkit::Application* application = appkit::Application::sharedApplicationIfExists())
      application->replyToApplicationShouldTerminate(true);
  });
}

bool IsIn(int64_t state, std::initializer_list<int64_t> states) {
  for (int64_t s : states) {
    if (s == state) return true;
  }
  return false;
}

void Show(appkit::View* view, bool shown) { view->setHidden(!shown); }

// Sizes |view| to its content on one line, as a cell measures itself whether or not it wraps:
// a message that was spread over two lines measures as long as it is again, so the next layout
// pass clamps it to the same frame.
void SizeToFitOnOneLine(appkit::Control* view) {
  // Controls that are not text fields, and fields that do not wrap, are sized normally.
  auto* field = dynamic_cast<appkit::TextField*>(view);
  if (!field || !field->wraps()) {
    view->sizeToFit();
    return;
  }
  field->setWraps(false);
  field->sizeToFit();
  // Wrapping is off only for the measurement, so a label that updateUI set to wrap keeps wrapping.
  field->setWraps(true);
}

}  // namespace

// The runner is captured only if the constructing thread has one. The handle's deleter does
// nothing, so it never destroys this object; the weak references taken from it expire once it is
// reset.
AppDelegate::AppDelegate()
    : mainTaskRunner_(base::HasCurrentTaskRunner() ? base::GetCurrentTaskRunner() : nullptr),
      handle_(this, [](AppDelegate*) {}) {}

AppDelegate::~AppDelegate() {
  // The engine's weak handle expires here; the text view must not call back into us.
  handle_.reset();
  // Clears the text view's delegate only if it is still this object.
  if (termsAndConditionsTextView_ && termsAndConditionsTextView_->delegate() == this)
    termsAndConditionsTextView_->setDelegate(nullptr);
}

void AppDelegate::setState(int64_t state) {
  // An out-of-range state stops the process rather than indexing kStateMessages past its end.
  CHECK(state >= 0 && state <= kInstalledState) << "state " << state;
  state_ = state;
  // The window shows the new state before its log line is written.
  updateUI();
  if (state != kInstalledState) LOG(INFO) << kStateMessages[state];
}

void AppDelegate::setType(int64_t type) {
  type_ = type;
  // Type is used directly as the row index, so it must name an existing row.
  installationTypeRadioGroup_->selectCellAtRow(type, 0);
}

appkit::Control* AppDelegate::downloadFullInstallerButton() const {
  return downloadFullInstallerButton_;
}

void AppDelegate::updateUI() {
  // finalProgressBar_ stands for all the views: a null one means the window was not set up.
  CHECK(finalProgressBar_) << "updateUI before set-up";
  // Visibility before this pass, compared below to decide whether the window must grow or shrink.
  const bool statsWasHidden = enableStatsCheckbox_->isHidden();
  const bool radioGroupWasHidden = installationTypeRadioGroup_->isHidden();
  const int64_t s = state_;
  const bool welcome = isWelcome();
  const bool optionsShown = welcome && optionsButton_->integerValue() != 0;

  // Display rules.
  Show(preparingText_, s == 0);
  Show(spinner_, s == 0);
  for (appkit::View* view : {static_cast<appkit::View*>(couldNotInstallText_),
                             static_cast<appkit::View*>(failedText_),
                             static_cast<appkit::View*>(downloadFullInstallerButton_)})
    Show(view, IsIn(s, {1, 11}));
  // States 1 and 11 are the general failures and 2 and 3 the network ones; all four offer
  // try-again and the failure image.
  Show(tryAgainButton_, IsIn(s, {1, 2, 3, 11}));
  Show(failedImage_, IsIn(s, {1, 2, 3, 11}));
  Show(networkTryAgainText_, IsIn(s, {2, 3}));
  Show(noNetworkText_, IsIn(s, {2, 3}));
  for (appkit::View* view : {static_cast<appkit::View*>(installButton_),
                             static_cast<appkit::View*>(optionsButton_),
                             static_cast<appkit::View*>(optionsLabelButton_),
                             static_cast<appkit::View*>(termsAndConditionsTextView_)})
    Show(view, welcome);
  Show(installationTypeRadioGroup_, welcome && !isAdmin_);
  // Hidden only while the options button's value is exactly 1.
  Show(medianHorizontalLine_, welcome && optionsButton_->integerValue() != 1);
  Show(defaultBrowserCheckbox_, optionsShown);
  Show(enableStatsCheckbox_, optionsShown);
  Show(sendCrashReportsCheckbox_, optionsShown);
  // Follows the stats checkbox's new visibility, so it must come after the line that sets it.
  Show(importBrowserDataCheckbox_, !enableStatsCheckbox_->isHidden());
  Show(authenticationTryAgainText_, s == 10);
  Show(progressBar_, IsIn(s, {6, 8}));
  Show(downloadingText_, IsIn(s, {6, 8}));
  Show(needAFewMomentsText_, IsIn(s, {6, 7, 8}));
  Show(installingText_, IsIn(s, {7, 9}));
  Show(finalProgressBar_, IsIn(s, {7, 9, 12}));
  Show(somethingWentWrongText_, s == 9);
  // Needs both a downloading, copying or installed state and shouldShowThankYou.
  Show(thankYouText_, IsIn(s, {6, 7, 8, 9, 12}) && shouldShowThankYou());
  Show(descriptionText_, shouldShowDescriptionText());
  Show(discoverText_, false);
  Show(kelvoImage_, false);
  backgroundImage_->setImage(appkit::Image::imageNamed(kBackgroundImageName));

  // Layout rules.
  appkit::View* contentView = window_->contentView();
  preparingText_->sizeToFit();
  const double centre = contentView->frame().size.width / 2;

  if (!discoverText_->isHidden()) resizeAndCenterOn(discoverText_, centre);
  if (!thankYouText_->isHidden()) resizeAndCenterOn(thankYouText_, centre);

  // The first visible label in this order is the only one centred and perhaps wrapped.
  appkit::TextField* messageLabel = nullptr;
  for (appkit::TextField* label : {networkTryAgainText_, couldNotInstallText_, needAFewMomentsText_,
                                   somethingWentWrongText_, authenticationTryAgainText_}) {
    if (!label->isHidden()) {
      messageLabel = label;
      break;
    }
  }
  if (messageLabel) {
    resizeAndCenterOn(messageLabel, centre);
    appkit::Rect frame = messageLabel->frame();
    // With a 400-point view, a label measured 420 wide and centred on 200 starts at -10, under 15,
    // so it gets x 15, width 370 and double height; the next pass measures it as 420 again and
    // lands on the same frame.
    if (frame.minX() < kSideMargin) {
      // Too long for one line: two lines across the window.
      frame.origin.x = kSideMargin;
      frame.size.width = messageLabel->superview()->frame().size.width - 2 * kSideMargin;
      frame.size.height *= 2;
      messageLabel->setFrame(frame);
      messageLabel->setWraps(true);
    }
  }

  // The floor is 17 points above the highest top among the visible listed views, or 17 when none
  // is visible; an install button whose top is 48 gives 65.
  int64_t floor = kFloorSpacing;
  bool anyFloorView = false;
  int64_t highestTop = 0;
  for (const std::unique_ptr<appkit::View>& subview : contentView->subviews()) {
    appkit::View* view = subview.get();
    if (view->isHidden()) continue;
    if (view != authenticationTryAgainText_ && view != couldNotInstallText_ &&
        view != needAFewMomentsText_ && view != networkTryAgainText_ && view != preparingText_ &&
        view != installButton_ && view != somethingWentWrongText_)
      continue;
    const int64_t top = static_cast<int64_t>(view->frame().maxY());
    if (!anyFloorView || top > highestTop) highestTop = top;
    anyFloorView = true;
  }
  if (anyFloorView) floor = highestTop + kFloorSpacing;

  appkit::Rect background = backgroundImage_->frame();
  // The bottom edge moves to the floor and the height shrinks by the same amount, keeping the top
  // fixed: origin 0 and height 300 with floor 65 give origin 65 and height 235.
  background.size.height -= std::trunc(floor - background.origin.y);
  background.origin.y = floor;
  backgroundImage_->setFrame(background);

  // The button's right edge sits 15 points inside its superview's right edge.
  if (!installButton_->isHidden())
    resizeAndAlignToRightOn(installButton_,
                            installButton_->superview()->frame().size.width - kSideMargin);
  // Runs before the pair layout below, which reads the try-again button's fitted width.
  if (!tryAgainButton_->isHidden()) resizeAndCenterOn(tryAgainButton_, centre);
  if (!downloadFullInstallerButton_->isHidden()) {
    downloadFullInstallerButton_->sizeToFit();
    const double width = downloadFullInstallerButton_->superview()->frame().size.width;
    const double fullWidth = downloadFullInstallerButton_->frame().size.width;
    // The two buttons are centred as a pair: width 400, full-installer 150 and try-again 100 give
    // left 75, with try-again starting at 225.
    const double left = (width - fullWidth - tryAgainButton_->frame().size.width) / 2;
    downloadFullInstallerButton_->setFrameOrigin(
        appkit::Point{left, downloadFullInstallerButton_->frame().origin.y});
    tryAgainButton_->setFrameOrigin(
        appkit::Point{left + fullWidth, tryAgainButton_->frame().origin.y});
  }

  const bool statsVisibilityChanged = statsWasHidden != enableStatsCheckbox_->isHidden();
  if (welcome) {
    if (statsVisibilityChanged) {
      // The window's bottom edge moves; the terms text stays where it is.
      const appkit::Point termsOrigin = termsAndConditionsTextView_->frame().origin;
      // Grows or shrinks the window by 85 points as the options appear or disappear.
      adjustWindowHeight(enableStatsCheckbox_->isHidden() ? -kOptionsHeight : kOptionsHeight);
      termsAndConditionsTextView_->setFrameOrigin(termsOrigin);
    }
    // The radio group changes the height by 65 points in the same way.
    if (radioGroupWasHidden != installationTypeRadioGroup_->isHidden())
      adjustWindowHeight(installationTypeRadioGroup_->isHidden() ? -kRadioGroupHeight
                                                                 : kRadioGroupHeight);
    // On each welcome pass the terms text is pinned at y -30.
    termsAndConditionsTextView_->setFrameOrigin(
        appkit::Point{termsAndConditionsTextView_->frame().origin.x, kTermsTextY});
  }
  if (statsVisibilityChanged) {
    appkit::Rect group = installationTypeRadioGroup_->frame();
    // The group moves by the same 85 points, +85 when the options hide and -85 when they show.
    group.origin.y += enableStatsCheckbox_->isHidden() ? kOptionsHeight : -kOptionsHeight;
    installationTypeRadioGroup_->setFrameOrigin(group.origin);
  }

  contentView->setNeedsDisplay(true);
}

void AppDelegate::setWindowHeight(int64_t height) {
  appkit::Rect frame = window_->frame();
  // Keeps the top edge fixed: y 500 and height 300 with a new height of 385 give y 415, the top
  // staying at 800.
  frame.origin.y -= static_cast<double>(height) - std::trunc(frame.size.height);
  frame.size.height = static_cast<double>(height);
  window_->setFrame(frame, true);
}

void AppDelegate::adjustWindowHeight(int64_t delta) {
  // The delta is added to the current height, then the sum is truncated to an integer.
  setWindowHeight(static_cast<int64_t>(static_cast<double>(delta) + window_->frame().size.height));
}

void AppDelegate::resizeAndCenterOn(appkit::Control* view, double x) {
  SizeToFitOnOneLine(view);
  // A 120-point control centred on 200 gets x 140; its y is kept.
  view->setFrameOrigin(appkit::Point{x - view->frame().size.width / 2, view->frame().origin.y});
}

void AppDelegate::resizeAndAlignToRightOn(appkit::Control* view, double x) {
  SizeToFitOnOneLine(view);
  view->setFrameOrigin(appkit::Point{x - view->frame().size.width, view->frame().origin.y});
}

void AppDelegate::downloadDidFailWithError(foundation::ErrorRef error) {
  // A null error counts as a failure other than a lost connection.
  const bool connectionFailed = error && error->code() == kConnectionFailedCode;
  switch (state_) {
    case 0:
      stats_->reportRequestFailed(error);
      // Preparing gives up once the incremented count reaches 6, moving to state 2 after a
      // connection failure and to 1 otherwise.
      if (++numberOfRetries_ >= kPreparingRetryLimit) {
        LOG(ERROR) << (connectionFailed ? kPreparingConnectionFailMessage : kPreparingFailMessage);
        setState(connectionFailed ? 2 : 1);
        stats_->reportPageType(kErrorPage);
      }
      break;
    case 6:
      stats_->reportDownloadFailedDownloaded(error, installer_->downloadedSize());
      // The count is set to 1 because this failure is the first of the download attempts.
      numberOfRetries_ = 1;
      setState(8);
      break;
    case 8:
      stats_->reportDownloadFailedDownloaded(error, installer_->downloadedSize());
      if (++numberOfRetries_ >= kDownloadRetryLimit) {
        LOG(ERROR) << (connectionFailed ? kDownloadConnectionFailMessage : kDownloadFailMessage);
        setState(connectionFailed ? 3 : 11);
        stats_->reportPageType(kErrorPage);
      }
      break;
    // Other states only report and log; their state is left as it is.
    default:
      stats_->reportDownloadFailedDownloaded(error, installer_->downloadedSize());
      LOG(ERROR) << kDownloadFailInStateMessage << state_ << ")";
      break;
  }
  // Runs after every branch, including those that just entered a failed state.
  retryInstallingKelvo(nullptr);
}

void AppDelegate::downloadDidFinish() {
  // The size is reported even when the state then ignores the finish.
  stats_->reportDownloadFinishedWithSize(installer_->downloadedSize());
  if (state_ != 6 && state_ != 8) return;
  LOG(INFO) << kDownloadDidFinishMessage;
  // State 7 is shown before copying starts.
  setState(7);
  startCopyingInBackground();
}

void AppDelegate::downloadDidAdvanceWithCurrentSize(uint64_t size) {
  progressBar_->setIndeterminate(false);
  const uint64_t packageSize = installer_->packageSize();
  // Without a size the bar stays where it is rather than dividing by zero.
  if (packageSize == 0) return;
  // 25 bytes of a 200-byte package set 12.5 percent.
  progressBar_->setDoubleValue(static_cast<double>(size) / static_cast<double>(packageSize) * 100);
}

void AppDelegate::didInitDownload() { stats_->reportDownloadInitialized(); }

void AppDelegate::didStartDownloadURLFetch() { stats_->reportDownloadURLFetch(); }

void AppDelegate::downloadWasRedirectedToURL(const std::string& url) {
  stats_->reportRedirectedURL(url);
}

void AppDelegate::downloadDidStartWithURL(const std::string& url) {
  stats_->reportDownload(url);
  stats_->setStatWithString("download_url", url);
  stats_->setStatWithCurrentDate("installation_start_download_time");
  LOG(INFO) << kDownloadDidStartMessage;
  // Only preparing moves to a ready state: 5 for an administrator, 4 otherwise.
  if (state_ != 0) return;
  stats_->reportPageType(kWelcomePage);
  setState(isAdmin_ ? 5 : 4);
}

void AppDelegate::downloadDidResumeFrom(uint64_t offset) {
  stats_->reportDownloadResumeFrom(offset);
  LOG(INFO) << kDownloadDidResumeMessage;
}

std::optional<std::string> AppDelegate::trackingDataString() {
  return installer_ ? installer_->trackingDataString() : std::nullopt;
}

// Goes through handle_, so it reaches the delegate only while the handle is alive.
void AppDelegate::didFinish() { PostUploadFinished(handle_, mainTaskRunner_); }

// What the collector holds as its delegate. The collector may outlive this object (an upload in
// flight keeps it), so it holds the relay instead, which answers from the object while it lives
// and never touches it from the upload's queue.
class AppDelegate::StatsDelegateRelay : public StatsCollectorDelegate {
 public:
  StatsDelegateRelay(std::weak_ptr<AppDelegate> owner,
                     std::shared_ptr<base::TaskRunner> mainTaskRunner)
      : owner_(std::move(owner)), mainTaskRunner_(std::move(mainTaskRunner)) {}

  bool useCurrentQueue() override {
    // Each query locks the owner and, once it is gone, answers false or nothing.
    std::shared_ptr<AppDelegate> owner = owner_.lock();
    return owner && owner->useCurrentQueue();
  }
  std::optional<std::string> trackingDataString() override {
    std::shared_ptr<AppDelegate> owner = owner_.lock();
    return owner ? owner->trackingDataString() : std::nullopt;
  }
  bool isSilent() override {
    std::shared_ptr<AppDelegate> owner = owner_.lock();
    return owner && owner->isSilent();
  }
  void didFinish() override { PostUploadFinished(owner_, mainTaskRunner_); }

 private:
  const std::weak_ptr<AppDelegate> owner_;
  const std::shared_ptr<base::TaskRunner> mainTaskRunner_;
};

std::shared_ptr<StatsCollectorDelegate> AppDelegate::makeStatsDelegate() {
  // Every call makes a new relay sharing the same handle and runner.
  return std::make_shared<StatsDelegateRelay>(handle_, mainTaskRunner_);
}
