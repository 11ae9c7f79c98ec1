// The installation engine's facade: the one object through which a front end drives a run. It
// reads and keeps the run's tracking data, starts the pipeline (the country lookup, then, whatever
// its outcome, the update request and package download), relays the downloader's progress to its
// owner on the main thread, answers the downloader's question about extra components itself, and
// carries the installation steps that follow the download. It owns its geolocation, downloader,
// tracking data and the temporary directory of the unpacked package; it holds its owner weakly,
// so callbacks stop by themselves once the owner is gone. It neither retries nor counts
// failures: the front ends decide. Main thread only.
#ifndef DESKTOP_MAC_NET_INSTALLER_INSTALLERCORE_H_
#define DESKTOP_MAC_NET_INSTALLER_INSTALLERCORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/net_installer/InstallerData.h"
#include "desktop/mac/net_installer/geolocation.h"
#include "desktop/mac/net_installer/package_downloader.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/time.h"
#include "platform/foundation/error.h"
#include "platform/security/authorization/authorization.h"

// What the engine tells the front end that owns it; every call arrives on the main thread.
class InstallerDelegate {
 public:
  virtual ~InstallerDelegate() = default;

  // The update request, the configuration fetch or a download failed; |error| may be null.
  virtual void downloadDidFailWithError(foundation::ErrorRef error) = 0;
  // The downloads of the run have finished.
  virtual void downloadDidFinish() = 0;
  // Bytes of the current download held so far.
  virtual void downloadDidAdvanceWithCurrentSize(uint64_t size) = 0;
  // The update request is about to be posted.
  virtual void didInitDownload() = 0;
  // The update request has been built and is being posted.
  virtual void didStartDownloadURLFetch() = 0;
  // A download starts; |url| is the main package's download URL.
  virtual void downloadDidStartWithURL(const std::string& url) = 0;
  // A failed download resumes from |offset|.
  virtual void downloadDidResumeFrom(uint64_t offset) = 0;
  // A download was redirected to the absolute URL |url|.
  virtual void downloadWasRedirectedToURL(const std::string& url) = 0;
};

class InstallerCore : public PackageDownloaderDelegate,
                      public GeolocationDelegate,
                      public std::enable_shared_from_this<InstallerCore> {
 public:
  // The engine of one run, reporting to |delegate|; reads the tracking data, starts nothing.
  static std::shared_ptr<InstallerCore> initWithDelegate(std::weak_ptr<InstallerDelegate> delegate);

  InstallerCore(const InstallerCore&) = delete;
  InstallerCore& operator=(const InstallerCore&) = delete;
  ~InstallerCore() override;

  // The owner, while it is alive.
  std::shared_ptr<InstallerDelegate> delegate() const { return delegate_.lock(); }

  // The raw tracking-data text, read anew on every call: the switch "fake-installer-data" when
  // given (even empty), else the bundle's "netinstaller_blob" attribute as UTF-8; none without
  // an attribute or when it is not UTF-8.
  std::optional<std::string> trackingDataString() const;

  // Starts the pipeline with a new country lookup.
  void startDownload();
  // Starts the update request and download with a new downloader, replacing the old one.
  void startPackageDownload();

  // Queries and retry of the download; false, 0 and nothing while no downloader exists.
  bool isDownloaded() const;
  uint64_t packageSize() const;
  uint64_t downloadedSize() const;
  void retryDownload();

  // Opens the run's log file "kelvo_installer_<yyMMddHHmmss>.log" in the temporary-files root,
  // through its held descriptor (the working directory when there is none), replacing a file of
  // that name. A file that cannot be opened is not reported; a refused MAC_CHROMIUM_TMPDIR is,
  // in the file.
  static void initLogs();
  // Whether another instance of the installer runs: two or more running applications carry
  // the installer bundle's identifier.
  static bool networkInstallerAlreadyRunning();
  // The browser's bundle identifier ("KelvoBundleID" of the installer bundle), or none.
  static std::optional<std::string> kelvoBundleID();
  // The browser bundle's file name ("KelvoBundleName"), or none.
  static std::optional<std::string> kelvoBundleName();
  // The applications folder: every user's when |allUsers|, else the user's own; none when the
  // system names none.
  static std::optional<std::string> installPath(bool allUsers);
  // The update request's URL: the switch "update-server-address" unchanged when given, else
  // the update server's path for this build.
  static std::string kelvoUpdateURL();

  // PackageDownloaderDelegate:
  void didFailWithError(foundation::ErrorRef error) override;
  void didFinish() override;
  void didAdvanceWithCurrentSize(uint64_t size) override;
  void didInitDownload() override;
  void didStartDownloadURLFetchWithData(const base::DictValue& data) override;
  void didStartDownload() override;
  void didResumeDownloadWithOffset(uint64_t offset) override;
  void wasRedirectedToURL(const std::string& url) override;
  // The fixed extension, in a new list on every call.
  DownloadInfoList additionalDownloadComponents() override;

  // GeolocationDelegate: either outcome starts the package download.
  void didGeolocationFailWithError(foundation::ErrorRef error) override;
  void didGeolocationFinish() override;

  // The installation steps after the download (unpack and verify, copy, Dock, preferences,
  // launch) belong here too, declared below this line and defined in a file of their own.

  // ---- Installation steps (InstallerCoreSteps.cc) ----

  // Saves and unpacks the download, then verifies the browser bundle; its path, or none.
  std::optional<std::string> bundlePathOfDownloadedKelvo();
  // Saves the downloaded files into a new temporary directory (the old one is deleted first)
  // and unpacks the package there, beside them; the unpacked browser bundle's path, or none.
  std::optional<std::string> saveAndUnpackDownloadedKelvo();
  // Whether the bundle at |path| has the browser's identifier and, unless the check is skipped,
  // valid signatures on itself and its two helpers.
  static bool verifyKelvoBundleInPath(const std::string& path);
  // Whether an installer without a signature was given "--skip-signature-check".
  static bool shouldSkipSignatureCheck();
  // Copies the bundle at |path| into the applications folder of every user or of this user,
  // with administrator rights when |authorization| is given; the destination, or none.
  std::optional<std::string> copyKelvoWithBundlePathToApplicationsWithAuthorization(
      const std::string& path, bool allUsers, security::AuthorizationRef authorization);
  // The name under which |fileName| goes into |path|: the name itself when free or holding an
  // installation of |bundleId| from version 15 on, else "Name (n).ext" for the first free n.
  static std::string uniqueNameForFileInPathIfBundleIdIs(const std::string& fileName,
                                                         const std::string& path,
                                                         const std::string& bundleId);
  // Runs the copy tool from |source| to |destination|; true when it ended with status 0.
  bool performBundleCopyFromToWithInstallerDataForTestingWithAuthorization(
      const std::string& source, const std::string& destination,
      const std::optional<std::string>& testData, security::AuthorizationRef authorization);
  // Adds the application at |path| to the Dock; true when added or already there.
  static bool injectKelvoIntoDock(const std::string& path);
  // Writes the browser preference |key| as a boolean.
  void storeOptionValue(const std::string& key, bool value);
  // Writes "welcome-url" from the update reply, or removes it when the reply named none.
  void storeWelcomePageURL();
  // Writes "country" when the country lookup found one.
  void storeGeolocatedCountry();
  // Whether the browser is to be launched: "launchkelvo" absent or exactly "1".
  static bool shouldLaunchKelvo();
  // Launches the installed browser at |path| when it is to be launched; true when launched (or
  // not to be).
  bool tryLaunchKelvo(const std::string& path);
  // Quits running copies, pre-installs the extensions and starts the browser at |path|; true
  // when it still runs a second later, which also deletes the temporary directory.
  bool tryRunKelvo15(const std::string& path);
  // Runs |executable| once per downloaded extension to install it, waiting for each in turn.
  void preinstallExtension(const std::string& executable);
  // Shortens the wait for each extension run (tests).
  static void SetExtensionInstallTimeoutForTesting(base::TimeDelta timeout);

 private:
  explicit InstallerCore(std::weak_ptr<InstallerDelegate> delegate);

  // Declared in this order so that they are released in the reverse one: the tracking data,
  // the temporary directory, the lookup, the downloader.
  std::weak_ptr<InstallerDelegate> delegate_;
  std::shared_ptr<PackageDownloader> packageDownloader_;
  std::shared_ptr<Geolocation> geolocation_;
  // Made by the unpack step; deleting it deletes the unpacked package.
  std::unique_ptr<base::ScopedTempDir> tempDirectory_;
  std::shared_ptr<InstallerData> installerData_;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_INSTALLERCORE_H_
