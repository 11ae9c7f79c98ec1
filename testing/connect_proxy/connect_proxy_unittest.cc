/*
 * Runs a FakeVendorServer with a ConnectProxy in front of it, fetches real vendor host names
 * through the proxy, and checks three things: what the client got, what the server recorded and
 * what the proxy recorded. The tests cover CONNECT tunnels, including binary bodies, cut and
 * ranged downloads, and refused ports. They also cover plain requests rewritten to origin form,
 * and Stop() ending a tunnel that is still open.
 */
#include "testing/connect_proxy/connect_proxy.h"

#include <gtest/gtest.h>

#include "build/build_settings.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/helpers/test_fetch.h"

namespace testing {
namespace {

class ConnectProxyTest : public Test {
 protected:
  // The server starts first, because the proxy is built with its ports.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    proxy_ = std::make_unique<ConnectProxy>(server_.https_port(), server_.http_port());
    ASSERT_TRUE(proxy_->Start());
    through_proxy_.proxy = proxy_->Url();
  }

  FakeVendorServer server_;
  std::unique_ptr<ConnectProxy> proxy_;
  FetchOptions through_proxy_;
};

TEST_F(ConnectProxyTest, TunnelsEveryVendorHostToTheHttpsSide) {
  server_.Route("GET", "/me/", FakeReply::Json(R"({"country":"DE"})"));
  server_.Route("POST", "/v1/binary", FakeReply{.status = 201});
  through_proxy_.verify_status = true;
  FetchResult config = Fetch(std::string("https://") + KELVO_CONFIG_HOST + "/me/", through_proxy_);
  ASSERT_EQ(config.code, CURLE_OK);
  EXPECT_EQ(config.body, R"({"country":"DE"})");
  FetchOptions post = through_proxy_;
  post.method = "POST";
  // The body holds NUL bytes, which shows the tunnel carries binary data unchanged.
  post.body = std::string("\0\0\x05\x6a", 4);
  FetchResult telemetry =
      Fetch(std::string("https://") + KELVO_TELEMETRY_HOST + "/v1/binary", post);
  EXPECT_EQ(telemetry.status, 201);

  EXPECT_EQ(proxy_->RequestedHosts(),
            (std::vector<std::string>{std::string(KELVO_CONFIG_HOST) + ":443",
                                      std::string(KELVO_TELEMETRY_HOST) + ":443"}));
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].scheme, "https");
  // TLS runs end to end through the tunnel, so the server sees the real host name the client asked
  // for.
  EXPECT_EQ(requests[0].Header("Host"), KELVO_CONFIG_HOST);
  EXPECT_EQ(requests[1].body, post.body);
}

TEST_F(ConnectProxyTest, TunnelCarriesARangedDownloadAndACut) {
  std::string body(300000, 'x');
  // The body repeats 251 values, so a body shifted by any offset that is not a multiple of 251 no
  // longer matches.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  FakeReply cut{.body = body};
  cut.cut_after = 100000;
  server_.Route("GET", "/pkg.tar.xz", cut);
  const std::string url = std::string("https://") + KELVO_UPDATE_HOST + "/pkg.tar.xz";
  FetchResult first = Fetch(url, through_proxy_);
  EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(first.body.size(), 100000u);
  FetchOptions resume = through_proxy_;
  // "250000-" asks for the last 50000 of the 300000 bytes; the server answers 206.
  resume.range = "250000-";
  FetchResult rest = Fetch(url, resume);
  EXPECT_EQ(rest.status, 206);
  // Compared with EXPECT_TRUE, so a mismatch does not print two 50000-byte strings.
  EXPECT_TRUE(rest.body == body.substr(250000));
}

TEST_F(ConnectProxyTest, ForwardsPlainRequestsToTheHttpSide) {
  server_.Route("GET", "/welcome", FakeReply{.body = "hello"});
  FetchResult result =
      Fetch(std::string("http://") + KELVO_WEB_HOST + "/welcome?lang=pl", through_proxy_);
  ASSERT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "hello");
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].scheme, "http");
  EXPECT_EQ(requests[0].path, "/welcome");
  EXPECT_EQ(requests[0].query, "lang=pl");
  // The proxy replaces the client's connection headers with "Connection: close" and drops
  // Proxy-Connection.
  EXPECT_EQ(requests[0].Header("Connection"), "close");
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Connection"));
  EXPECT_EQ(proxy_->RequestedHosts(),
            std::vector<std::string>{std::string(KELVO_WEB_HOST) + ":80"});
}

TEST_F(ConnectProxyTest, RefusesTunnelsToOtherPorts) {
  // Port 8443 is refused with 403, so nothing reaches the server, yet the target is still
  // recorded.
  FetchResult result = Fetch(std::string("https://") + KELVO_UPDATE_HOST + ":8443/", through_proxy_);
  EXPECT_NE(result.code, CURLE_OK);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(proxy_->RequestedHosts(),
            std::vector<std::string>{std::string(KELVO_UPDATE_HOST) + ":8443"});
}

TEST(ConnectProxyStopTest, StopClosesOpenTunnels) {
  FakeVendorServer server;
  ASSERT_TRUE(server.Start());
  FakeReply slow{.body = std::string(1000, 'a')};
  // The reply stops after 10 bytes for 60 seconds, so the tunnel stays open while Stop() runs.
  slow.stall_at = 10;
  slow.stall_for = base::Seconds(60);
  server.Route("GET", "/slow", slow);
  ConnectProxy proxy(server.https_port(), server.http_port());
  ASSERT_TRUE(proxy.Start());
  FetchOptions options;
  options.proxy = proxy.Url();
  FetchResult result;
  std::thread client([&] { result = Fetch(std::string("https://") + KELVO_UPDATE_HOST + "/slow", options); });
  while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  proxy.Stop();
  client.join();
  EXPECT_NE(result.code, CURLE_OK);
  server.Stop();
}

}  // namespace
}  // namespace testing
