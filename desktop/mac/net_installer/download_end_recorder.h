// For tests and benchmarks that drive the installation steps: an owner of an InstallerCore that
// only notes how the downloads ended, so that a caller can pump the main loop until they did.
#ifndef DESKTOP_MAC_NET_INSTALLER_DOWNLOAD_END_RECORDER_H_
#define DESKTOP_MAC_NET_INSTALLER_DOWNLOAD_END_RECORDER_H_

#include <cstdint>
#include <string>

#include "desktop/mac/net_installer/InstallerCore.h"

class DownloadEndRecorder : public InstallerDelegate {
 public:
  void downloadDidFailWithError(foundation::ErrorRef) override { failed = ended = true; }
  void downloadDidFinish() override { ended = true; }
  void downloadDidAdvanceWithCurrentSize(uint64_t) override {}
  void didInitDownload() override {}
  void didStartDownloadURLFetch() override {}
  void downloadDidStartWithURL(const std::string&) override {}
  void downloadDidResumeFrom(uint64_t) override {}
  void downloadWasRedirectedToURL(const std::string&) override {}

  // The downloads finished or failed.
  bool ended = false;
  // They failed.
  bool failed = false;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_DOWNLOAD_END_RECORDER_H_
