// The fixtures of the end-to-end tests. VendorRunTest: a throw-away sandbox and the fake vendor
// server behind the CONNECT proxy, which every run of the real installer reaches by the vendor's
// host names. GraphicalRunTest adds a private X server on which the installer's window shows;
// its tests are skipped when no private display can be had.
#ifndef TESTING_E2E_VENDOR_RUN_TEST_H_
#define TESTING_E2E_VENDOR_RUN_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/base/process.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/e2e/gui_session.h"
#include "testing/e2e/installer_sandbox.h"
#include "testing/e2e/vendor_routes.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"

namespace e2e {

class VendorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Create());
    ASSERT_TRUE(server_.Start());
    proxy_ = std::make_unique<testing::ConnectProxy>(server_.https_port(), server_.http_port());
    ASSERT_TRUE(proxy_->Start());
    sandbox_.UseProxy(proxy_->Url());
  }

  void TearDown() override {
    if (proxy_) proxy_->Stop();
    server_.Stop();
  }

  // The one feedback report the server received.
  nlohmann::json Report() {
    std::vector<testing::RecordedRequest> posted = server_.RequestsTo(kFeedbackPath);
    EXPECT_EQ(posted.size(), 1u);
    if (posted.empty()) return nlohmann::json();
    return nlohmann::json::parse(posted[0].body, nullptr, false);
  }

  InstallerSandbox sandbox_;
  testing::FakeVendorServer server_;
  std::unique_ptr<testing::ConnectProxy> proxy_;
};

class GraphicalRunTest : public VendorRunTest {
 protected:
  // A guard against a hang in each wait for the installer.
  static constexpr base::TimeDelta kStepLimit = base::Seconds(60);

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VendorRunTest::SetUp());
    session_ = std::make_unique<GuiSession>(&sandbox_);
    if (!session_->Start()) GTEST_SKIP() << session_->error();
  }

  void TearDown() override {
    session_.reset();
    VendorRunTest::TearDown();
  }

  std::unique_ptr<GuiSession> session_;
  base::Process installer_;
  std::optional<x11::WindowId> window_;
};

}  // namespace e2e

#endif  // TESTING_E2E_VENDOR_RUN_TEST_H_
