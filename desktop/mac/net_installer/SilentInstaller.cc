// The silent command-line installation, and the help, version and switch helpers of the entry.
#include "desktop/mac/net_installer/SilentInstaller.h"

#include <cstdio>
#include <utility>

#include "desktop/mac/net_installer/BuildConstants.h"
#include "platform/base/command_line.h"
#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/base/task_runner.h"
#include "platform/base/time.h"

namespace {

// These switches are tested only for presence; any value given to them is ignored.
constexpr char kSilentSwitch[] = "silent";
constexpr char kHelpSwitch[] = "help";
constexpr char kVersionSwitch[] = "version";

constexpr char kStartingMessage[] = "Kelvo Installer starting - version ";
constexpr char kCommandLineMessage[] = "Command line: ";
constexpr char kSilentModeMessage[] = "Will run in silent mode...";
constexpr char kUIModeMessage[] = "Will run in UI mode...";

// One entry of the help text, printed by PrintHelpRow.
struct HelpRow {
  const char* name;
  const char* valueForm;     // null: the switch takes no value
  const char* description;
  const char* defaultValue;  // null: no default line
};

constexpr char kBoolForm[] = "[0|1]";
constexpr char kBoolDefault[] = "1";

// The order matters: showHelpIfNecessary prints the rows in this order and inserts the silent-mode
// heading by index. The four rows before index 4 are silent, help, version and launchkelvo.
constexpr HelpRow kHelpRows[] = {
    {"silent", nullptr, "Run without UI", nullptr},
    {"help", nullptr, "Display help", nullptr},
    {"version", nullptr, "Display the installer version", nullptr},
    {"launchkelvo", kBoolForm, "Launch the installed Kelvo, works in UI and silent mode",
     kBoolDefault},
    {"allusers", kBoolForm, "Install for all users on the computer", kBoolDefault},
    {"addtodock", kBoolForm, "Add Kelvo to Dock", kBoolDefault},
    {"enable-stats", kBoolForm, "Allow sending usage statistics to Kelvo's servers", kBoolDefault},
    {"import-browser-data", kBoolForm, "Import data from the default browser on the first run",
     kBoolDefault},
    {"setdefaultbrowser", kBoolForm, "Make Kelvo the default browser", kBoolDefault},
};
// The rows before this one apply in both modes; the rest only in the silent one.
constexpr size_t kFirstSilentOnlyRow = 4;

// For example, the "allusers" row prints "--allusers=[0|1]", then an indented description line,
// then "    Default value: 1". A row with no value form and no default prints just the name and
// the description.
void PrintHelpRow(const HelpRow& row) {
  printf("--%s", row.name);
  if (row.valueForm) printf("=%s", row.valueForm);
  printf("\n    %s\n", row.description);
  if (row.defaultValue) printf("    Default value: %s\n", row.defaultValue);
}

// These switches are read through switchNamedWithDefaultValue, so each one is true unless it is
// given with a value other than "1".
constexpr char kAllUsersSwitch[] = "allusers";
constexpr char kAddToDockSwitch[] = "addtodock";
constexpr char kEnableStatsSwitch[] = "enable-stats";
constexpr char kImportBrowserDataSwitch[] = "import-browser-data";
constexpr char kSetDefaultBrowserSwitch[] = "setdefaultbrowser";

// Failures allowed before the package download starts, and from then on.
constexpr uint64_t kRequestRetryLimit = 20;
// The count is compared with ">=", so with a limit of 5 the fifth failure in a row ends the run,
// and only the first four are retried.
constexpr uint64_t kDownloadRetryLimit = 5;
// The wait between a failure and the retry that follows it.
constexpr base::TimeDelta kRetryDelay = base::Seconds(5);
// Bytes between two progress lines.
constexpr uint64_t kProgressLogStep = 5000000;

// Log texts of the run, written in the order the events happen.
constexpr char kSettingsMessage[] = "Silent mode settings set:";
constexpr char kDownloadWillStartMessage[] = "Download will start...";
constexpr char kDownloadDidStartMessage[] = "Download did start";
constexpr char kDownloadDidResumeMessage[] = "Download did resume";
constexpr char kDownloadDidFailMessage[] = "Download did fail";
constexpr char kDownloadWillStartAgainMessage[] = "Download will start again...";
constexpr char kDownloadDidAdvanceMessage[] = "Download did advance with size ";
constexpr char kDownloadDidFinishMessage[] =
    "Download did finish. Kelvo will be unpacked and verified...";
constexpr char kReadyForCopyingMessage[] = "Kelvo is ready for copying from: ";
constexpr char kNotCopiedMessage[] = "Kelvo not copied to the desired destination";
constexpr char kCopiedMessage[] = "Kelvo copied to: ";
constexpr char kNotAddedToDockMessage[] = "Kelvo not added to dock";
constexpr char kAddedToDockMessage[] = "Kelvo added to dock";

// Failure texts of the feedback report.
constexpr char kUnpackingFailed[] = "Unpacking downloaded package failed";
// Each installation step has its own text, and all of them are sent through reportUnpackingFailed.
constexpr char kCopyingFailed[] = "Copying package failed";
constexpr char kDockFailed[] = "Injecting into Dock failed";
constexpr char kRunningFailed[] = "Running Kelvo failed";

}  // namespace

// The object must already be owned by a shared_ptr before weak_from_this is called; otherwise the
// engine would get an empty weak reference.
std::shared_ptr<SilentInstaller> SilentInstaller::init() {
  std::shared_ptr<SilentInstaller> self(new SilentInstaller());
  // The engine comes first: the collector asks for its tracking data while it is made.
  self->installer_ = InstallerCore::initWithDelegate(self->weak_from_this());
  // The collector gets a shared reference to this object, while the engine gets only a weak one.
  self->stats_ = StatsCollector::initWithDelegate(self);
  // All five options are fixed once, here. Options that come later on the command line no longer
  // change the run.
  self->allUsers_ = switchNamedWithDefaultValue(kAllUsersSwitch, true);
  self->addToDock_ = switchNamedWithDefaultValue(kAddToDockSwitch, true);
  self->enableStats_ = switchNamedWithDefaultValue(kEnableStatsSwitch, true);
  self->importBrowserData_ = switchNamedWithDefaultValue(kImportBrowserDataSwitch, true);
  self->setDefaultBrowser_ = switchNamedWithDefaultValue(kSetDefaultBrowserSwitch, true);

  LOG(INFO) << kSettingsMessage;
  LOG(INFO) << "All users: " << self->allUsers_;
  LOG(INFO) << "Add to dock: " << self->addToDock_;
  LOG(INFO) << "Enable stats: " << self->enableStats_;
  LOG(INFO) << "Import browser data: " << self->importBrowserData_;
  // The launch option is not stored in this object; it is read from the engine.
  LOG(INFO) << "Launch Kelvo: " << InstallerCore::shouldLaunchKelvo();
  LOG(INFO) << "Set as default browser: " << self->setDefaultBrowser_;
  return self;
}

SilentInstaller::SilentInstaller() = default;

SilentInstaller::~SilentInstaller() = default;

// static
bool SilentInstaller::shouldRunInSilentMode() {
  // Called for every run, whatever the mode, so the version and the full command line always reach
  // the log.
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  const bool silent = commandLine->HasSwitch(kSilentSwitch);
  LOG(INFO) << kStartingMessage << InstallerVersionString() << " " << InstallerUpdateStream();
  LOG(INFO) << kCommandLineMessage << commandLine->GetCommandLineString();
  LOG(INFO) << (silent ? kSilentModeMessage : kUIModeMessage);
  return silent;
}

// static
bool SilentInstaller::showHelpIfNecessary() {
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  const bool help = commandLine->HasSwitch(kHelpSwitch);
  // With neither switch, nothing is printed and false is returned. "--version" alone prints just
  // the version line; "--help" prints that line and then the options.
  if (!help && !commandLine->HasSwitch(kVersionSwitch)) return false;
  printf("Kelvo Installer %s %s\n", InstallerVersionString().c_str(), InstallerUpdateStream());
  if (!help) return true;
  for (size_t i = 0; i < std::size(kHelpRows); ++i) {
    // The heading goes just before row 4, "allusers", so the rows above it read as options for
    // both modes.
    if (i == kFirstSilentOnlyRow) printf("Options for silent mode:\n");
    PrintHelpRow(kHelpRows[i]);
  }
  return true;
}

// static
bool SilentInstaller::switchNamedWithDefaultValue(const char* name, bool defaultValue) {
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  // A missing switch gives the default. A present switch is true only for the exact value "1":
  // "--allusers" with no value, "--allusers=true" and "--allusers=0" all give false.
  if (!commandLine->HasSwitch(name)) return defaultValue;
  return commandLine->GetSwitchValueRaw(name) == "1";
}

// These two stats are set before the download is started, so they are in place for every report
// the run sends.
void SilentInstaller::start() {
  stats_->setStatWithBool("using_privileged_installation_folder", allUsers_);
  stats_->setStatWithBool("make_default", setDefaultBrowser_);
  LOG(INFO) << kDownloadWillStartMessage;
  installer_->startDownload();
}

void SilentInstaller::downloadDidFailWithError(foundation::ErrorRef error) {
  // Once the run is finished, the collector is gone; this guard, like the others below, keeps the
  // engine's late calls from using it.
  if (finished_) return;
  LOG(ERROR) << kDownloadDidFailMessage;
  ++numberOfRetries_;
  // Before downloadDidStartWithURL first fires, failures count against the request limit of 20;
  // after it, against the download limit of 5.
  const uint64_t limit = downloading_ ? kDownloadRetryLimit : kRequestRetryLimit;
  if (numberOfRetries_ >= limit) {
    // The failure that reaches the limit is not reported: the run just ends.
    stats_->setStatWithBool("installation_success", false);
    stats_->setStatCancelled(0);
    // If sending does not start, the run is finished at once; otherwise it is finished by
    // didFinish, and until then the guard above does not stop late calls.
    if (!stats_->sendStats()) markFinished();
    return;
  }
  if (downloading_) {
    // Once the package download has begun, the report includes the bytes received so far.
    stats_->reportDownloadFailedDownloaded(error, installer_->downloadedSize());
  } else {
    stats_->reportRequestFailed(error);
  }
  LOG(INFO) << kDownloadWillStartAgainMessage;
  std::weak_ptr<SilentInstaller> weakSelf = weak_from_this();
  // The retry is posted to the current task runner and runs 5 seconds later. The weak reference
  // drops the retry if this object is gone by then.
  base::GetCurrentTaskRunner()->PostDelayedTask(
      FROM_HERE,
      [weakSelf] {
        if (std::shared_ptr<SilentInstaller> self = weakSelf.lock()) self->installer_->retryDownload();
      },
      kRetryDelay);
}

void SilentInstaller::downloadDidFinish() {
  if (finished_) return;
  // The order matters: the download is reported first, then the retry count and mode, then the
  // unpack start time, and only then does installation begin.
  stats_->reportDownloadFinishedWithSize(installer_->downloadedSize());
  LOG(INFO) << kDownloadDidFinishMessage;
  stats_->setStatWithRetriesAllUsersMode(numberOfRetries_, allUsers_);
  stats_->setStatWithCurrentDate("installation_start_unpacking_time");
  stats_->reportTimeForStat("unpack_start_time");
  // Whatever the outcome, endRun sends the report, so both success and failure end the run in the
  // same way.
  success_ = installDownloadedKelvo();
  endRun();
}

bool SilentInstaller::installDownloadedKelvo() {
  // None means the downloaded package could not be unpacked into a bundle; nothing is copied.
  std::optional<std::string> bundlePath = installer_->bundlePathOfDownloadedKelvo();
  if (!bundlePath) {
    stats_->reportUnpackingFailed(kUnpackingFailed);
    return false;
  }
  stats_->setStatWithCurrentDate("installation_unpack_complete_time");
  stats_->reportTimeForStat("unpack_end_time");
  LOG(INFO) << kReadyForCopyingMessage << *bundlePath;

  // The silent installer never asks for administrator rights.
  std::optional<std::string> destination =
      installer_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*bundlePath, allUsers_,
                                                                         nullptr);
  if (!destination) {
    stats_->reportUnpackingFailed(kCopyingFailed);
    LOG(ERROR) << kNotCopiedMessage;
    return false;
  }
  LOG(INFO) << kCopiedMessage << *destination;

  // With the dock option off, the dock step is skipped without a report, and the run goes on to
  // the options.
  if (addToDock_) {
    if (!InstallerCore::injectKelvoIntoDock(*destination)) {
      stats_->reportUnpackingFailed(kDockFailed);
      LOG(ERROR) << kNotAddedToDockMessage;
      return false;
    }
    LOG(INFO) << kAddedToDockMessage;
  }

  // The options are stored only after the copy, and the dock step when chosen, have succeeded, and
  // before the launch.
  installer_->storeOptionValue("enable_stats", enableStats_);
  installer_->storeOptionValue("import_browser_data", importBrowserData_);
  installer_->storeOptionValue("make-default-browser", setDefaultBrowser_);
  installer_->storeWelcomePageURL();
  installer_->storeGeolocatedCountry();

  stats_->setStatWithCurrentDate("package_ready_time");
  stats_->reportTimeForStat("package_ready_time");

  // The launch is tried on every successful install; the launch option is not checked here.
  if (!installer_->tryLaunchKelvo(*destination)) {
    stats_->reportUnpackingFailed(kRunningFailed);
    return false;
  }
  stats_->reportInstallingFinished();
  return true;
}

void SilentInstaller::endRun() {
  // Sets the outcome of the run, marks it as not cancelled, and sends the report. Finishing
  // follows the same rule as the retry-limit path in downloadDidFailWithError.
  stats_->setStatWithBool("installation_success", success_);
  stats_->setStatCancelled(0);
  if (!stats_->sendStats()) markFinished();
}

void SilentInstaller::markFinished() {
  // Setting the flag first makes every guarded delegate method return before it could reach the
  // collector that is released next.
  finished_ = true;
  // The collector holds this object as its delegate; the caller of a delegate method keeps the
  // collector alive until the call returns. From here on the engine's calls find no collector,
  // and every one of them returns at once: the run has been reported and nothing is retried.
  stats_.reset();
}

void SilentInstaller::downloadDidAdvanceWithCurrentSize(uint64_t size) {
  // There is no finished_ guard here because this method only logs and never touches the
  // collector.
  if (size < sizeThreshold_) return;
  LOG(INFO) << kDownloadDidAdvanceMessage << size;
  // The next threshold is counted from the size just logged, so lines come at least 5,000,000
  // bytes apart. For example, a line at 12,000,000 moves the threshold to 17,000,000.
  sizeThreshold_ = size + kProgressLogStep;
}

void SilentInstaller::didInitDownload() {
  if (finished_) return;
  stats_->reportDownloadInitialized();
}

void SilentInstaller::didStartDownloadURLFetch() {
  if (finished_) return;
  stats_->reportDownloadURLFetch();
}

void SilentInstaller::downloadDidStartWithURL(const std::string& url) {
  if (finished_) return;
  stats_->reportDownload(url);
  stats_->setStatWithString("download_url", url);
  stats_->setStatWithCurrentDate("installation_start_download_time");
  LOG(INFO) << kDownloadDidStartMessage;
  // Only the first start resets the retry count and switches to the download limit. Later starts
  // of retries keep counting, so five download failures in a row end the run.
  if (!downloading_) {
    numberOfRetries_ = 0;
    downloading_ = true;
  }
}

void SilentInstaller::downloadDidResumeFrom(uint64_t offset) {
  if (finished_) return;
  stats_->reportDownloadResumeFrom(offset);
  LOG(INFO) << kDownloadDidResumeMessage;
}

void SilentInstaller::downloadWasRedirectedToURL(const std::string& url) {
  if (finished_) return;
  stats_->reportRedirectedURL(url);
}

// Delegate calls are to arrive on the queue the run is already using.
bool SilentInstaller::useCurrentQueue() { return true; }

// The collector reads this while it is being made in init, so installer_ must already be set.
std::optional<std::string> SilentInstaller::trackingDataString() {
  return installer_->trackingDataString();
}

bool SilentInstaller::isSilent() { return true; }

// This finishes the run; the case where sending never started is handled by the sendStats checks.
void SilentInstaller::didFinish() { markFinished(); }
