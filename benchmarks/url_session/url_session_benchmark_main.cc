// Downloads one 200 MB body over HTTPS on loopback from the fake vendor server (served from one
// shared buffer, so that the server is not the limit), through a URL session whose delegate
// receives the bytes on a main loop (as the package downloader does) and counts them, as
// /dev/null would, and with the curl program writing to /dev/null, in paired rounds whose order
// alternates; prints the throughput of each and last their ratio.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/command_line.h"
#include "platform/base/crypto_library.h"
#include "platform/base/main_loop.h"
#include "platform/foundation/net/url_session.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/pki/test_pki.h"

namespace {

constexpr size_t kBodyBytes = 200u << 20;
constexpr int kRounds = 5;

class Collector : public foundation::URLSessionDelegate {
 public:
  void didReceiveData(foundation::URLSession*, foundation::URLSessionTask*,
                      const std::string& data) override {
    received_ += data.size();
  }
  void didCompleteWithError(foundation::URLSession*, foundation::URLSessionTask*,
                            foundation::ErrorRef error) override {
    failed_ = error != nullptr;
    done_ = true;
  }
  bool done_ = false;
  bool failed_ = false;
  size_t received_ = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double SessionSeconds(base::MainLoop& loop, const std::string& url) {
  auto collector = std::make_shared<Collector>();
  auto session = foundation::URLSession::sessionWithConfiguration(
      foundation::URLSessionConfiguration::defaultSessionConfiguration(), collector,
      loop.task_runner());
  auto start = std::chrono::steady_clock::now();
  session->dataTaskWithRequest(foundation::URLRequest(base::Url::Parse(url)))->resume();
  while (!collector->done_) loop.RunOnePass();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (collector->failed_ || collector->received_ != kBodyBytes) {
    fprintf(stderr, "session download failed\n");
    exit(1);
  }
  return seconds;
}

double CurlSeconds(const std::string& url) {
  std::string command = "curl -s -o /dev/null --cacert '" +
                        testing::TestPki::Get().root_pem().string() + "' '" + url + "'";
  auto start = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "curl failed\n");
    exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  base::InitCryptoLibraryWithoutExitCleanUp();
  if (!base::CommandLine::Init(argc, argv)) return 1;
  setenv("SSL_CERT_FILE", testing::TestPki::Get().root_pem().c_str(), 1);
  testing::FakeVendorServer server;
  if (!server.Start()) return 1;
  server.Route("GET", "/package",
               testing::FakeReply{.shared_body =
                                      std::make_shared<const std::string>(kBodyBytes, 'k')});
  std::string url = server.HttpsUrl("/package");

  base::MainLoop loop;
  std::vector<double> session_times, curl_times;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      session_times.push_back(SessionSeconds(loop, url));
      curl_times.push_back(CurlSeconds(url));
    } else {
      curl_times.push_back(CurlSeconds(url));
      session_times.push_back(SessionSeconds(loop, url));
    }
  }
  double mb = static_cast<double>(kBodyBytes) / (1 << 20);
  double session_rate = mb / Median(session_times);
  double curl_rate = mb / Median(curl_times);
  printf("200 MB over HTTPS on loopback, median of %d paired rounds\n", kRounds);
  printf("  URL session : %8.1f MB/s\n", session_rate);
  printf("  curl -o /dev/null: %8.1f MB/s\n", curl_rate);
  printf("  ratio       : %8.2f\n", session_rate / curl_rate);
  return 0;
}
