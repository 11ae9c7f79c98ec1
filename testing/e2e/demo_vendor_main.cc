// The vendor of the demo: builds a freshly signed browser package, trusts its signer in the
// given installer bundle, and serves every vendor endpoint through the CONNECT proxy until
// SIGINT or SIGTERM. Then it writes what the installer sent: the feedback report and the
// telemetry records (hex, for the independent decoder).
//   kelvo_demo_vendor --dir=DIR --installer-bundle=BUNDLE [--tree=TREE]
// With --tree, the files under TREE are laid into the browser bundle's Contents before it is
// signed: the whole-run benchmark's package of realistic size. Prints "proxy=URL",
// "ca_file=PATH", "package_url=URL" and "package_bytes=N" once serving; on the signal writes
// DIR/feedback.json and DIR/telemetry.json ({"records": [hex, ...]}).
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
#include "platform/base/url.h"
#include "platform/foundation/bundle.h"
#include "testing/browser_fixture/browser_bundle.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/e2e/vendor_routes.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/package_builder/package_builder.h"
#include "testing/pki/test_pki.h"
#include "testing/signing/code_signer.h"

namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;

int Fail(const std::string& what) {
  std::fprintf(stderr, "kelvo_demo_vendor: %s\n", what.c_str());
  return 1;
}

// The signed browser bundle with the files of |tree| in its Contents, packed into |package|.
bool BuildTreePackage(const fs::path& dir, const fs::path& tree,
                      const std::string& bundleIdentifier, const signing::Identity& signer,
                      std::string* package) {
  fixtures::BrowserBundleOptions options;
  options.bundle_identifier = bundleIdentifier;
  options.identity = &signer;
  const fs::path bundle = dir / "Kelvo.app";
  std::error_code error;
  if (!base::CreateDirectories(dir) || !fixtures::CreateBrowserBundle(bundle, options))
    return false;
  fs::copy(tree, bundle / "Contents", fs::copy_options::recursive | fs::copy_options::copy_symlinks,
           error);
  return !error && signing::SignBundle(bundle, &signer) &&
         fixtures::BuildPackage(bundle, "Kelvo.app", dir / "kelvo.tar.xz") &&
         base::ReadFileToString(dir / "kelvo.tar.xz", package);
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
  const fs::path tree = commandLine.GetSwitchValueUTF8("tree");
  auto package = std::make_shared<std::string>();
  if (!(tree.empty() ? e2e::BuildSignedPackage(dir / "build", *browserID->GetIfString(), team,
                                               /*tampered=*/false, package.get())
                     : BuildTreePackage(dir / "build", tree, *browserID->GetIfString(), team,
                                        package.get())))
    return Fail("cannot build the signed package in " + dir.string());

  // Blocked before any thread starts, so only sigwait() below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  testing::FakeVendorServer server;
  e2e::RouteVendor(&server, *package);
  // Served from one buffer, so that a large package is not copied for every request.
  server.Route("GET", base::Url::Parse(e2e::PackageURL()).path(),
               testing::FakeReply{.shared_body = package});
  if (!server.Start()) return Fail("cannot start the vendor server");
  testing::ConnectProxy proxy(server.https_port(), server.http_port());
  if (!proxy.Start()) return Fail("cannot start the proxy");

  std::printf("proxy=%s\nca_file=%s\npackage_url=%s\npackage_bytes=%zu\n", proxy.Url().c_str(),
              testing::TestPki::Get().root_pem().c_str(), e2e::PackageURL().c_str(),
              package->size());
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
