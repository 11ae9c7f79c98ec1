// The installation steps of the engine facade: from the downloaded files to a launched browser
// (unpack and verify, copy, Dock, browser preferences, extension pre-install and launch).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/strings/str_format.h"
#include "authorization/authorization_util.h"
#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"
#include "desktop/mac/net_installer/InstallerCore.h"
#include "desktop/mac/net_installer/KelvoInstallerAdditions.h"
#include "desktop/mac/unpack/unpack.h"
#include "dock/dock.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/process.h"
#include "platform/foundation/app_preferences.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/running_application.h"
#include "platform/foundation/workspace.h"
#include "tools/package_copy/plain_run.h"

namespace {

// The switch names a file whose contents are saved beside the downloaded package, through
// savePartnerContentTo, before unpacking.
constexpr char kCustomPartnerContentSwitch[] = "custom-partner-content-file";
// This is the same switch the engine reads as tracking data. Here its value becomes the copy
// tool's third argument.
constexpr char kFakeInstallerDataSwitch[] = "fake-installer-data";
// Only absence or the exact value "1" allows a launch. An empty value, "0" and "true" all suppress
// it.
constexpr char kLaunchKelvoSwitch[] = "launchkelvo";
constexpr char kInstallExtensionSwitch[] = "install-extension";
// This is compared with whole argv entries, not parsed as a switch. So "--skip-signature-check=1"
// does not count.
constexpr char kSkipSignatureCheckArgument[] = "--skip-signature-check";
constexpr char kCopyToolName[] = "package_copy";
constexpr char kUpdateInstallerName[] = "kelvo_updateinstaller";
constexpr char kAutoupdateName[] = "kelvo_autoupdate";
constexpr char kFrameworkName[] = "Kelvo Framework.framework";
constexpr char kExecutableName[] = "Kelvo";
constexpr char kBundleVersionKey[] = "CFBundleVersion";
// For example, "Browser.app" with n = 2 gives "Browser (2).app".
constexpr char kUniqueNameFormat[] = "%s (%d).%s";
constexpr int kReusableMajorVersion = 15;

constexpr char kWelcomeURLKey[] = "welcome-url";
constexpr char kCountryKey[] = "country";

constexpr char kNothingDownloaded[] = "Nothing was downloaded to unpack";
constexpr char kCreatingTempDirFailed[] = "Creating temp dir failed";
constexpr char kPackageMessage[] = "Package: ";
constexpr char kUsingCustomPartnerContent[] = "Using custom partner content file: ";
constexpr char kPartnerContentUnreadable[] = "Custom partner content file is not a readable file: ";
constexpr char kUnpackingFailed[] = "Unpacking failed";
constexpr char kUnpackedPath[] = "Unpacked path: ";
constexpr char kNotAFilePackage[] = "Not a file package: ";
constexpr char kBundleIDMismatch[] = "Downloaded bundle ID does not match the expected one ";
constexpr char kSignatureCheckSkipped[] = "Signature check skipped";
constexpr char kVerifyingFailed[] = "Verifying failed: ";
constexpr char kVerified[] = "Verified: ";
constexpr char kUsingTestData[] = "Using installer data for testing: ";
constexpr char kSourceMessage[] = "source: ";
constexpr char kDestinationMessage[] = "destination: ";
constexpr char kTestDataMessage[] = "installer data for testing: ";
constexpr char kUsingToolMessage[] = "using: ";
constexpr char kAuthStatusMessage[] = "authStatus";
constexpr char kStatusMessage[] = "status: ";
constexpr char kWillBeRunFrom[] = "Kelvo will be run from: ";
constexpr char kPathToExecutable[] = "path to Kelvo executable: ";
constexpr char kDidNotManageToRun[] = "Kelvo did not manage to run";
constexpr char kManagedToRun[] = "Kelvo managed to run";

// This is how long the launched browser must keep running for the launch to count as a success.
constexpr base::TimeDelta kLaunchCheck = base::Seconds(1);
// The value is held as the TimeDelta's count, which the name gives in microseconds. It is atomic
// so that the test setter and the extension loop can use it without a lock. The default is 60
// seconds.
std::atomic<int64_t> g_extension_install_timeout_us{base::Seconds(60).count()};

// The leading integer of |text| as a C integer reading takes it: blanks skipped, an optional
// sign, the digits up to the first other character, clamped to the int range; 0 without digits.
int LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  // The sign is read once. In "--5" the second '-' is not a digit, so the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Accumulation stops once the value passes INT_MAX + 1, so the int64 cannot overflow on a long
    // run of digits. "-2147483648" reaches exactly INT_MAX + 1, which is not past the limit, and
    // negates to INT_MIN. "99999999999" stops early and clamps to INT_MAX.
    if (value > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Whether |path| holds an installation of |bundleId| that the copy may overwrite.
bool IsReusableInstallation(const std::string& path, const std::string& bundleId) {
  std::optional<std::string> identifier = KelvoInstallerAdditions::bundleIdentifierForPath(path);
  // An empty expected identifier never matches. Neither does an application with no identifier.
  if (bundleId.empty() || identifier != bundleId) return false;
  std::string version = KelvoInstallerAdditions::bundleShortVersionForPath(path).value_or("");
  // Only the part before the first dot is read. "15.2.1" gives 15, which is reusable. "14.9" gives
  // 14, which is not. A missing short version reads as "" and so as 0. Without a dot, find returns
  // npos and the whole string is used.
  return LeadingInteger(version.substr(0, version.find('.'))) >= kReusableMajorVersion;
}

// The directory of the "kelvo_autoupdate" helper: the versioned one of either framework layout.
std::filesystem::path HelpersDirectory(const std::filesystem::path& app,
                                       const std::string& version) {
  // The versioned layout under Contents/Versions is tried first. The framework layout below is
  // returned without checking that it exists.
  std::filesystem::path tools =
      app / "Contents" / "Versions" / version / kFrameworkName / "Helpers";
  if (base::DirectoryExists(tools)) return tools;
  return app / "Contents" / "Frameworks" / kFrameworkName / "Versions" / version / "Helpers";
}

// The three signature paths of the bundle at |path|; none without a version or an executable.
std::optional<std::vector<std::string>> SignaturePaths(const foundation::Bundle& bundle) {
  // The directory is chosen by CFBundleVersion, not by the short version that
  // IsReusableInstallation reads.
  const foundation::PlistValue* version = bundle.objectForInfoDictionaryKey(kBundleVersionKey);
  const std::string executable = bundle.executablePath();
  if (!version || !version->GetIfString() || executable.empty()) return std::nullopt;
  const std::filesystem::path app = bundle.bundlePath();
  // The order is the bundle itself, the update installer beside the main executable, then the
  // autoupdate helper.
  return std::vector<std::string>{
      app.string(),
      (std::filesystem::path(executable).parent_path() / kUpdateInstallerName).string(),
      (HelpersDirectory(app, *version->GetIfString()) / kAutoupdateName).string(),
  };
}

// The browser is started as a program of its own: its own session, not the installer's.
base::Process LaunchDisclaimed(const std::vector<std::string>& argv) {
  base::LaunchOptions options;
  options.new_session = true;
  return base::Process::Launch(argv, options);
}

// Writes one browser preference and syncs it at once.
void StoreBrowserPreference(const std::string& key, std::optional<foundation::PlistValue> value) {
  // Without the browser's bundle identifier in the installer's information list, nothing is
  // written and nothing is reported.
  std::optional<std::string> bundleId = InstallerCore::kelvoBundleID();
  if (!bundleId) return;
  // An empty value removes the key. storeWelcomePageURL depends on this when the reply named no
  // welcome page.
  foundation::CFPreferencesSetAppValue(key, std::move(value), *bundleId);
  (void)foundation::CFPreferencesAppSynchronize(*bundleId);
}

}  // namespace

std::optional<std::string> InstallerCore::bundlePathOfDownloadedKelvo() {
  // A bundle that fails verification stays in the temporary directory until the next unpack or the
  // engine's release.
  std::optional<std::string> app = saveAndUnpackDownloadedKelvo();
  if (!app || !verifyKelvoBundleInPath(*app)) return std::nullopt;
  return app;
}

std::optional<std::string> InstallerCore::saveAndUnpackDownloadedKelvo() {
  // A front end may reach the unpack step without a download having begun (a failed country
  // lookup still running, say); that is a failed step, not an impossible state.
  if (!packageDownloader_) {
    LOG(ERROR) << kNothingDownloaded;
    return std::nullopt;
  }
  // The old directory and everything in it goes before the new one is made.
  tempDirectory_.reset();
  tempDirectory_ = std::make_unique<base::ScopedTempDir>();
  if (!tempDirectory_->CreateUniqueTempDir()) {
    LOG(ERROR) << kCreatingTempDirFailed;
    return std::nullopt;
  }
  const std::filesystem::path directory = tempDirectory_->GetPath();
  // The package and any other downloaded files land in the same directory that the archive is then
  // unpacked into.
  const std::filesystem::path package = packageDownloader_->saveDataToDirectory(directory);
  LOG(INFO) << kPackageMessage << package.string();

  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  if (commandLine->HasSwitch(kCustomPartnerContentSwitch)) {
    const std::string file = commandLine->GetSwitchValueASCII(kCustomPartnerContentSwitch);
    LOG(INFO) << kUsingCustomPartnerContent << file;
    std::string data;
    // An unreadable file is only logged; the run continues with what was downloaded.
    if (base::ReadFileToString(file, &data))
      PackageDownloader::savePartnerContentTo(directory, data);
    else
      LOG(WARNING) << kPartnerContentUnreadable << file;
  }

  // The unpack refuses any entry that would replace, write into or link to a file saved here.
  if (!UnpackArchive(package, directory)) {
    LOG(ERROR) << kUnpackingFailed;
    return std::nullopt;
  }
  // Without a bundle name in the information list, the name is empty and the path names the
  // temporary directory itself.
  const std::string app = (directory / kelvoBundleName().value_or("")).string();
  if (!foundation::Workspace::isFilePackageAtPath(app)) {
    LOG(ERROR) << kNotAFilePackage << app;
    return std::nullopt;
  }
  LOG(INFO) << kUnpackedPath << app;
  return app;
}

// static
bool InstallerCore::verifyKelvoBundleInPath(const std::string& path) {
  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(path);
  const std::string found = bundle ? bundle->bundleIdentifier() : std::string();
  const std::string expected = kelvoBundleID().value_or("");
  // A missing bundle, an empty found identifier or an empty expected one all fail. Two empty
  // identifiers therefore never count as a match.
  if (found.empty() || expected.empty() || found != expected) {
    LOG(ERROR) << kBundleIDMismatch << found << " != " << expected;
    return false;
  }
  std::optional<std::vector<std::string>> paths = SignaturePaths(*bundle);
  if (!paths) {
    // Without a version or an executable the helpers' signatures cannot even be looked for.
    LOG(ERROR) << kVerifyingFailed << path;
    return false;
  }
  // The skip comes after the identifier and path checks, so even a skipped check needs a matching
  // identifier, a version and an executable.
  if (shouldSkipSignatureCheck()) {
    LOG(INFO) << kSignatureCheckSkipped;
    return true;
  }
  // The loop stops at the first invalid signature; paths after it are neither checked nor logged.
  for (const std::string& signed_path : *paths) {
    if (!codesignature_checker::IsSignatureValid(signed_path,
                                                 codesignature_checker::kVendorRequirement)) {
      LOG(ERROR) << kVerifyingFailed << signed_path;
      return false;
    }
    LOG(INFO) << kVerified << signed_path;
  }
  return true;
}

// static
bool InstallerCore::shouldSkipSignatureCheck() {
  // A signed installer never honours the argument. When IsCodeSigned itself fails, the argument
  // decides, just as for an unsigned installer.
  bool isSigned = false;
  if (codesignature_checker::IsCodeSigned(foundation::MainBundle()->bundlePath(), &isSigned) &&
      isSigned) {
    return false;
  }
  for (const std::string& argument : base::CommandLine::ForCurrentProcess()->argv()) {
    if (argument == kSkipSignatureCheckArgument) return true;
  }
  return false;
}

std::optional<std::string> InstallerCore::copyKelvoWithBundlePathToApplicationsWithAuthorization(
    const std::string& path, bool allUsers, security::AuthorizationRef authorization) {
  // The expected identifier is that of the bundle being copied. An existing copy of the same
  // application at major version 15 or above is overwritten; any other name in the way leads to a
  // numbered name.
  const std::string expected = KelvoInstallerAdditions::bundleIdentifierForPath(path).value_or("");
  std::optional<std::string> folder = installPath(allUsers);
  if (!folder) return std::nullopt;
  const std::string name = uniqueNameForFileInPathIfBundleIdIs(
      std::filesystem::path(path).filename().string(), *folder, expected);
  const std::string destination = (std::filesystem::path(*folder) / name).string();

  std::optional<std::string> testData;
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  if (commandLine->HasSwitch(kFakeInstallerDataSwitch)) {
    testData = commandLine->GetSwitchValueASCII(kFakeInstallerDataSwitch);
    LOG(INFO) << kUsingTestData << *testData;
  }
  if (!performBundleCopyFromToWithInstallerDataForTestingWithAuthorization(path, destination,
                                                                           testData, authorization))
    return std::nullopt;
  return destination;
}

// static
std::string InstallerCore::uniqueNameForFileInPathIfBundleIdIs(const std::string& fileName,
                                                               const std::string& path,
                                                               const std::string& bundleId) {
  const std::filesystem::path name(fileName);
  const std::string base = name.stem().string();
  std::string extension = name.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::string candidate = fileName;
  // The first round tests the name itself. Round n then tries "Name (n).ext", so the first
  // numbered name tried is "(1)".
  for (int64_t n = 1;; ++n) {
    const std::string candidatePath = (std::filesystem::path(path) / candidate).string();
    if (!base::PathExists(candidatePath)) return candidate;
    if (IsReusableInstallation(candidatePath, bundleId)) return candidate;
    // A name without an extension gets no trailing dot.
    candidate = extension.empty() ? absl::StrFormat("%s (%d)", base, n)
                                  : absl::StrFormat(kUniqueNameFormat, base, n, extension);
  }
}

bool InstallerCore::performBundleCopyFromToWithInstallerDataForTestingWithAuthorization(
    const std::string& source, const std::string& destination,
    const std::optional<std::string>& testData, security::AuthorizationRef authorization) {
  LOG(INFO) << kSourceMessage << source;
  LOG(INFO) << kDestinationMessage << destination;
  LOG(INFO) << kTestDataMessage << testData.value_or("");
  const std::string tool = foundation::MainBundle()->pathForAuxiliaryExecutable(kCopyToolName);
  LOG(INFO) << kUsingToolMessage << tool;

  std::vector<std::string> arguments = {source, destination};
  if (testData) arguments.push_back(*testData);
  int status = -1;
  // With authorization, the tool runs with administrator rights and its exit status lands in
  // |status|. A failed authorization call forces -1, so no other value can pass as success.
  if (authorization) {
    security::OSStatus authStatus = RunPrivilegedToolAndWait(
        authorization, tool, security::kAuthorizationFlagDefaults, arguments, nullptr, &status);
    if (authStatus != security::errAuthorizationSuccess) {
      LOG(ERROR) << kAuthStatusMessage << ": "
                 << security::AuthorizationStatusDescription(authStatus) << " (" << authStatus
                 << ")";
      status = -1;
    }
  } else {
    // The plain launch needs the tool as argv[0]. A launch that fails, or a wait that fails,
    // leaves status at -1.
    arguments.insert(arguments.begin(), tool);
    base::LaunchOptions options;
    // Always set, so that a value in our own environment never reaches the tool.
    options.environment[package_copy::kPlainRunVariable] =
        shouldSkipSignatureCheck() ? package_copy::kPlainRunSkippingSignatureCheckValue
                                   : package_copy::kPlainRunValue;
    base::Process process = base::Process::Launch(arguments, options);
    int exitCode = -1;
    if (process.IsValid() && process.WaitForExit(&exitCode)) status = exitCode;
  }
  if (status != 0) {
    LOG(ERROR) << kStatusMessage << status;
    return false;
  }
  return true;
}

// static
bool InstallerCore::injectKelvoIntoDock(const std::string& path) {
  // Any other result, including every failure code, gives false.
  const int result = dock::AddIconToDock(path, std::nullopt);
  return result == dock::kAddIconAdded || result == dock::kAddIconAlreadyPresent;
}

void InstallerCore::storeOptionValue(const std::string& key, bool value) {
  StoreBrowserPreference(key, foundation::PlistValue(value));
}

void InstallerCore::storeWelcomePageURL() {
  // Without a downloader the URL is none, so the key is removed.
  std::optional<std::string> url =
      packageDownloader_ ? packageDownloader_->welcomePageURL() : std::nullopt;
  StoreBrowserPreference(
      kWelcomeURLKey,
      url ? std::optional<foundation::PlistValue>(foundation::PlistValue(*url)) : std::nullopt);
}

void InstallerCore::storeGeolocatedCountry() {
  if (!geolocation_) return;
  const std::optional<std::string>& country = geolocation_->country();
  // An empty country counts as unknown. The key is then left as it was, not removed.
  if (country && !country->empty())
    StoreBrowserPreference(kCountryKey, foundation::PlistValue(*country));
}

// static
bool InstallerCore::shouldLaunchKelvo() {
  const base::CommandLine* commandLine = base::CommandLine::ForCurrentProcess();
  // The raw value must be exactly "1". A bare "--launchkelvo" has an empty value and so prevents
  // the launch.
  return !commandLine->HasSwitch(kLaunchKelvoSwitch) ||
         commandLine->GetSwitchValueRaw(kLaunchKelvoSwitch) == "1";
}

bool InstallerCore::tryLaunchKelvo(const std::string& path) {
  // A launch that is not wanted counts as success, so callers do not treat it as a failure.
  if (!shouldLaunchKelvo()) return true;
  LOG(INFO) << kWillBeRunFrom << path;
  return tryRunKelvo15(path);
}

bool InstallerCore::tryRunKelvo15(const std::string& path) {
  const std::optional<std::string> bundleId = kelvoBundleID();
  // Running copies are quit before the extension runs and the launch, both of which start this
  // same executable.
  if (bundleId) KelvoInstallerAdditions::terminateAllApplicationsWithBundleID(*bundleId);
  const std::string executable =
      (std::filesystem::path(path) / "Contents" / "MacOS" / kExecutableName).string();
  preinstallExtension(executable);
  LOG(INFO) << kPathToExecutable << executable;

  base::Process process = LaunchDisclaimed({executable});
  int exitCode = 0;
  // A true result from the wait means the process ended within the second. Such a browser counts
  // as failed; one still running after the second counts as launched.
  if (!process.IsValid() || process.WaitForExitWithTimeout(kLaunchCheck, &exitCode)) {
    LOG(ERROR) << kDidNotManageToRun;
    return false;
  }
  LOG(INFO) << kManagedToRun;
  // The directory is deleted only after a good launch. After a failure it stays until the next
  // unpack or the engine's release.
  tempDirectory_.reset();
  if (bundleId) {
    std::vector<foundation::RunningApplication> running =
        foundation::RunningApplication::runningApplicationsWithBundleIdentifier(*bundleId);
    // When several copies run, the last one listed is activated; the activation result is not
    // checked.
    if (!running.empty())
      (void)running.back().activateWithOptions(foundation::kApplicationActivateIgnoringOtherApps);
  }
  return true;
}

void InstallerCore::preinstallExtension(const std::string& executable) {
  // After a good launch the directory, and the extension files in it, are gone.
  if (!packageDownloader_ || !tempDirectory_ || !tempDirectory_->IsValid()) return;
  // The timeout is read once per call, so a change made during the loop applies only to the next
  // call.
  const base::TimeDelta timeout(g_extension_install_timeout_us.load());
  for (const std::string& name : packageDownloader_->downloadedExtensions()) {
    const std::string file = (tempDirectory_->GetPath() / name).string();
    base::Process process =
        LaunchDisclaimed({executable, "--" + std::string(kInstallExtensionSwitch) + "=" + file});
    int exitCode = 0;
    // A run that outlasts the wait is left running; the next extension does not wait for it.
    if (process.IsValid()) (void)process.WaitForExitWithTimeout(timeout, &exitCode);
  }
}

// static
void InstallerCore::SetExtensionInstallTimeoutForTesting(base::TimeDelta timeout) {
  // This affects every later preinstallExtension call in the process, not only this engine's.
  g_extension_install_timeout_us.store(timeout.count());
}
