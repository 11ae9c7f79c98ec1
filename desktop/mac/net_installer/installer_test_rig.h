// For this folder's tests: the fake vendor server behind the CONNECT proxy, with the process's
// proxy and trust settings pointed at them, so that the engine reaches it under the vendor's
// real host names. Also makes a view of the build tree's installer bundle, with an identifier
// of this process's own, the main bundle. One rig at a time; the destructor puts the
// environment and the main bundle back. The process's memory counters come with it, for tests
// that bound what a hostile reply may cost.
#ifndef DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_
#define DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/property_list.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/helpers/peak_resident.h"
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
    ASSERT_NO_FATAL_FAILURE(MakeBundleView());
    ASSERT_TRUE(foundation::SetMainBundlePathForTesting(bundle_.string()));
  }

  // The main bundle of the rig's tests.
  const std::filesystem::path& bundle() const { return bundle_; }

  testing::FakeVendorServer& server() { return server_; }
  testing::ConnectProxy& proxy() { return *proxy_; }

 private:
  // "Kelvo Installer.app" with the build tree's resources and the information property list
  // under an identifier of this process's own, its executables links to the build tree's.
  // Test programs run in parallel, and the copy tools that one of them starts from the build
  // tree would otherwise count as a second installer for the graphical and silent runs of the
  // others: a program started through a link runs from the link's target, inside the build
  // tree's bundle, so only programs started from a copy of this view's could count here.
  void MakeBundleView() {
    namespace fs = std::filesystem;
    static std::atomic<int> views{0};
    ASSERT_TRUE(bundleDir_.CreateUniqueTempDir("installer_rig"));
    bundle_ = bundleDir_.GetPath() / "Kelvo Installer.app";
    const fs::path built = fs::path(KELVO_INSTALLER_BUNDLE_PATH) / "Contents";
    const fs::path contents = bundle_ / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::copy(built / "Resources", contents / "Resources", fs::copy_options::recursive);
    for (const fs::directory_entry& program : fs::directory_iterator(built / "MacOS"))
      fs::create_symlink(program.path(), contents / "MacOS" / program.path().filename());
    std::optional<foundation::PlistValue> info =
        foundation::ReadPropertyListFile((built / "Info.plist").string());
    ASSERT_TRUE(info && info->GetIfDictionary());
    foundation::PlistDictionary dictionary = *info->GetIfDictionary();
    auto identifier = dictionary.find("CFBundleIdentifier");
    ASSERT_TRUE(identifier != dictionary.end() && identifier->second.GetIfString());
    identifier->second = foundation::PlistValue(*identifier->second.GetIfString() + ".rig" +
                                                std::to_string(getpid()) + "n" +
                                                std::to_string(++views));
    ASSERT_TRUE(foundation::WriteBinaryPropertyListFile(
        foundation::PlistValue(std::move(dictionary)), (contents / "Info.plist").string()));
  }

  testing::FakeVendorServer server_;
  std::unique_ptr<testing::ConnectProxy> proxy_;
  base::ScopedTempDir bundleDir_;
  std::filesystem::path bundle_;
};

#endif  // DESKTOP_MAC_NET_INSTALLER_INSTALLER_TEST_RIG_H_
