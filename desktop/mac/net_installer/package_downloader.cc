// The download state machine: transfers, resume, checksums, retries by state and saving.
#include "desktop/mac/net_installer/package_downloader.h"

#include <unistd.h>

#include <atomic>
#include <tuple>
#include <utility>

#include "desktop/mac/net_installer/InstallerData.h"
#include "desktop/mac/net_installer/RequestFactory.h"
#include "desktop/mac/net_installer/ServerTrustChallenge.h"
#include "desktop/mac/net_installer/package_downloader_internal.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/task_runner.h"
#include "platform/foundation/net/url_session_configuration.h"

namespace {

// Domain of every error errorWithCode makes; the description goes into the error's info under
// kFailureReasonKey.
constexpr char kErrorDomain[] = "NetInstallerDownloaderError";
constexpr char kFailureReasonKey[] = "failure_reason";
// Name of the no-idle-sleep assertion taken for each transfer and released when that transfer
// completes or the downloader is destroyed.
constexpr char kPowerAssertionName[] = "Downloading data";

constexpr char kRedirectRefusedMessage[] = "downloader: redirect did fail";
constexpr char kRedirectedMessage[] = "downloader: redirected url: ";
constexpr char kConnectionFailedMessage[] = "downloader: did fail - connection fail";
constexpr char kWillStartDownloadMessage[] = "downloader: will start package download from ";
constexpr char kGotPackageMessage[] = "downloader: got package: ";
constexpr char kInvalidChecksumMessage[] = "downloader: got package - invalid checksum";
constexpr char kWillResumeMessage[] = "downloader: will resume download - offset: ";
constexpr char kRangeIgnoredMessage[] =
    "downloader: resumed download answered without a range - starting the item over";
// Only a prefix: reportItemSink appends the sink's refusal text to it.
constexpr char kItemRefusedMessage[] = "downloader: ";
constexpr char kTooLongMessage[] = "downloader: reply too long - cancelled";
constexpr char kChallengeMessage[] = "downloader: authentication challenge...";
// All item files of one downloader live in one unique temporary directory named from this prefix,
// as item.1, item.2 and so on; itemFiles_ supplies the number.
constexpr char kItemDirectoryPrefix[] = "download";
constexpr char kItemFilePrefix[] = "item.";

// The update reply and the configuration are a few kilobytes of JSON; anything near this is not
// one of them, and its value tree would take many times its size.
constexpr uint64_t kMaxJsonReplyBytes = 256 * 1024;

// The bytes all items of a run may hold together: several times a real browser package and its
// extensions. A reply that would take the run further fails like a lost connection.
std::atomic<uint64_t> g_max_held_bytes{uint64_t{2} << 30};

// Puts |data| at |target| whole or not at all. Not synced: everything the downloader writes is
// temporary, and the installed bundle is made durable by the copy.
void WriteTemporaryFile(const std::filesystem::path& target, std::string_view data) {
  std::filesystem::path temporary;
  // The temporary file is made beside the target so the rename below stays on one file system and
  // replaces the target in one step; if it cannot be made, nothing is written and the target is
  // left as it was.
  if (!base::CreateTemporaryFileInDir(target.parent_path(), &temporary)) return;
  std::error_code error;
  // The rename is tried only after the whole write succeeded, so a failed write never touches the
  // target.
  if (base::WriteFile(temporary, data)) std::filesystem::rename(temporary, target, error);
  // After a failed write or a failed rename the temporary file is still there and is removed;
  // after a successful rename it is gone, so nothing is removed.
  if (error || base::PathExists(temporary)) std::filesystem::remove(temporary, error);
}

}  // namespace

using package_downloader_internal::kChecksumIncorrect;
using package_downloader_internal::kFailedDownloadingPackage;
using package_downloader_internal::kFailedFetchingURL;
using package_downloader_internal::kPartnerContentFileName;
using package_downloader_internal::PackageFileName;

// static
std::shared_ptr<DownloadInfo> DownloadInfo::initWithFilename(
    std::string fileName, std::string url, std::optional<std::string> checksum,
    std::optional<std::string> welcomeURL, uint64_t size, int32_t type) {
  // The constructor is private, so std::make_shared cannot call it; the shared_ptr is built from
  // new instead.
  return std::shared_ptr<DownloadInfo>(new DownloadInfo(std::move(fileName), std::move(url),
                                                        std::move(checksum),
                                                        std::move(welcomeURL), size, type));
}

DownloadInfo::DownloadInfo(std::string fileName, std::string url,
                           std::optional<std::string> checksum,
                           std::optional<std::string> welcomeURL, uint64_t size, int32_t type)
    : fileName_(std::move(fileName)),
      url_(std::move(url)),
      checksum_(std::move(checksum)),
      welcomeURL_(std::move(welcomeURL)),
      size_(size),
      type_(type) {}

// The file is linked, not copied: the bytes are written once, and a link appears whole or not at
// all. Only where the file system has no links are they copied.
void DownloadInfo::saveTo(const std::filesystem::path& target) const {
  // A record that never got a file saves as an empty file, so the target still exists afterwards.
  if (!file_) {
    WriteTemporaryFile(target, "");
    return;
  }
  std::error_code ignored;
  // link() fails when the target already exists, so any old file is removed first; the error is
  // ignored because a missing target is the usual case.
  std::filesystem::remove(target, ignored);
  // On success the target shares the item file's bytes and nothing more is written.
  if (::link(file_->path().c_str(), target.c_str()) == 0) return;
  // Reached when linking fails; a failed copy is ignored too, so the caller learns nothing of it.
  std::filesystem::copy_file(file_->path(), target, ignored);
}

// static
std::shared_ptr<PackageDownloader> PackageDownloader::initWithUpdateStream(
    std::string updateStream, std::weak_ptr<PackageDownloaderDelegate> delegate,
    std::string updateURL, std::optional<std::string> preinstallURL,
    std::shared_ptr<const InstallerData> installerData) {
  // Without installer data no downloader is made and the caller gets null.
  if (!installerData) return nullptr;
  return std::shared_ptr<PackageDownloader>(
      new PackageDownloader(std::move(updateStream), std::move(delegate), std::move(updateURL),
                            std::move(preinstallURL), std::move(installerData)));
}

PackageDownloader::PackageDownloader(std::string updateStream,
                                     std::weak_ptr<PackageDownloaderDelegate> delegate,
                                     std::string updateURL,
                                     std::optional<std::string> preinstallURL,
                                     std::shared_ptr<const InstallerData> installerData)
    : delegate_(std::move(delegate)),
      updateStream_(std::move(updateStream)),
      updateURL_(std::move(updateURL)),
      preinstallURL_(std::move(preinstallURL)),
      installerData_(std::move(installerData)) {}

// Releases an assertion still held when the downloader goes while a transfer is in flight.
PackageDownloader::~PackageDownloader() { releasePowerAssertion(); }

void PackageDownloader::start() { sendRequest(); }

// static
foundation::ErrorRef PackageDownloader::errorWithCode(int64_t code,
                                                      const std::string& description) {
  // The int64 code is narrowed to int; the codes used in this file are 1 and 4.
  return foundation::MakeError(kErrorDomain, static_cast<int>(code),
                               {{kFailureReasonKey, description}});
}

// static
void PackageDownloader::SetMaxHeldBytesForTesting(uint64_t bytes) { g_max_held_bytes = bytes; }

// All three must hold; the kIdle check matters because gotPackage sets kIdle only after the last
// component passed its checksum, while the main package's sizes already match before that.
bool PackageDownloader::isDownloaded() const {
  return packageDownloadInfo_ &&
         packageDownloadInfo_->receivedSize() == packageDownloadInfo_->size() &&
         currentState_ == kIdle;
}

// After a clean completion the size is overwritten with the received count, so this reports the
// bytes actually received.
uint64_t PackageDownloader::packageSize() const {
  return packageDownloadInfo_ ? packageDownloadInfo_->size() : 0;
}

uint64_t PackageDownloader::downloadedSize() const {
  return packageDownloadInfo_ ? packageDownloadInfo_->receivedSize() : 0;
}

std::optional<std::string> PackageDownloader::packageURL() const {
  if (!packageDownloadInfo_) return std::nullopt;
  return packageDownloadInfo_->url();
}

std::optional<std::string> PackageDownloader::welcomePageURL() const {
  if (!packageDownloadInfo_) return std::nullopt;
  return packageDownloadInfo_->welcomeURL();
}

// Only extension records are listed, in components_ order; partner content is left out.
std::vector<std::string> PackageDownloader::downloadedExtensions() const {
  std::vector<std::string> names;
  for (const auto& component : components_) {
    if (component->type() == DownloadInfo::kExtension) names.push_back(component->fileName());
  }
  return names;
}

void PackageDownloader::retryDownload() {
  // Each failure state maps to its restart: request failures and bad replies resend the update
  // request, a lost item connection resumes from the bytes held, and a checksum mismatch drops the
  // item's bytes and fetches it again.
  switch (currentState_) {
    case kRequestFailed:
    case kBadReply:
      sendRequest();
      break;
    case kDownloadFailed:
      resumeDownload();
      break;
    case kChecksumFailed:
      // Dropping the file makes startItemTransfer create a new item file, so the item starts over
      // from its first byte.
      currentDownloadInfo_->clearData();
      startPackageDownload();
      break;
    default:
      // Nothing has failed; there is nothing to restart.
      break;
  }
}

void PackageDownloader::failWithState(State state, foundation::ErrorRef error) {
  // The state is set before the delegate hears of the failure, so a delegate that calls
  // retryDownload from inside the call restarts the right step.
  currentState_ = state;
  if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
    delegate->didFailWithError(std::move(error));
  }
}

void PackageDownloader::startConnectionRequest(const foundation::URLRequest& request,
                                               std::shared_ptr<ItemTransferSink> sink) {
  // Keeps the machine from idle-sleeping while the transfer runs; the result is ignored.
  std::ignore = foundation::IOPMAssertionCreateWithName(foundation::kIOPMAssertionTypeNoIdleSleep,
                                                        foundation::kIOPMAssertionLevelOn,
                                                        kPowerAssertionName, &powerBlock_);
  // Cleared for each transfer so a cap hit on an earlier JSON reply does not fail this one.
  transferRefused_ = false;
  // Kept so didCompleteWithError can ask the sink whether it refused the reply; null for JSON
  // requests.
  itemSink_ = sink;
  // A new session for each transfer, with this downloader as delegate and the current task runner
  // for callbacks, which is how delegate calls come back on the thread that started the transfer.
  session_ = foundation::URLSession::sessionWithConfiguration(
      foundation::URLSessionConfiguration::defaultSessionConfiguration(), shared_from_this(),
      base::GetCurrentTaskRunner());
  (sink ? session_->dataTaskWithRequest(request, std::move(sink))
        : session_->dataTaskWithRequest(request))
      ->resume();
  // The session's one task keeps what it needs; nothing else will be made on it.
  session_->finishTasksAndInvalidate();
}

void PackageDownloader::releasePowerAssertion() {
  // 0 means no assertion is held, so the release in didCompleteWithError and the one in the
  // destructor free it at most once.
  if (powerBlock_ == 0) return;
  std::ignore = foundation::IOPMAssertionRelease(powerBlock_);
  powerBlock_ = 0;
}

void PackageDownloader::startDownloadMainPackage() {
  currentDownloadInfo_ = packageDownloadInfo_;
  // The main package always starts from its first byte; bytes held from an earlier attempt are
  // dropped.
  currentDownloadInfo_->clearData();
  startPackageDownload();
}

void PackageDownloader::startItemTransfer(const foundation::URLRequest& request) {
  // A reference into the record, so the file made below is kept on the record and its bytes
  // survive for a resume.
  std::shared_ptr<DownloadItemFile>& file = currentDownloadInfo_->file_;
  // A record keeps its file across retries; a new one is made only on its first transfer or after
  // clearData, and the directory is created once, on first need.
  if (!file &&
      (itemDirectory_.IsValid() || itemDirectory_.CreateUniqueTempDir(kItemDirectoryPrefix))) {
    // Each new file takes the next number, so a record whose bytes were cleared never reuses an
    // earlier file's name.
    file = DownloadItemFile::Create(itemDirectory_.GetPath() /
                                    (kItemFilePrefix + std::to_string(++itemFiles_)));
  }
  // Without a file the sink refuses the reply, and the attempt fails like a lost connection.
  const uint64_t others = heldBytes() - currentDownloadInfo_->receivedSize();
  const uint64_t cap = g_max_held_bytes;
  startConnectionRequest(
      request, std::make_shared<ItemTransferSink>(file, cap > others ? cap - others : 0));
}

void PackageDownloader::startPackageDownload() {
  // Stays kDownloadStarted until didWriteData sees the first written chunk and moves to
  // kDownloading.
  currentState_ = kDownloadStarted;
  std::string url = createDownloadUrl();
  LOG(INFO) << kWillStartDownloadMessage << url;
  foundation::URLRequest request = CreateRequestWithUserAgent(url);
  if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
    delegate->didStartDownload();
  }
  startItemTransfer(request);
}

void PackageDownloader::gotPackage() {
  LOG(INFO) << kGotPackageMessage << currentDownloadInfo_->url()
            << " (size: " << currentDownloadInfo_->receivedSize() << ")";
  const std::optional<std::string>& checksum = currentDownloadInfo_->checksum();
  const std::shared_ptr<DownloadItemFile>& file = currentDownloadInfo_->file_;
  // With no expected checksum any item is accepted; a record with no file is checked against the
  // hash of empty input, so a zero-byte item still gets compared.
  if (checksum && (file ? file->Sha256Hex() : Sha256HexString("")) != *checksum) {
    LOG(ERROR) << kInvalidChecksumMessage;
    // Code 4; retryDownload then clears this item's bytes and downloads it again.
    failWithState(kChecksumFailed, errorWithCode(4, kChecksumIncorrect));
    return;
  }
  // componentIndex_ counts components already started, so equality means the item just checked was
  // the last. Example: with two components the index is 2 once the second starts, and its
  // completion finishes the run; with none, the main package finishes it.
  if (componentIndex_ == components_.size()) {
    currentState_ = kIdle;
    if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
      delegate->didFinish();
    }
    return;
  }
  // Post-increment: the next component becomes current and the index moves past it.
  currentDownloadInfo_ = components_[componentIndex_++];
  startPackageDownload();
}

void PackageDownloader::resumeDownload() {
  // The bytes already in the item file, so the request below asks only for the rest.
  uint64_t offset = currentDownloadInfo_->receivedSize();
  LOG(INFO) << kWillResumeMessage << offset;
  currentState_ = kDownloadStarted;
  foundation::URLRequest request = CreateRequestWithUserAgent(currentDownloadInfo_->url());
  // Value first, then field. Example: with 1000 bytes held the header is "Range: bytes=1000-".
  request.setValueForHTTPHeaderField("bytes=" + std::to_string(offset) + "-", "Range");
  if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
    delegate->didResumeDownloadWithOffset(offset);
  }
  // The record's existing file is reused, so new bytes follow the ones held; if the server ignores
  // the range the sink starts the item over and reportItemSink logs it.
  startItemTransfer(request);
}

uint64_t PackageDownloader::heldBytes() const {
  // The main package plus every component, the one in flight included; records without a file
  // count as 0.
  uint64_t held = packageDownloadInfo_ ? packageDownloadInfo_->receivedSize() : 0;
  for (const auto& component : components_) held += component->receivedSize();
  return held;
}

bool PackageDownloader::reportItemSink() {
  // Moved out so each sink is reported once; a completion with no item sink counts as no refusal.
  std::shared_ptr<ItemTransferSink> sink = std::move(itemSink_);
  if (!sink) return false;
  // A sink that started over still took the reply, so this only logs and goes on.
  if (sink->startedOver()) LOG(WARNING) << kRangeIgnoredMessage;
  if (!sink->refusal()) return false;
  LOG(ERROR) << kItemRefusedMessage << *sink->refusal();
  return true;
}

void PackageDownloader::didReceiveData(foundation::URLSession* /*session*/,
                                       foundation::URLSessionTask* task,
                                       const std::string& data) {
  // After a reply went past its cap, chunks that arrive before the cancel takes effect are
  // dropped.
  if (transferRefused_) return;
  // Checked before appending, so the buffer never exceeds kMaxJsonReplyBytes: 250 KiB held plus a
  // 10 KiB chunk is 260 KiB, more than the 256 KiB cap, and is refused.
  if (currentDownloadData_.size() + data.size() > kMaxJsonReplyBytes) {
    LOG(ERROR) << kTooLongMessage;
    transferRefused_ = true;
    // The cancel ends in didCompleteWithError, where transferRefused_ turns the completion into a
    // failure.
    task->cancel();
    return;
  }
  currentDownloadData_.append(data);
}

void PackageDownloader::didWriteData(foundation::URLSession* /*session*/,
                                     foundation::URLSessionTask* /*task*/, uint64_t /*bytes*/) {
  // The first written chunk moves started to downloading; later chunks leave it there.
  if (currentState_ == kDownloadStarted) currentState_ = kDownloading;
  // Progress is reported only for item transfers, read from the item file rather than from the
  // chunk size.
  if (currentState_ == kDownloading) {
    if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
      delegate->didAdvanceWithCurrentSize(currentDownloadInfo_->receivedSize());
    }
  }
}

void PackageDownloader::willPerformHTTPRedirection(
    foundation::URLSession* /*session*/, foundation::URLSessionTask* /*task*/,
    const foundation::HTTPURLResponse& /*response*/, foundation::URLRequest new_request,
    foundation::RedirectCompletionHandler completion) {
  // Redirects of the update request are refused by answering nullopt; every other request follows
  // them, and the delegate hears the new URL.
  if (currentState_ == kRequesting) {
    LOG(ERROR) << kRedirectRefusedMessage;
    std::move(completion)(std::nullopt);
    return;
  }
  const std::string& url = new_request.URL().spec();
  if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
    delegate->wasRedirectedToURL(url);
  }
  LOG(INFO) << kRedirectedMessage << url;
  std::move(completion)(std::move(new_request));
}

void PackageDownloader::didReceiveChallenge(foundation::URLSession* /*session*/,
                                            foundation::URLSessionTask* /*task*/,
                                            const foundation::URLAuthenticationChallenge& challenge,
                                            foundation::ChallengeCompletionHandler completion) {
  // Answered by AnswerServerTrustChallenge, with this downloader's text for the log.
  AnswerServerTrustChallenge(challenge, std::move(completion), kChallengeMessage);
}

void PackageDownloader::didCompleteWithError(foundation::URLSession* /*session*/,
                                             foundation::URLSessionTask* /*task*/,
                                             foundation::ErrorRef error) {
  // Released first, on every outcome, since the transfer is over either way.
  releasePowerAssertion();
  // reportItemSink runs first so its log lines are written even when an error is also set; a sink
  // refusal, a transport error or an overflowing JSON reply each make the completion a failure.
  if (reportItemSink() || error || transferRefused_) {
    foundation::ErrorRef failure;
    // Item transfers become kDownloadFailed, so a retry resumes; update and configuration requests
    // become kRequestFailed, so a retry resends the update request. In any other state the state
    // stays and the delegate gets a null error.
    if (currentState_ == kDownloadStarted || currentState_ == kDownloading) {
      currentState_ = kDownloadFailed;
      failure = errorWithCode(1, kFailedDownloadingPackage);
    } else if (currentState_ == kRequesting || currentState_ == kFetchingConfiguration) {
      currentState_ = kRequestFailed;
      failure = errorWithCode(1, kFailedFetchingURL);
    }
    LOG(ERROR) << kConnectionFailedMessage;
    if (std::shared_ptr<PackageDownloaderDelegate> delegate = delegate_.lock()) {
      delegate->didFailWithError(std::move(failure));
    }
    return;
  }
  // A clean completion goes by state to the checksum step or to the parser for what was in flight.
  switch (currentState_) {
    case kDownloadStarted:
    case kDownloading:
      // The received count becomes the size, so the size check in isDownloaded holds even when the
      // reply's length differed from the announced size.
      currentDownloadInfo_->setSize(currentDownloadInfo_->receivedSize());
      gotPackage();
      break;
    case kFetchingConfiguration:
      parsePreInstallPackageData();
      break;
    case kRequesting:
      parseResponse();
      break;
    default:
      break;
  }
}

std::filesystem::path PackageDownloader::saveDataToDirectory(
    const std::filesystem::path& directory) const {
  // The main package's name comes from fileType_; without a main record nothing is written for it,
  // but its path is still returned.
  std::filesystem::path packagePath = directory / PackageFileName(fileType_);
  if (packageDownloadInfo_) packageDownloadInfo_->saveTo(packagePath);
  for (const auto& component : components_) {
    // Partner content always goes under one fixed name, so a later partner record replaces an
    // earlier one; extensions use their own file names.
    if (component->type() == DownloadInfo::kPartnerContent) {
      component->saveTo(directory / kPartnerContentFileName);
    } else if (component->type() == DownloadInfo::kExtension) {
      component->saveTo(directory / component->fileName());
    }
  }
  return packagePath;
}

// static
void PackageDownloader::savePartnerContentTo(const std::filesystem::path& directory,
                                             std::string_view data) {
  // The same whole-or-nothing write as the downloader's own records, with the same fixed partner
  // content name.
  WriteTemporaryFile(directory / kPartnerContentFileName, data);
}

// static
void PackageDownloader::saveExtensionTo(const std::filesystem::path& directory,
                                        std::string_view data, const std::string& fileName) {
  WriteTemporaryFile(directory / fileName, data);
}
