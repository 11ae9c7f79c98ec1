// The engine facade: construction, the pipeline start, the relays and the class-level utilities.
#include "desktop/mac/net_installer/InstallerCore.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "build/build_settings.h"
#include "desktop/mac/net_installer/BuildConstants.h"
#include "desktop/mac/net_installer/KelvoInstallerAdditions.h"
#include "desktop/mac/net_installer/PlatformInfoProvider.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/temp_root.h"
#include "platform/base/time.h"
#include "platform/base/time_format.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/running_application.h"
#include "platform/foundation/search_paths.h"

namespace {

// When this switch is given, its value is used instead of the bundle's extended attribute as the
// tracking data, even when the value is empty.
constexpr char kFakeInstallerDataSwitch[] = "fake-installer-data";
constexpr char kTrackingDataAttribute[] = "netinstaller_blob";
// The quoted parts are literal text for FormatTime, and only yyMMddHHmmss is replaced. The name is
// therefore the prefix followed by twelve digits, two for each of year, month, day, hour, minute
// and second.
constexpr char kLogFilePattern[] = "'kelvo_installer_'yyMMddHHmmss'.log'";
constexpr char kPreinstallConfigURL[] = "https://" KELVO_CONFIG_HOST "/v0/config";
// The arguments fill the fields in order: protocol version (%d), product short id, update stream
// and build architecture. kelvoUpdateURL appends the result to the update host.
constexpr char kUpdatePathFormat[] = "/v%d/netinstaller/%s/%s/macos/%s";
// The file name and the download URL below carry the same identifier. additionalDownloadComponents
// offers this pair to the downloader as its one extra component.
constexpr char kFixedExtensionFileName[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567.crx";
constexpr char kFixedExtensionURL[] =
    "https://" KELVO_ADDONS_HOST "/extensions/download/0a1b2c3d4e5f60718293a4b5c6d7e8f901234567/";
constexpr char kBundleIDKey[] = "KelvoBundleID";
constexpr char kBundleNameKey[] = "KelvoBundleName";
constexpr char kCheckingRunningMessage[] =
    "Checking number of running applications with identifier ";
constexpr char kAlreadyRunningMessage[] = "Network installer already running!";

// The text value of |key| in the installer bundle's information property list, or none.
std::optional<std::string> InfoText(const char* key) {
  // A missing key and a value of another type, such as a number, both give none.
  const foundation::PlistValue* value = foundation::MainBundle()->objectForInfoDictionaryKey(key);
  if (!value || !value->GetIfString()) return std::nullopt;
  return *value->GetIfString();
}

}  // namespace

// The constructor is private, so every engine is owned by a shared_ptr. The weak_from_this calls
// in startDownload and startPackageDownload need that owner. std::make_shared cannot reach a
// private constructor, which is why plain new is used here.
std::shared_ptr<InstallerCore> InstallerCore::initWithDelegate(
    std::weak_ptr<InstallerDelegate> delegate) {
  return std::shared_ptr<InstallerCore>(new InstallerCore(std::move(delegate)));
}

// The tracking data is read once, here. Later changes to the switch or the attribute do not reach
// installerData_, although trackingDataString itself reads afresh.
InstallerCore::InstallerCore(std::weak_ptr<InstallerDelegate> delegate)
    : delegate_(std::move(delegate)),
      installerData_(InstallerData::initWithString(trackingDataString())) {}

InstallerCore::~InstallerCore() = default;

std::optional<std::string> InstallerCore::trackingDataString() const {
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  if (commandLine->HasSwitch(kFakeInstallerDataSwitch)) {
    return commandLine->GetSwitchValueASCII(kFakeInstallerDataSwitch);
  }
  std::optional<std::string> bytes =
      KelvoInstallerAdditions::readExtendedAttribute(kTrackingDataAttribute);
  // An unreadable attribute and non-UTF-8 bytes both give none, and InstallerData is then built
  // from none.
  if (!bytes || !base::IsStringUTF8(*bytes)) return std::nullopt;
  return bytes;
}

// The lookup holds this engine weakly. Either outcome arrives at didGeolocationFinish or
// didGeolocationFailWithError, and both go on to startPackageDownload. Assigning here releases any
// earlier lookup.
void InstallerCore::startDownload() { geolocation_ = Geolocation::init(weak_from_this()); }

void InstallerCore::startPackageDownload() {
  // Stored before it sends anything, so that a front end asking from the first callbacks
  // reaches this downloader and not the one it replaces.
  packageDownloader_ = PackageDownloader::initWithUpdateStream(
      InstallerUpdateStream(), weak_from_this(), kelvoUpdateURL(), kPreinstallConfigURL,
      installerData_);
  // A downloader that could not be made ends the process instead of leaving the engine without
  // one.
  CHECK(packageDownloader_);
  packageDownloader_->start();
}

bool InstallerCore::isDownloaded() const {
  return packageDownloader_ && packageDownloader_->isDownloaded();
}

uint64_t InstallerCore::packageSize() const {
  return packageDownloader_ ? packageDownloader_->packageSize() : 0;
}

uint64_t InstallerCore::downloadedSize() const {
  return packageDownloader_ ? packageDownloader_->downloadedSize() : 0;
}

void InstallerCore::retryDownload() {
  if (packageDownloader_) packageDownloader_->retryDownload();
}

// static
void InstallerCore::initLogs() {
  // Only a bare file name is set. The directory comes from the root's descriptor below, or is the
  // working directory when there is no root.
  std::string name = base::FormatTime(base::Clock::Default()->Now(), kLogFilePattern);
  // The file is made through the root's descriptor, whose path is not resolved again.
  std::string refusal;
  std::shared_ptr<const base::TempRoot> root = base::GetTempRoot(&refusal);
  logging::LoggingSettings settings;
  settings.log_file = name;
  if (root) settings.directory_fd = root->fd();
  // A run started within the same second as an earlier one would produce the same name; this
  // setting replaces that file instead of appending to it.
  settings.delete_old = true;
  // Without a log file the run goes on, logging to standard error.
  (void)logging::InitLogging(settings);
  // Logged only now, so that the run's own log says why it is not where the variable said.
  if (!refusal.empty()) LOG(WARNING) << refusal;
}

// static
bool InstallerCore::networkInstallerAlreadyRunning() {
  std::string identifier = foundation::MainBundle()->bundleIdentifier();
  // The count includes this process, so one match is the normal case. For example, 1 gives false
  // and 2 gives true.
  size_t count =
      foundation::RunningApplication::runningApplicationsWithBundleIdentifier(identifier).size();
  LOG(INFO) << kCheckingRunningMessage << identifier << " - " << count << " found";
  if (count < 2) return false;
  LOG(ERROR) << kAlreadyRunningMessage;
  return true;
}

// static
std::optional<std::string> InstallerCore::kelvoBundleID() { return InfoText(kBundleIDKey); }

// static
std::optional<std::string> InstallerCore::kelvoBundleName() { return InfoText(kBundleNameKey); }

// static
std::optional<std::string> InstallerCore::installPath(bool allUsers) {
  std::vector<std::string> folders = foundation::SearchPathForDirectoriesInDomains(
      foundation::SearchPathDirectory::kApplicationDirectory,
      allUsers ? foundation::kLocalDomainMask : foundation::kUserDomainMask, true);
  if (folders.empty()) return std::nullopt;
  // When the system names several folders, the first is used.
  return folders.front();
}

// static
std::string InstallerCore::kelvoUpdateURL() {
  // An override is used as it stands, with no version, stream or architecture path appended.
  if (std::optional<std::string> override = UpdateServerAddressOverride()) return *override;
  return "https://" KELVO_UPDATE_HOST +
         absl::StrFormat(kUpdatePathFormat, UpdateProtocolVersion(), ProductShortId(),
                         InstallerUpdateStream(), GetBuildArch());
}

void InstallerCore::didFailWithError(foundation::ErrorRef error) {
  // Each relay locks the weak owner. Once the owner is released, the call is dropped and nothing
  // is queued for later.
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) {
    delegate->downloadDidFailWithError(std::move(error));
  }
}

void InstallerCore::didFinish() {
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) delegate->downloadDidFinish();
}

void InstallerCore::didAdvanceWithCurrentSize(uint64_t size) {
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) {
    delegate->downloadDidAdvanceWithCurrentSize(size);
  }
}

void InstallerCore::didInitDownload() {
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) delegate->didInitDownload();
}

// The request data is not passed on; the front end learns only that the fetch began.
void InstallerCore::didStartDownloadURLFetchWithData(const base::DictValue& /*data*/) {
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) {
    delegate->didStartDownloadURLFetch();
  }
}

void InstallerCore::didStartDownload() {
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) {
    // When the downloader has no package URL yet, the front end receives an empty string.
    delegate->downloadDidStartWithURL(packageDownloader_->packageURL().value_or(std::string()));
  }
}

void InstallerCore::didResumeDownloadWithOffset(uint64_t offset) {
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) {
    delegate->downloadDidResumeFrom(offset);
  }
}

void InstallerCore::wasRedirectedToURL(const std::string& url) {
  if (std::shared_ptr<InstallerDelegate> delegate = delegate_.lock()) {
    delegate->downloadWasRedirectedToURL(url);
  }
}

// Only the file name, the URL and the kind kExtension carry values; the remaining arguments are
// left empty or zero.
DownloadInfoList InstallerCore::additionalDownloadComponents() {
  return {DownloadInfo::initWithFilename(kFixedExtensionFileName, kFixedExtensionURL,
                                         std::nullopt, std::nullopt, 0,
                                         DownloadInfo::kExtension)};
}

// The error is not passed to the front end; the run continues straight into the package download.
void InstallerCore::didGeolocationFailWithError(foundation::ErrorRef /*error*/) {
  // A failed lookup never stops an installation: it only leaves the country unknown.
  startPackageDownload();
}

void InstallerCore::didGeolocationFinish() { startPackageDownload(); }
