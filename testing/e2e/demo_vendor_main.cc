// The vendor of the demo: builds a freshly signed browser package, trusts its signer in the
// given installer bundle, and serves every vendor endpoint through the CONNECT proxy until
// SIGINT or SIGTERM. Then it writes what the installer sent: the feedback report and the
// telemetry records (hex, for the independent decoder).
//   kelvo_demo_vendor --dir=DIR --installer-bundle=BUNDLE
// Prints "proxy=URL" and "ca_file=PATH" once serving; on the signal writes DIR/feedback.json and
// DIR/telemetry.json ({"records": [hex, ...]}).
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "build/build_settings.h"
#include "nlohmann/json.hpp"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/sha2.h"
#include "platform/foundation/bundle.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/e2e/vendor_routes.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/pki/test_pki.h"
#include "testing/signing/code_signer.h"

namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;

int Fail(const std::string& what) {
  std::fprintf(stderr, "kelvo_demo_vendor: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  (void)logging::InitLogging(logging::LoggingSettings());
  const base::CommandLine& commandLine = *base::CommandLine::ForCurrentProcess();
  const fs::path dir = commandLine.GetSwitchValueUTF8("dir");
  const fs::path installer = commandLine.GetSwitchValueUTF8("installer-bundle");
  if (dir.empty() || installer.empty()) {
    std::fprintf(stderr, "usage: kelvo_demo_vendor --dir=DIR --installer-bundle=BUNDLE\n");
    return 2;
  }

  // The signer of the package, and the installer's trust in it.
  std::unique_ptr<signing::TestPki> signers = signing::TestPki::Create();
  signing::LeafOptions leaf;
  leaf.organizational_unit = KELVO_TEAM_IDENTIFIER;
  const signing::Identity team = signers->IssueLeaf(leaf);
  if (!signers->WriteAnchors(installer / "Contents/Resources/code_signing_anchors.pem"))
    return Fail("cannot write the anchors into " + installer.string());

  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(installer);
  const foundation::PlistValue* browserID =
      bundle ? bundle->objectForInfoDictionaryKey("KelvoBundleID") : nullptr;
  if (!browserID || !browserID->GetIfString())
    return Fail("no KelvoBundleID in " + installer.string());
  std::string package;
  if (!e2e::BuildSignedPackage(dir / "build", *browserID->GetIfString(), team,
                               /*tampered=*/false, &package))
    return Fail("cannot build the signed package in " + dir.string());

  // Blocked before any thread starts, so only sigwait() below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  testing::FakeVendorServer server;
  e2e::RouteVendor(&server, package);
  if (!server.Start()) return Fail("cannot start the vendor server");
  testing::ConnectProxy proxy(server.https_port(), server.http_port());
  if (!proxy.Start()) return Fail("cannot start the proxy");

  std::printf("proxy=%s\nca_file=%s\n", proxy.Url().c_str(),
              testing::TestPki::Get().root_pem().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  proxy.Stop();
  server.Stop();

  std::string feedback;
  for (const RecordedRequest& request : server.RequestsTo(e2e::kFeedbackPath))
    feedback = request.body;
  nlohmann::json records = {{"records", nlohmann::json::array()}};
  for (const RecordedRequest& request : server.RequestsTo(e2e::kTelemetryPath))
    records["records"].push_back(base::HexEncodeLower(request.body));
  if (!base::WriteFile(dir / "feedback.json", feedback) ||
      !base::WriteFile(dir / "telemetry.json", records.dump())) {
    return Fail("cannot write what was received into " + dir.string());
  }
  return 0;
}
