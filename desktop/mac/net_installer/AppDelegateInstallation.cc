// The graphical installation: the administrator authorization, the unpack, copy and Dock steps on
// the background queue with their statistics handed to the main thread as they happen, the
// browser's preferences and its launch.
//
// A background job carries what it needs with it (the engine's steps, the target, and the
// authorization, which it releases itself right after the copy), so the main thread never shares
// a field with it. While a job is out, a postponed quit waits for it to come back.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "authorization/authorization_util.h"
#include "authorization/scoped_authorization_ref.h"
#include "desktop/mac/net_installer/AppDelegate.h"
#include "platform/appkit/application.h"
#include "platform/appkit/button.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/base/background_queue.h"
#include "platform/base/location.h"
#include "platform/base/logging.h"

namespace {

constexpr char kAcceptNavigation[] = "ACCEPT";
constexpr char kProgressPage[] = "PROGRESS";

constexpr char kAdminPrivilegesMessage[] = "Installation started with admin privileges: ";
constexpr char kReadyForCopyingMessage[] = "Kelvo is ready for copying from: ";
constexpr char kCopiedMessage[] = "Kelvo copied to: ";
constexpr char kNotAddedToDockMessage[] = "Kelvo not added to dock";
constexpr char kAddedToDockMessage[] = "Kelvo added to dock";
constexpr char kNotCopiedMessage[] = "Kelvo not copied to the desired destination";
constexpr char kFinalSettingsMessage[] = "Final settings:";
constexpr char kWillBeRunFromMessage[] = "Kelvo will be run from: ";

// Reasons given to reportUnpackingFailed; that call carries copy, Dock and launch failures as well
// as unpacking ones.
constexpr char kUnpackingFailedReason[] = "Unpacking downloaded package failed";
constexpr char kCopyingFailedReason[] = "Copying package failed";
constexpr char kDockFailedReason[] = "Injecting into Dock failed";
constexpr char kRunningFailedReason[] = "Running Kelvo failed";

// Statistics keys sent from the background job to the main thread through its stat callback.
constexpr char kUnpackCompleteTimeStat[] = "installation_unpack_complete_time";
constexpr char kUnpackEndTimeStat[] = "unpack_end_time";
constexpr char kPackageReadyTimeStat[] = "package_ready_time";

constexpr int64_t kInstalledState = 12;
// Progress value onInstallationFailed leaves the download bar at.
constexpr double kFailedProgress = 75.0;

// The engine of the run, as the installation calls it.
class EngineSteps : public AppDelegate::InstallationSteps {
 public:
  // Forwards each step to the shared InstallerCore; the Dock step is a static engine call and does
  // not use the held instance.
  explicit EngineSteps(std::shared_ptr<InstallerCore> installer)
      : installer_(std::move(installer)) {}

  bool isDownloaded() override { return installer_->isDownloaded(); }
  void retryDownload() override { installer_->retryDownload(); }
  std::optional<std::string> bundlePathOfDownloadedKelvo() override {
    return installer_->bundlePathOfDownloadedKelvo();
  }
  std::optional<std::string> copyKelvoWithBundlePathToApplicationsWithAuthorization(
      const std::string& path, bool allUsers, security::AuthorizationRef authorization) override {
    return installer_->copyKelvoWithBundlePathToApplicationsWithAuthorization(path, allUsers,
                                                                             authorization);
  }
  bool injectKelvoIntoDock(const std::string& path) override {
    return InstallerCore::injectKelvoIntoDock(path);
  }
  void storeOptionValue(const std::string& key, bool value) override {
    installer_->storeOptionValue(key, value);
  }
  void storeWelcomePageURL() override { installer_->storeWelcomePageURL(); }
  void storeGeolocatedCountry() override { installer_->storeGeolocatedCountry(); }
  bool tryLaunchKelvo(const std::string& path) override { return installer_->tryLaunchKelvo(path); }

 private:
  const std::shared_ptr<InstallerCore> installer_;
};

// Allocated once and never destroyed, so the stored override stays valid through exit.
std::shared_ptr<AppDelegate::InstallationSteps>& StepsForTesting() {
  static std::shared_ptr<AppDelegate::InstallationSteps>* steps =
      new std::shared_ptr<AppDelegate::InstallationSteps>();
  return *steps;
}

}  // namespace

// What one background installation takes along.
struct AppDelegate::InstallationJob {
  // Shared with steps_, so the job keeps the steps alive even if the controller goes away
  // meanwhile.
  std::shared_ptr<InstallationSteps> steps;
  bool allUsers = false;
  // Given only to an all-users copy by a non-administrator; released right after that copy.
  ScopedAuthorizationRef authorization;
  // Hands a statistics call to the main thread.
  base::RepeatingCallback<void(BackgroundStat)> stat;
};

// static
void AppDelegate::SetInstallationStepsForTesting(std::shared_ptr<InstallationSteps> steps) {
  StepsForTesting() = std::move(steps);
}

// The steps are chosen once per controller, on first use: the test override if one is set, else an
// EngineSteps over installer_. A later override does not reach a controller that has already
// chosen.
AppDelegate::InstallationSteps* AppDelegate::steps() {
  if (!steps_) {
    steps_ = StepsForTesting() ? StepsForTesting() : std::make_shared<EngineSteps>(installer_);
  }
  return steps_.get();
}

void AppDelegate::installKelvoImpl() {
  // Only a non-administrator choosing all users (type 1) is asked for rights; the reference stays
  // in authorization_ until continueInstallingKelvo moves it into the job.
  if (!isAdmin_ && type_ == 1) {
    authorization_.reset(RequestAdminAuthorization(std::string()));
    if (!authorization_) {
      // Refused or cancelled: the welcome page stays, with the current user chosen.
      setState(10);
      setType(0);
      return;
    }
  }
  stats_->reportPageNavigation(kAcceptNavigation);
  doInstallKelvo();
}

void AppDelegate::doInstallKelvo() {
  const bool allUsers = type_ == 1;
  stats_->setStatWithBool("using_privileged_installation_folder", allUsers);
  LOG(INFO) << kAdminPrivilegesMessage << (allUsers ? 1 : 0);
  // The default-browser choice is recorded here at the click; installationFinished reads the same
  // checkbox again when storing preferences.
  stats_->setStatWithBool("make_default", defaultBrowserCheckbox_->integerValue() != 0);
  if (steps()->isDownloaded()) {
    setState(7);
    startCopyingInBackground();
  } else {
    // The copy starts when the download finishes.
    setState(6);
  }
  stats_->reportPageType(kProgressPage);
}

void AppDelegate::startCopyingInBackground() {
  // The final bar turns indeterminately while the copy runs.
  finalProgressBar_->setIndeterminate(true);
  finalProgressBar_->startAnimation(this);
  continueInstallingKelvo();
}

void AppDelegate::continueInstallingKelvo() {
  // Closing stays off until onInstallationFailed or the quit; the job posts its statistics through
  // the main thread, so the controller's collector is never touched off it.
  disableWindowCloseButton();
  const bool allUsers = type_ == 1;
  stats_->setStatWithRetriesAllUsersMode(numberOfRetries_, allUsers);
  stats_->setStatWithCurrentDate("installation_start_unpacking_time");
  stats_->reportTimeForStat("unpack_start_time");

  CHECK(mainTaskRunner_) << "installation without a main loop";
  InstallationJob job;
  // Called for its side effect: steps_ must be set before it is shared into the job.
  steps();
  job.steps = steps_;
  job.allUsers = allUsers;
  // Moved, so authorization_ is empty afterwards; a retried all-users copy by a non-administrator
  // then runs without rights.
  if (!isAdmin_ && allUsers) job.authorization = std::move(authorization_);
  const std::weak_ptr<AppDelegate> weakSelf = handle_;
  const std::shared_ptr<base::TaskRunner> mainRunner = mainTaskRunner_;
  // Each statistics call hops to the main thread and is dropped there if the controller is gone.
  job.stat = [weakSelf, mainRunner](BackgroundStat stat) {
    mainRunner->PostTask(FROM_HERE, [weakSelf, stat = std::move(stat)] {
      if (std::shared_ptr<AppDelegate> self = weakSelf.lock()) self->applyBackgroundStat(stat);
    });
  };

  // Counted before posting, so a quit arriving meanwhile waits for the decrement in
  // backgroundInstallationDidEnd.
  ++backgroundJobs_;
  base::BackgroundQueue::GetHighPriorityQueue()->PostTask(
      FROM_HERE, [job = std::move(job), weakSelf, mainRunner]() mutable {
        // A missing bundle path skips the copy and reaches the main thread as unpacked false.
        const std::optional<std::string> bundlePath = job.steps->bundlePathOfDownloadedKelvo();
        std::optional<std::string> installed;
        if (bundlePath) installed = unpackAndInstallKelvo(*bundlePath, job);
        // Posted after every statistics call of the job, so it arrives after them.
        mainRunner->PostTask(FROM_HERE, [weakSelf, unpacked = bundlePath.has_value(), installed] {
          if (std::shared_ptr<AppDelegate> self = weakSelf.lock())
            self->backgroundInstallationDidEnd(unpacked, installed);
        });
      });
}

// static
std::optional<std::string> AppDelegate::unpackAndInstallKelvo(const std::string& path,
                                                              InstallationJob& job) {
  // Runs on the background queue, so it touches only the job; its statistics leave through
  // job.stat.
  job.stat({BackgroundStat::Kind::kCurrentDate, kUnpackCompleteTimeStat});
  job.stat({BackgroundStat::Kind::kTimeForStat, kUnpackEndTimeStat});
  LOG(INFO) << kReadyForCopyingMessage << path;

  const std::optional<std::string> installed =
      job.steps->copyKelvoWithBundlePathToApplicationsWithAuthorization(path, job.allUsers,
                                                                        job.authorization.get());
  // Whatever the copy's outcome: a later attempt runs without the rights.
  job.authorization.reset();

  // A failed copy and a failed Dock step both return none, so the main thread takes one failure
  // path; only the reported reason differs.
  if (!installed) {
    job.stat({BackgroundStat::Kind::kUnpackingFailed, kCopyingFailedReason});
    LOG(ERROR) << kNotCopiedMessage;
    return std::nullopt;
  }
  LOG(INFO) << kCopiedMessage << *installed;
  if (!job.steps->injectKelvoIntoDock(*installed)) {
    job.stat({BackgroundStat::Kind::kUnpackingFailed, kDockFailedReason});
    LOG(ERROR) << kNotAddedToDockMessage;
    return std::nullopt;
  }
  LOG(INFO) << kAddedToDockMessage;
  return installed;
}

void AppDelegate::applyBackgroundStat(const BackgroundStat& stat) {
  // After a quit the report has gone out; nothing is added to it.
  if (terminationPostponed_ || !stats_) return;
  switch (stat.kind) {
    case BackgroundStat::Kind::kCurrentDate:
      stats_->setStatWithCurrentDate(stat.value);
      break;
    case BackgroundStat::Kind::kTimeForStat:
      stats_->reportTimeForStat(stat.value);
      break;
    case BackgroundStat::Kind::kUnpackingFailed:
      stats_->reportUnpackingFailed(stat.value);
      break;
  }
}

void AppDelegate::backgroundInstallationDidEnd(bool unpacked,
                                               const std::optional<std::string>& installed) {
  // Decremented first, so replyToTerminationWhenReady sees this job gone.
  --backgroundJobs_;
  if (terminationPostponed_) {
    replyToTerminationWhenReady();
    return;
  }
  // Example: bundle found but copy failed gives unpacked true and no path, so only the copy reason
  // sent earlier is reported before onInstallationFailed.
  if (!unpacked) stats_->reportUnpackingFailed(kUnpackingFailedReason);
  // An empty path counts as a failure, like none.
  if (installed && !installed->empty()) {
    installationFinished(*installed);
  } else {
    onInstallationFailed();
  }
}

void AppDelegate::installationFinished(const std::string& path) {
  InstallationSteps* engine = steps();
  // Options are read from the checkboxes now, when the copy has succeeded, not when Install was
  // clicked.
  engine->storeOptionValue("enable_stats", enableStatsCheckbox_->integerValue() != 0);
  engine->storeOptionValue("import_browser_data", importBrowserDataCheckbox_->integerValue() != 0);
  engine->storeOptionValue("make-default-browser", defaultBrowserCheckbox_->integerValue() != 0);
  engine->storeOptionValue("enable-crash-reporting",
                           sendCrashReportsCheckbox_->integerValue() != 0);
  engine->storeWelcomePageURL();
  engine->storeGeolocatedCountry();
  stats_->setStatWithCurrentDate(kPackageReadyTimeStat);
  stats_->reportTimeForStat(kPackageReadyTimeStat);
  LOG(INFO) << kFinalSettingsMessage;
  LOG(INFO) << "Enable stats: " << enableStatsCheckbox_->integerValue();
  LOG(INFO) << "Import browser data: " << importBrowserDataCheckbox_->integerValue();
  LOG(INFO) << "Set as default browser: " << defaultBrowserCheckbox_->integerValue();
  LOG(INFO) << "Send crash reports: " << sendCrashReportsCheckbox_->integerValue();
  LOG(INFO) << kWillBeRunFromMessage << path;

  // The launch waits about a second for the browser: off the main thread.
  ++backgroundJobs_;
  // The task captures steps_ and the path by value, so it shares no field with the main thread
  // after posting.
  base::BackgroundQueue::GetHighPriorityQueue()->PostTask(
      FROM_HERE, [steps = steps_, path, weakSelf = std::weak_ptr<AppDelegate>(handle_),
                  mainRunner = mainTaskRunner_] {
        const bool launched = steps->tryLaunchKelvo(path);
        mainRunner->PostTask(FROM_HERE, [weakSelf, launched] {
          if (std::shared_ptr<AppDelegate> self = weakSelf.lock()) self->launchDidEnd(launched);
        });
      });
}

void AppDelegate::launchDidEnd(bool launched) {
  // As in backgroundInstallationDidEnd, a postponed quit makes the result irrelevant: only the
  // termination check runs.
  --backgroundJobs_;
  if (terminationPostponed_) {
    replyToTerminationWhenReady();
    return;
  }
  // A failed launch takes the same retry path as a failed copy: from state 7 it copies again as
  // state 9, from state 9 it ends at 11.
  if (!launched) {
    stats_->reportUnpackingFailed(kRunningFailedReason);
    onInstallationFailed();
    return;
  }
  progressBar_->stopAnimation(this);
  // State 12 is set before terminate, so applicationShouldTerminate reports installation success.
  setState(kInstalledState);
  stats_->reportInstallingFinished();
  appkit::Application::sharedApplication()->terminate(this);
}

// Close is enabled again and the bar left at 75 before retryInstallingKelvo, with no sender, picks
// the next step from the current state.
void AppDelegate::onInstallationFailed() {
  enableWindowCloseButton();
  progressBar_->setDoubleValue(kFailedProgress);
  retryInstallingKelvo(nullptr);
}
