// The standalone fake vendor: serves the routes of a directory's vendor.json over HTTPS and
// HTTP, with a fresh test PKI in <dir>/pki and, with --proxy-port, the CONNECT proxy in front,
// until SIGINT or SIGTERM. Prints "name=value" lines (ports, proxy URL, CA file) for scripts.
//   fake_vendor_server --dir=DIR [--https-port=N] [--http-port=N] [--proxy-port=N]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/fake_vendor_server/vendor_script.h"
#include "testing/pki/test_pki.h"

namespace {

// The switch's port, 0 when absent; false for anything but a number in 0..65535.
bool PortSwitch(const base::CommandLine& command_line, const char* name, int* port) {
  *port = 0;
  if (!command_line.HasSwitch(name)) return true;
  const std::string value = command_line.GetSwitchValueASCII(name);
  if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *port = std::atoi(value.c_str());
  return *port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  (void)logging::InitLogging(logging::LoggingSettings());
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const std::string dir = command_line.GetSwitchValueASCII("dir");
  int https_port = 0;
  int http_port = 0;
  int proxy_port = 0;
  if (dir.empty() || !PortSwitch(command_line, "https-port", &https_port) ||
      !PortSwitch(command_line, "http-port", &http_port) ||
      !PortSwitch(command_line, "proxy-port", &proxy_port)) {
    std::fprintf(stderr,
                 "usage: fake_vendor_server --dir=DIR [--https-port=N] [--http-port=N] "
                 "[--proxy-port=N]\n");
    return 2;
  }

  // The certificates' responder URL needs a known port, so it is the HTTP side's when given.
  std::unique_ptr<testing::TestPki> pki =
      testing::TestPki::Create(std::filesystem::path(dir) / "pki", http_port);
  if (!pki) return 1;
  testing::FakeVendorServer server({.https_port = https_port,
                                    .http_port = http_port,
                                    .ocsp_responder = http_port != 0,
                                    .pki = pki.get()});
  std::string error;
  if (!testing::LoadVendorScript(dir, &server, &error)) {
    std::fprintf(stderr, "fake_vendor_server: %s\n", error.c_str());
    return 1;
  }
  // Blocked before any thread starts, so only sigwait() below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (!server.Start()) return 1;
  testing::ConnectProxy proxy(server.https_port(), server.http_port());
  if (command_line.HasSwitch("proxy-port") && !proxy.Start(proxy_port)) return 1;

  std::printf("https_port=%d\nhttp_port=%d\nca_file=%s\n", server.https_port(),
              server.http_port(), pki->root_pem().c_str());
  if (command_line.HasSwitch("proxy-port")) std::printf("proxy=%s\n", proxy.Url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  proxy.Stop();
  server.Stop();
  return 0;
}
