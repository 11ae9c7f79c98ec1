// For this folder's tests: the fake vendor server behind the CONNECT proxy, with the process's
// proxy and trust settings pointed at them, so that the engine reaches it under the vendor's
// real host names. Also makes the build tree's installer bundle the main bundle. One rig at a
// time; the destructor puts the environment and the main bundle back. Beside it, readers of the
// process's memory counters for tests that bound what a hostile reply may cost.
#ifndef DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_
#define DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "platform/foundation/main_bundle.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/pki/test_pki.h"

// Whether the peak resident size shows what the code under test holds. ASan's allocator keeps
// freed blocks in quarantine, so every short-lived buffer of the rig's server and proxy counts.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakResidentIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakResidentIsMeaningful = false;
#else
inline constexpr bool kPeakResidentIsMeaningful = true;
#endif
#else
inline constexpr bool kPeakResidentIsMeaningful = true;
#endif

// A field of /proc/self/status, in kB: the process's own memory counters ("VmHWM", "VmSize").
inline uint64_t ProcessStatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// Makes the process's peak resident size start again from what it holds now; returns that (kB).
inline uint64_t ResetPeakResidentKb() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return ProcessStatusKb("VmHWM");
}

// How far the peak resident size rose past |beforeKb| (kB); 0 where that shows nothing.
inline uint64_t PeakResidentGrowthKb(uint64_t beforeKb) {
  const uint64_t peak = ProcessStatusKb("VmHWM");
  return kPeakResidentIsMeaningful && peak > beforeKb ? peak - beforeKb : 0;
}

class InstallerTestRig {
 public:
  explicit InstallerTestRig(
      testing::FakeVendorServer::Options options = testing::FakeVendorServer::Options())
      : server_(options) {}
  InstallerTestRig(const InstallerTestRig&) = delete;
  InstallerTestRig& operator=(const InstallerTestRig&) = delete;
  ~InstallerTestRig() {
    unsetenv("https_proxy");
    if (proxy_) proxy_->Stop();
    server_.Stop();
    (void)foundation::SetMainBundlePathForTesting("");
  }

  // Starts the server and the proxy; call with ASSERT_NO_FATAL_FAILURE.
  void Start() {
    setenv("SSL_CERT_FILE", testing::TestPki::Get().root_pem().c_str(), 1);
    for (const char* name : {"HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "no_proxy",
                             "NO_PROXY"}) {
      unsetenv(name);
    }
    ASSERT_TRUE(server_.Start());
    proxy_ = std::make_unique<testing::ConnectProxy>(server_.https_port(), server_.http_port());
    ASSERT_TRUE(proxy_->Start());
    setenv("https_proxy", proxy_->Url().c_str(), 1);
    ASSERT_TRUE(foundation::SetMainBundlePathForTesting(KELVO_INSTALLER_BUNDLE_PATH));
  }

  testing::FakeVendorServer& server() { return server_; }
  testing::ConnectProxy& proxy() { return *proxy_; }

 private:
  testing::FakeVendorServer server_;
  std::unique_ptr<testing::ConnectProxy> proxy_;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_
