// The front end of the silent command-line installation, and the class-level helpers of the
// program entry: the choice of the silent mode, the help and version output and the rule by
// which the "[0|1]" switches are read.
//
// One SilentInstaller drives one run: it owns the run's engine and statistics collector, retries
// failed requests and downloads on a fixed policy with 5-second timers on the current task
// runner, and once the package is downloaded carries out the whole installation tail in one
// pass (unpack and verify, copy without administrator rights, Dock, preferences, launch, final
// statistics). It shows nothing and asks nothing. The collector holds it strongly as its
// delegate, so it lets the collector go as soon as the run is finished. Main thread only.
#ifndef DESKTOP_MAC_NET_INSTALLER_SILENTINSTALLER_H_
#define DESKTOP_MAC_NET_INSTALLER_SILENTINSTALLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/net_installer/InstallerCore.h"
#include "desktop/mac/net_installer/StatsCollector.h"
#include "platform/foundation/error.h"

class SilentInstaller : public InstallerDelegate,
                        public StatsCollectorDelegate,
                        public std::enable_shared_from_this<SilentInstaller> {
 public:
  // The front end of the run: its engine, then its collector, then the silent switches, which
  // it logs. Starts nothing.
  static std::shared_ptr<SilentInstaller> init();

  SilentInstaller(const SilentInstaller&) = delete;
  SilentInstaller& operator=(const SilentInstaller&) = delete;
  ~SilentInstaller() override;

  // Whether the switch "silent" is given; writes the start-up lines of the log first.
  static bool shouldRunInSilentMode();
  // Prints the version line, and with "help" the switch table, to standard output. True when
  // it printed anything and the process is to end.
  static bool showHelpIfNecessary();
  // |defaultValue| when the switch |name| is absent; else whether its raw value is exactly "1".
  static bool switchNamedWithDefaultValue(const char* name, bool defaultValue);

  // Records the chosen options and starts the engine's pipeline.
  void start();
  // The run is over: its statistics were sent, or could not be.
  bool finished() const { return finished_; }
  // The installation succeeded, the launch step included.
  bool success() const { return success_; }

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
  bool useCurrentQueue() override;
  std::optional<std::string> trackingDataString() override;
  bool isSilent() override;
  void didFinish() override;

 private:
  SilentInstaller();

  // The steps after the download; true when every one of them, the launch included, succeeded.
  bool installDownloadedKelvo();
  // Records the outcome and sends the statistics; the run ends when they have gone.
  void endRun();
  // The run is over; breaks the collector's hold on this object.
  void markFinished();

  std::shared_ptr<InstallerCore> installer_;
  std::shared_ptr<StatsCollector> stats_;
  bool downloading_ = false;
  bool finished_ = false;
  bool success_ = false;
  uint64_t numberOfRetries_ = 0;
  uint64_t sizeThreshold_ = 0;
  bool allUsers_ = true;
  bool addToDock_ = true;
  bool enableStats_ = true;
  bool importBrowserData_ = true;
  bool setDefaultBrowser_ = true;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_SILENTINSTALLER_H_
