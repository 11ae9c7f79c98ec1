// For this folder's tests: the fake vendor server behind the CONNECT proxy, with the process's
// proxy and trust settings pointed at them, so that the engine reaches it under the vendor's
// real host names. Also makes the build tree's installer bundle the main bundle. One rig at a
// time; the destructor puts the environment and the main bundle back.
#ifndef DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_
#define DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "platform/foundation/main_bundle.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/pki/test_pki.h"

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
