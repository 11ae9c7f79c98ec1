// The package downloader: asks the update server which package to install, fetches the
// pre-install configuration, then downloads the main package and each component in turn, resuming
// an interrupted transfer with a byte range and checking SHA-256 checksums. It reports every step
// to its delegate on the thread that started it (the main thread) and retries only when told to:
// `retryDownload` picks the restart that fits the state reached. It owns the records of every file
// and their bytes, which go from the network straight into files of a temporary directory of its
// own (deleted with it); it cannot promise that files it saves were written (write results are
// not examined; the unpack step finds out).
#ifndef DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_H_
#define DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/mac/net_installer/package_downloader_item_file.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/values.h"
#include "platform/foundation/error.h"
#include "platform/foundation/net/power_assertion.h"
#include "platform/foundation/net/url_session.h"
#include "platform/foundation/net/url_session_delegate.h"

class InstallerData;

// One file to download: its name, URL, optional checksum and welcome page, expected size, type
// and the bytes received, kept in a file of the downloader's. Shared between the downloader and
// whoever asked for it.
class DownloadInfo {
 public:
  enum Type : int32_t { kExtension = 0, kMainPackage = 1, kPartnerContent = 2 };

  // A record with an empty buffer.
  static std::shared_ptr<DownloadInfo> initWithFilename(std::string fileName, std::string url,
                                                        std::optional<std::string> checksum,
                                                        std::optional<std::string> welcomeURL,
                                                        uint64_t size, int32_t type);

  DownloadInfo(const DownloadInfo&) = delete;
  DownloadInfo& operator=(const DownloadInfo&) = delete;

  const std::string& fileName() const { return fileName_; }
  const std::string& url() const { return url_; }
  // Expected lower-case hex SHA-256; none means no check.
  const std::optional<std::string>& checksum() const { return checksum_; }
  const std::optional<std::string>& welcomeURL() const { return welcomeURL_; }
  // The number of bytes received so far.
  uint64_t receivedSize() const { return file_ ? file_->size() : 0; }
  int32_t type() const { return type_; }
  uint64_t size() const { return size_; }
  void setSize(uint64_t size) { size_ = size; }
  // Lets go of the bytes received; only between transfers.
  void clearData() { file_.reset(); }

 private:
  friend class PackageDownloader;

  DownloadInfo(std::string fileName, std::string url, std::optional<std::string> checksum,
               std::optional<std::string> welcomeURL, uint64_t size, int32_t type);


  std::string fileName_;
  std::string url_;
  std::optional<std::string> checksum_;
  std::optional<std::string> welcomeURL_;
  uint64_t size_;
  // Puts the bytes received at |target|, replacing what is there.
  void saveTo(const std::filesystem::path& target) const;

  // Made by the downloader when the record is first transferred.
  std::shared_ptr<DownloadItemFile> file_;
  int32_t type_;
};

using DownloadInfoList = std::vector<std::shared_ptr<DownloadInfo>>;

// What the downloader tells its owner; every call arrives on the thread that made the downloader.
class PackageDownloaderDelegate {
 public:
  virtual ~PackageDownloaderDelegate() = default;

  // A step failed; |error| is null when no transfer of the downloader was in flight.
  virtual void didFailWithError(foundation::ErrorRef error) = 0;
  // The main package and every component arrived and passed their checksums.
  virtual void didFinish() = 0;
  // Bytes of the current item held so far, after each chunk.
  virtual void didAdvanceWithCurrentSize(uint64_t size) = 0;
  // An update request begins; nothing else of it came before.
  virtual void didInitDownload() = 0;
  // The update request body is built and about to be sent; |data| is valid during the call.
  virtual void didStartDownloadURLFetchWithData(const base::DictValue& data) = 0;
  // The transfer of the main package or of a component starts from its beginning.
  virtual void didStartDownload() = 0;
  // A transfer resumes after |offset| bytes already held.
  virtual void didResumeDownloadWithOffset(uint64_t offset) = 0;
  // A redirect was followed to |url| (absolute).
  virtual void wasRedirectedToURL(const std::string& url) = 0;
  // Records to append to the components, asked once per parsed update reply.
  virtual DownloadInfoList additionalDownloadComponents() = 0;
};

// The record of the extension tracking query, every text empty until filled.
struct ExtensionTrackingInfo {
  std::string campaign;
  std::string medium;
  std::string source;
  std::string channel;
};

// "ref=" and the Base64 of the tracking JSON made from |info|; empty when it cannot be written.
std::string BuildExtensionTrackingQuery(const ExtensionTrackingInfo& info);

class PackageDownloader : public foundation::URLSessionDelegate,
                          public std::enable_shared_from_this<PackageDownloader> {
 public:
  // The states of the download; a failure state tells `retryDownload` what to restart.
  enum State : int64_t {
    kIdle = 0,                  // nothing in flight: before the update request, or all done
    kRequesting = 1,            // update request in flight
    kRequestFailed = 2,         // update request or configuration failed to connect
    kBadReply = 3,              // request not buildable, reply unusable, configuration malformed
    kDownloadStarted = 4,       // item transfer started, nothing received yet
    kDownloading = 5,           // receiving the current item
    kDownloadFailed = 6,        // item transfer failed to connect
    kChecksumFailed = 7,        // checksum mismatch, or the configuration reply is not JSON
    kFetchingConfiguration = 8  // pre-install configuration request in flight
  };

  // The downloader, not yet started; none when |installerData| is missing. |preinstallURL| is the
  // configuration service's base URL, none for no configuration. Call start() once it is stored.
  static std::shared_ptr<PackageDownloader> initWithUpdateStream(
      std::string updateStream, std::weak_ptr<PackageDownloaderDelegate> delegate,
      std::string updateURL, std::optional<std::string> preinstallURL,
      std::shared_ptr<const InstallerData> installerData);

  PackageDownloader(const PackageDownloader&) = delete;
  PackageDownloader& operator=(const PackageDownloader&) = delete;
  ~PackageDownloader() override;

  // Sends the update request; its first callbacks arrive inside this call.
  void start();
  // Restarts the failed step; does nothing unless the state is a failure state.
  void retryDownload();

  // The delegate, while it is alive.
  std::shared_ptr<PackageDownloaderDelegate> delegate() const { return delegate_.lock(); }
  State currentState() const { return currentState_; }
  // Whether the main package arrived whole and nothing is in flight.
  bool isDownloaded() const;
  // Expected size of the main package (its received size once complete); 0 before the reply.
  uint64_t packageSize() const;
  // Bytes of the main package held.
  uint64_t downloadedSize() const;
  std::optional<std::string> packageURL() const;
  std::optional<std::string> welcomePageURL() const;
  // File names of the extension components, in component order.
  std::vector<std::string> downloadedExtensions() const;

  // Writes the main package as "kelvo_package.<type>" and every component into |directory|;
  // returns the package's path.
  std::filesystem::path saveDataToDirectory(const std::filesystem::path& directory) const;
  // Writes |data| as "custom_partner_content.json" in |directory|.
  static void savePartnerContentTo(const std::filesystem::path& directory, std::string_view data);
  // Writes |data| as |fileName| in |directory|.
  static void saveExtensionTo(const std::filesystem::path& directory, std::string_view data,
                              const std::string& fileName);

  // An error of the downloader's domain with |description| as its "failure_reason".
  static foundation::ErrorRef errorWithCode(int64_t code, const std::string& description);

  // The main package record of an update reply's root; none when a required key is missing.
  static std::shared_ptr<DownloadInfo> newDownloadInfoFromJSON(const base::Value& root);
  // The usable component records of a reply's "components" list (none: empty), in order.
  static DownloadInfoList newComponentsInfoFromJSON(const base::ListValue* components);
  // The record of one component entry; none when the entry breaks a rule.
  static std::shared_ptr<DownloadInfo> newComponentInfoFromJSON(const base::Value& entry);

  // Lowers the cap on the bytes all items of a run may hold together (tests).
  static void SetMaxHeldBytesForTesting(uint64_t bytes);

  // foundation::URLSessionDelegate:
  void didReceiveData(foundation::URLSession* session, foundation::URLSessionTask* task,
                      const std::string& data) override;
  void didWriteData(foundation::URLSession* session, foundation::URLSessionTask* task,
                    uint64_t bytes) override;
  void willPerformHTTPRedirection(foundation::URLSession* session,
                                  foundation::URLSessionTask* task,
                                  const foundation::HTTPURLResponse& response,
                                  foundation::URLRequest new_request,
                                  foundation::RedirectCompletionHandler completion) override;
  void didReceiveChallenge(foundation::URLSession* session, foundation::URLSessionTask* task,
                           const foundation::URLAuthenticationChallenge& challenge,
                           foundation::ChallengeCompletionHandler completion) override;
  void didCompleteWithError(foundation::URLSession* session, foundation::URLSessionTask* task,
                            foundation::ErrorRef error) override;

 private:
  PackageDownloader(std::string updateStream, std::weak_ptr<PackageDownloaderDelegate> delegate,
                    std::string updateURL, std::optional<std::string> preinstallURL,
                    std::shared_ptr<const InstallerData> installerData);

  // Takes the power assertion and starts a transfer of |request| on a new session; with a
  // |sink|, the body goes there instead of to didReceiveData.
  void startConnectionRequest(const foundation::URLRequest& request,
                              std::shared_ptr<ItemTransferSink> sink = nullptr);
  // Starts the current item's transfer into its file.
  void startItemTransfer(const foundation::URLRequest& request);
  void startDownloadMainPackage();
  void startPackageDownload();
  void gotPackage();
  void resumeDownload();
  // The bytes every record of the run holds together.
  uint64_t heldBytes() const;
  // Logs what the item transfer's sink saw; true when it refused the reply or its bytes.
  bool reportItemSink();
  void releasePowerAssertion();
  // Sets the state and tells the delegate of the failure.
  void failWithState(State state, foundation::ErrorRef error);

  // Update request and reply.
  void sendRequest();
  void parseResponse();

  // Pre-install configuration and extension tracking.
  std::string additionalDataConfigUrl() const;
  std::string configurationChannel() const;
  void startDownloadAdditionalConfigFromUrl(const std::string& url);
  void parsePreInstallPackageData();
  int64_t parseAdditionalConfigJson(const base::ListValue* list);
  int64_t parseAdditionalConfigEntry(const base::DictValue& entry);
  std::string createDownloadUrl();
  void setupExtensionTracking();

  std::weak_ptr<PackageDownloaderDelegate> delegate_;
  State currentState_ = kIdle;
  const std::string updateStream_;
  const std::string updateURL_;
  const std::optional<std::string> preinstallURL_;
  const std::shared_ptr<const InstallerData> installerData_;
  std::shared_ptr<foundation::URLSession> session_;
  std::shared_ptr<DownloadInfo> currentDownloadInfo_;
  std::shared_ptr<DownloadInfo> packageDownloadInfo_;
  DownloadInfoList components_;
  uint64_t componentIndex_ = 0;
  // The update reply or the configuration being received; items go to their files.
  std::string currentDownloadData_;
  // Where the items' files are kept until the downloader goes; made with the first item.
  base::ScopedTempDir itemDirectory_;
  uint64_t itemFiles_ = 0;
  // The sink of the item transfer in flight.
  std::shared_ptr<ItemTransferSink> itemSink_;
  std::string fileType_;
  foundation::IOPMAssertionID powerBlock_ = 0;
  std::optional<std::string> extensionUrlTrackingPart_;
  std::optional<std::string> additional_data_config_url_;
  // The JSON reply in flight went past its cap and was cancelled.
  bool transferRefused_ = false;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_H_
