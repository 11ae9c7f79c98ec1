// The graphical installer's controller: the application delegate that the main interface file
// makes. It owns the run's engine and statistics collector, answers their callbacks and queries,
// keeps the window's controls (which the window owns) in step with one integer state, and lays
// them out again after every change of state.
//
// States: 0 preparing, 1 preparing failed, 2 preparing without network, 3 downloading without
// network, 4 and 5 the welcome page (current user, all users), 6 downloading, 7 copying,
// 8 downloading again after a failure, 9 copying again, 10 administrator rights refused,
// 11 failed, 12 installed and launched. Every change goes through setState, which logs it and
// updates the window.
//
// Main thread only, apart from didFinish, which the feedback upload calls on a queue of its own.
#ifndef DESKTOP_MAC_NET_INSTALLER_APPDELEGATE_H_
#define DESKTOP_MAC_NET_INSTALLER_APPDELEGATE_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authorization/scoped_authorization_ref.h"
#include "desktop/mac/net_installer/InstallerCore.h"
#include "desktop/mac/net_installer/StatsCollector.h"
#include "platform/appkit/application.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/object.h"
#include "platform/appkit/text_view.h"
#include "platform/base/callback.h"
#include "platform/base/task_runner.h"
#include "platform/foundation/error.h"
#include "platform/security/authorization/authorization.h"

namespace appkit {
class Box;
class Button;
class ClassRegistry;
class Control;
class ImageView;
class Matrix;
class Menu;
class ProgressIndicator;
class TextField;
class View;
class Window;
}  // namespace appkit

// The kind of a document link in the terms text.
using LinkType = int64_t;
inline constexpr LinkType kLinkTypeEula = 0;
inline constexpr LinkType kLinkTypeTermsOfService = 1;
inline constexpr LinkType kLinkTypePrivacyStatement = 2;

class SingleItemPreviewPanel;

class AppDelegate : public appkit::Object,
                    public appkit::ApplicationDelegate,
                    public appkit::TextViewDelegate,
                    public InstallerDelegate,
                    public StatsCollectorDelegate {
 public:
  // What the administrator test reads of the system; tests put a database of their own in.
  class AccountsDatabase {
   public:
    virtual ~AccountsDatabase() = default;
    virtual uid_t effectiveUserID() const = 0;
    // The name of the user |uid|, or none when there is no such user.
    virtual std::optional<std::string> userName(uid_t uid) const = 0;
    // The member names of the group |name|, or none when there is no such group.
    virtual std::optional<std::vector<std::string>> groupMembers(const std::string& name) const = 0;
    // Whether the calling process may write the file or folder at |path|.
    virtual bool isWritableFileAtPath(const std::string& path) const = 0;
  };

  // The engine's steps that the installation calls. Unpacking, the copy, the Dock and the launch
  // run on the background queue, the rest on the main thread. Tests put fakes in.
  class InstallationSteps {
   public:
    virtual ~InstallationSteps() = default;
    virtual bool isDownloaded() = 0;
    virtual void retryDownload() = 0;
    virtual std::optional<std::string> bundlePathOfDownloadedKelvo() = 0;
    virtual std::optional<std::string> copyKelvoWithBundlePathToApplicationsWithAuthorization(
        const std::string& path, bool allUsers, security::AuthorizationRef authorization) = 0;
    virtual bool injectKelvoIntoDock(const std::string& path) = 0;
    virtual void storeOptionValue(const std::string& key, bool value) = 0;
    virtual void storeWelcomePageURL() = 0;
    virtual void storeGeolocatedCountry() = 0;
    virtual bool tryLaunchKelvo(const std::string& path) = 0;
  };

  AppDelegate();
  ~AppDelegate() override;

  // Adds this class, its outlets and the actions the interface file connects, to |registry|;
  // |factory| makes the objects (tests make subclasses), by default plain AppDelegates.
  static void RegisterClass(appkit::ClassRegistry& registry,
                            base::RepeatingCallback<std::unique_ptr<appkit::Object>()> factory =
                                nullptr);
  // Replaces the system's account database (null restores it). Tests only.
  static void SetAccountsDatabaseForTesting(const AccountsDatabase* database);
  // Replaces the engine's steps of every controller made afterwards (null restores them).
  static void SetInstallationStepsForTesting(std::shared_ptr<InstallationSteps> steps);

  int64_t state() const { return state_; }
  // Stores |state|, logs it and updates the window.
  void setState(int64_t state);
  int64_t type() const { return type_; }
  // Stores |type| and selects its row of the radio group.
  void setType(int64_t type);

  // Shows exactly the controls of the current state and lays them out again.
  void updateUI();
  // Moves the window's bottom edge so that its frame is |height| tall; the top edge stays.
  void setWindowHeight(int64_t height);
  void adjustWindowHeight(int64_t delta);
  // Sizes |view| to fit and centres it on |x|, or puts its right edge on |x|.
  void resizeAndCenterOn(appkit::Control* view, double x);
  void resizeAndAlignToRightOn(appkit::Control* view, double x);

  bool shouldShowThankYou() const { return false; }
  bool shouldShowDescriptionText() const { return false; }
  bool shouldShowDescription() const { return false; }

  // appkit::Object: prepares the window and starts the run.
  void awakeFromNib() override;

  // Localisation through the main bundle's strings, with the control's text as the default.
  void localizeMenu(appkit::Menu* menu);
  void localizeStringForButton(const std::string& key, appkit::Button* button);
  void localizeStringForControl(const std::string& key, appkit::Control* control);
  void localizeStringForTextView(const std::string& key, appkit::TextView* textView);
  // The main bundle's text of |key|; |value| when there is none, or |key| when |value| is empty.
  std::string localizedStringForKeyValueTable(const std::string& key, const std::string& value,
                                              const std::string& table) const;
  // Sets the looked-up |key| as |button|'s title, the part before " - " in bold, wrapping.
  void setCheckboxWithBoldPrefixLocalizationKey(appkit::Button* button, const std::string& key);
  // Whether the user chose the dark interface style.
  bool darkMode() const;
  // The label of |type|'s link, or none outside the three types.
  std::optional<std::string> labelFromLinkType(LinkType type) const;
  // The bundle document of |type|'s link.
  static std::string filenameForLink(LinkType type);

  // appkit::TextViewDelegate: a click on a link label opens its document.
  appkit::Range textViewWillChangeSelectionFromCharacterRange(appkit::TextView* textView,
                                                              appkit::Range oldRange,
                                                              appkit::Range proposedRange) override;

  // Actions of the window's controls and the help menu.
  void setInstallationTypeToApplications(appkit::Object* sender);
  void setInstallationTypeToUserApplications(appkit::Object* sender);
  void installKelvo(appkit::Object* sender);
  // The retry step, after a failure (no sender) or from the try-again button.
  virtual void retryInstallingKelvo(appkit::Object* sender);
  // The options label toggles the disclosure button; either redraws the page.
  void toggleOptions(appkit::Object* sender);
  // Opens the vendor's full-installer page, or its help page.
  void downloadFullInstaller(appkit::Object* sender);
  void showHelp(appkit::Object* sender);

  // Asks for administrator rights when an all-users installation needs them, then installs.
  void installKelvoImpl();
  // Records the installation's options and goes on to the copy or waits for the download.
  void doInstallKelvo();
  // The copy of the downloaded package, off the main thread.
  virtual void startCopyingInBackground();
  void continueInstallingKelvo();
  // The browser is copied and docked at |path|: its preferences, then the launch.
  void installationFinished(const std::string& path);
  void onInstallationFailed();
  // Shows the document of |type| in a popover.
  virtual void maybeShowPanel(LinkType type);
  void disableWindowCloseButton();
  void enableWindowCloseButton();
  // Draws the user's attention once.
  static void jumpInDock();

  // appkit::ApplicationDelegate: the statistics go before the application ends.
  appkit::TerminateReply applicationShouldTerminate(appkit::Application* sender) override;
  bool applicationShouldTerminateAfterLastWindowClosed(appkit::Application*) override {
    return true;
  }

  // InstallerDelegate:
  void downloadDidFailWithError(foundation::ErrorRef error) override;
  void downloadDidFinish() override;
  void downloadDidAdvanceWithCurrentSize(uint64_t size) override;
  void didInitDownload() override;
  void didStartDownloadURLFetch() override;
  void downloadDidStartWithURL(const std::string& url) override;
  void downloadDidResumeFrom(uint64_t offset) override;
  void downloadWasRedirectedToURL(const std::string& url) override;

  // StatsCollectorDelegate:
  bool useCurrentQueue() override { return false; }
  std::optional<std::string> trackingDataString() override;
  bool isSilent() override { return false; }
  // Any thread: answers the pending termination request on the main thread.
  void didFinish() override;
  // Main thread, once the feedback upload has completed: ends the postponed termination when
  // no background job still uses the engine, else when the last one is back.
  void didFinishOnMainThread();

  // Outlets.
  appkit::TextField* authenticationTryAgainText() const { return authenticationTryAgainText_; }
  void setAuthenticationTryAgainText(appkit::TextField* v) { authenticationTryAgainText_ = v; }
  appkit::ImageView* backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(appkit::ImageView* v) { backgroundImage_ = v; }
  appkit::TextField* couldNotInstallText() const { return couldNotInstallText_; }
  void setCouldNotInstallText(appkit::TextField* v) { couldNotInstallText_ = v; }
  appkit::Button* defaultBrowserCheckbox() const { return defaultBrowserCheckbox_; }
  void setDefaultBrowserCheckbox(appkit::Button* v) { defaultBrowserCheckbox_ = v; }
  appkit::TextField* discoverText() const { return discoverText_; }
  void setDiscoverText(appkit::TextField* v) { discoverText_ = v; }
  appkit::Control* downloadFullInstallerButton() const;
  void setDownloadFullInstallerButton(appkit::Button* v) { downloadFullInstallerButton_ = v; }
  appkit::TextField* downloadingText() const { return downloadingText_; }
  void setDownloadingText(appkit::TextField* v) { downloadingText_ = v; }
  appkit::Button* enableStatsCheckbox() const { return enableStatsCheckbox_; }
  void setEnableStatsCheckbox(appkit::Button* v) { enableStatsCheckbox_ = v; }
  appkit::ImageView* failedImage() const { return failedImage_; }
  void setFailedImage(appkit::ImageView* v) { failedImage_ = v; }
  appkit::TextField* failedText() const { return failedText_; }
  void setFailedText(appkit::TextField* v) { failedText_ = v; }
  appkit::Button* importBrowserDataCheckbox() const { return importBrowserDataCheckbox_; }
  void setImportBrowserDataCheckbox(appkit::Button* v) { importBrowserDataCheckbox_ = v; }
  appkit::Matrix* installationTypeRadioGroup() const { return installationTypeRadioGroup_; }
  void setInstallationTypeRadioGroup(appkit::Matrix* v) { installationTypeRadioGroup_ = v; }
  appkit::Button* installButton() const { return installButton_; }
  void setInstallButton(appkit::Button* v) { installButton_ = v; }
  appkit::TextField* installingText() const { return installingText_; }
  void setInstallingText(appkit::TextField* v) { installingText_ = v; }
  appkit::TextField* needAFewMomentsText() const { return needAFewMomentsText_; }
  void setNeedAFewMomentsText(appkit::TextField* v) { needAFewMomentsText_ = v; }
  appkit::TextField* networkTryAgainText() const { return networkTryAgainText_; }
  void setNetworkTryAgainText(appkit::TextField* v) { networkTryAgainText_ = v; }
  appkit::TextField* noNetworkText() const { return noNetworkText_; }
  void setNoNetworkText(appkit::TextField* v) { noNetworkText_ = v; }
  appkit::ImageView* kelvoImage() const { return kelvoImage_; }
  void setKelvoImage(appkit::ImageView* v) { kelvoImage_ = v; }
  appkit::TextField* kelvoSubstringText() const { return kelvoSubstringText_; }
  void setKelvoSubstringText(appkit::TextField* v) { kelvoSubstringText_ = v; }
  appkit::Button* optionsButton() const { return optionsButton_; }
  void setOptionsButton(appkit::Button* v) { optionsButton_ = v; }
  appkit::Button* optionsLabelButton() const { return optionsLabelButton_; }
  void setOptionsLabelButton(appkit::Button* v) { optionsLabelButton_ = v; }
  appkit::TextField* preparingText() const { return preparingText_; }
  void setPreparingText(appkit::TextField* v) { preparingText_ = v; }
  appkit::ProgressIndicator* progressBar() const { return progressBar_; }
  void setProgressBar(appkit::ProgressIndicator* v) { progressBar_ = v; }
  appkit::Button* sendCrashReportsCheckbox() const { return sendCrashReportsCheckbox_; }
  void setSendCrashReportsCheckbox(appkit::Button* v) { sendCrashReportsCheckbox_ = v; }
  appkit::TextField* somethingWentWrongText() const { return somethingWentWrongText_; }
  void setSomethingWentWrongText(appkit::TextField* v) { somethingWentWrongText_ = v; }
  appkit::ProgressIndicator* spinner() const { return spinner_; }
  void setSpinner(appkit::ProgressIndicator* v) { spinner_ = v; }
  appkit::TextView* termsAndConditionsTextView() const { return termsAndConditionsTextView_; }
  void setTermsAndConditionsTextView(appkit::TextView* v) { termsAndConditionsTextView_ = v; }
  appkit::TextField* thankYouText() const { return thankYouText_; }
  void setThankYouText(appkit::TextField* v) { thankYouText_ = v; }
  appkit::Button* tryAgainButton() const { return tryAgainButton_; }
  void setTryAgainButton(appkit::Button* v) { tryAgainButton_ = v; }
  appkit::Window* window() const { return window_; }
  void setWindow(appkit::Window* v) { window_ = v; }
  appkit::Box* medianHorizontalLine() const { return medianHorizontalLine_; }
  void setMedianHorizontalLine(appkit::Box* v) { medianHorizontalLine_ = v; }
  appkit::TextField* descriptionText() const { return descriptionText_; }
  void setDescriptionText(appkit::TextField* v) { descriptionText_ = v; }

 protected:
  // A statistics call of the background installation, made on the main thread.
  struct BackgroundStat {
    enum class Kind { kCurrentDate, kTimeForStat, kUnpackingFailed };
    Kind kind;
    std::string value;
  };
  virtual void applyBackgroundStat(const BackgroundStat& stat);
  SingleItemPreviewPanel* previewPanelForTesting() const { return previewPanel_.get(); }

  // The run's engine and collector (null before set-up, and when another installer runs).
  InstallerCore* installerForTesting() const { return installer_.get(); }
  StatsCollector* statsForTesting() const { return stats_.get(); }
  const std::map<LinkType, appkit::Range>& linkRangesForTesting() const { return linkRanges_; }
  appkit::ProgressIndicator* finalProgressBarForTesting() const { return finalProgressBar_; }
  uint64_t numberOfRetriesForTesting() const { return numberOfRetries_; }
  bool isAdminForTesting() const { return isAdmin_; }

 private:
  class StatsDelegateRelay;
  struct InstallationJob;

  // The copy, still on the background queue: the installed and docked path, or none.
  static std::optional<std::string> unpackAndInstallKelvo(const std::string& path,
                                                          InstallationJob& job);
  // Back on the main thread after the background installation, and after the launch.
  void backgroundInstallationDidEnd(bool unpacked, const std::optional<std::string>& installed);
  void launchDidEnd(bool launched);
  // The engine's steps of this run.
  InstallationSteps* steps();
  // Schedules the engine's next download attempt on the main loop.
  void retryDownloadLater();
  // Ends the postponed termination once the upload has completed and no background job uses
  // the engine any more.
  void replyToTerminationWhenReady();

  // Welcome: the states of the welcome page.
  bool isWelcome() const { return state_ == 4 || state_ == 5 || state_ == 10; }
  // The looked-up label fields of the terms text and where they stand in it.
  void buildTermsText();
  // Whether the user counts as an administrator who may write the target in every user's
  // applications folder; also whether the browser is installed there already.
  void decideAdministratorAndType();
  // What the collector is given as its delegate.
  std::shared_ptr<StatsCollectorDelegate> makeStatsDelegate();

  ScopedAuthorizationRef authorization_;
  int64_t state_ = 0;
  int64_t type_ = 0;
  bool isAdmin_ = false;
  uint64_t numberOfRetries_ = 0;
  appkit::TextField* authenticationTryAgainText_ = nullptr;
  appkit::ImageView* backgroundImage_ = nullptr;
  appkit::TextField* couldNotInstallText_ = nullptr;
  appkit::Button* defaultBrowserCheckbox_ = nullptr;
  appkit::TextField* discoverText_ = nullptr;
  appkit::Button* downloadFullInstallerButton_ = nullptr;
  appkit::TextField* downloadingText_ = nullptr;
  appkit::Button* enableStatsCheckbox_ = nullptr;
  appkit::ImageView* failedImage_ = nullptr;
  appkit::TextField* failedText_ = nullptr;
  appkit::Button* importBrowserDataCheckbox_ = nullptr;
  appkit::Matrix* installationTypeRadioGroup_ = nullptr;
  appkit::Button* installButton_ = nullptr;
  appkit::TextField* installingText_ = nullptr;
  appkit::TextField* needAFewMomentsText_ = nullptr;
  appkit::TextField* networkTryAgainText_ = nullptr;
  appkit::TextField* noNetworkText_ = nullptr;
  appkit::ImageView* kelvoImage_ = nullptr;
  appkit::TextField* kelvoSubstringText_ = nullptr;
  appkit::Button* optionsButton_ = nullptr;
  appkit::Button* optionsLabelButton_ = nullptr;
  appkit::TextField* preparingText_ = nullptr;
  appkit::ProgressIndicator* progressBar_ = nullptr;
  // Made at set-up over the download bar; its superview owns it.
  appkit::ProgressIndicator* finalProgressBar_ = nullptr;
  appkit::Button* sendCrashReportsCheckbox_ = nullptr;
  appkit::TextField* somethingWentWrongText_ = nullptr;
  appkit::ProgressIndicator* spinner_ = nullptr;
  appkit::TextView* termsAndConditionsTextView_ = nullptr;
  appkit::TextField* thankYouText_ = nullptr;
  appkit::Button* tryAgainButton_ = nullptr;
  appkit::Window* window_ = nullptr;
  std::string eulaString_;
  std::string termsOfServiceString_;
  std::string privacyStatementString_;
  std::shared_ptr<InstallerCore> installer_;
  std::shared_ptr<SingleItemPreviewPanel> previewPanel_;
  std::shared_ptr<StatsCollector> stats_;
  std::map<LinkType, appkit::Range> linkRanges_;
  appkit::Box* medianHorizontalLine_ = nullptr;
  uint64_t originalStyleMask_ = 0;
  appkit::TextField* descriptionText_ = nullptr;

  std::shared_ptr<InstallationSteps> steps_;
  // Background jobs (installation, launch) that have not come back to the main thread.
  int backgroundJobs_ = 0;
  // A quit was answered later: the statistics have been sent, the run goes no further.
  bool terminationPostponed_ = false;
  bool uploadFinished_ = false;

  // Where didFinish hands the termination reply.
  const std::shared_ptr<base::TaskRunner> mainTaskRunner_;
  // Owns nothing: the only strong hold on this object's control block, dropped on destruction,
  // so that weak handles given to the engine expire with the object.
  std::shared_ptr<AppDelegate> handle_;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_APPDELEGATE_H_
