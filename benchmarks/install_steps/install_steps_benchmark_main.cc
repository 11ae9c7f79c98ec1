// The whole engine run, from the update request to the launched browser, for a package of about
// 300 MB of files, side by side with a script that does the same work with the tools a user
// would reach for: curl (through the same proxy, under the same host name), sha256sum, tar -xJf
// and cp -a. Both serve from one fake vendor server on loopback; each side runs three rounds
// into fresh folders and the medians are printed with their ratio.
//   install_steps_benchmark [--files=N] [--file-mb=M]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build/build_settings.h"
#include "desktop/mac/net_installer/InstallerCore.h"
#include "desktop/mac/net_installer/download_end_recorder.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/json_writer.h"
#include "platform/base/launchd.h"
#include "platform/base/logging.h"
#include "platform/base/main_loop.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/running_application.h"
#include "platform/foundation/search_paths.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "testing/browser_fixture/browser_bundle.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"
#include "testing/package_builder/package_builder.h"
#include "testing/pki/test_pki.h"
#include "testing/signing/code_signer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 3;
// The fake vendor server answers POSTs at this path with the JSON reply that main builds around
// the package.
constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
// The same path serves the package bytes, appears in the reply's installer URL, and is fetched by
// the script's curl, so both sides download identical bytes.
constexpr char kPackagePath[] = "/pkg/kelvo.tar.xz";
// Routed to a small fixed body in main, so a GET on this path is answered rather than refused.
constexpr char kFixedExtensionPath[] =
    "/extensions/download/0a1b2c3d4e5f60718293a4b5c6d7e8f901234567/";
// This identifier is both the fixture browser's bundle identifier and the key StopBrowsers uses to
// find launched copies.
constexpr char kBrowserId[] = "com.kelvo.zq.bench";

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's vector in its order; with an even
// count it returns the upper of the two middle values.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Kills every running app with the benchmark's bundle identifier, so a browser launched by one
// engine run does not keep running through the script's timing or the next round.
void StopBrowsers() {
  for (const foundation::RunningApplication& app :
       foundation::RunningApplication::runningApplicationsWithBundleIdentifier(kBrowserId)) {
    kill(app.processIdentifier(), SIGKILL);
  }
}

// Always returns false; main writes `return Fail(...), 1`, where the comma operator makes the exit
// code 1 after the message is printed.
bool Fail(const char* what) {
  fprintf(stderr, "benchmark set-up failed: %s\n", what);
  return false;
}

// The installer bundle: the browser's keys, the copy tool and the anchors it checks with as root.
bool MakeInstallerBundle(const fs::path& bundle, const signing::TestPki& pki) {
  foundation::PlistDictionary info;
  info["CFBundleIdentifier"] = foundation::PlistValue("com.kelvo.zq.installer");
  info["KelvoBundleID"] = foundation::PlistValue(kBrowserId);
  info["KelvoBundleName"] = foundation::PlistValue("Kelvo.app");
  // The error_code overload of copy_file reports failure by returning false instead of throwing,
  // which keeps the && chain below working.
  std::error_code error;
  return base::CreateDirectories(bundle / "Contents/MacOS") &&
         base::CreateDirectories(bundle / "Contents/Resources") &&
         foundation::WriteBinaryPropertyListFile(foundation::PlistValue(info),
                                                 (bundle / "Contents/Info.plist")) &&
         fs::copy_file(PACKAGE_COPY_PATH, bundle / "Contents/MacOS/package_copy", error) &&
         pki.WriteAnchors(bundle / "Contents/Resources" / security::kCodeSigningAnchorsResource) &&
         foundation::SetMainBundlePathForTesting(bundle.string());
}

// One engine run into |home|/Applications; its seconds, or a negative number on failure.
double RunEngine(base::MainLoop& loop) {
  // The clock starts before the core exists, so the update request, download, copy, Dock, stored
  // options and launch all count toward the result.
  const auto start = std::chrono::steady_clock::now();
  auto owner = std::make_shared<DownloadEndRecorder>();
  std::shared_ptr<InstallerCore> core = InstallerCore::initWithDelegate(owner);
  core->startDownload();
  // Passes run until the recorder reports the end, or until a pass reports something other than
  // kRan, so the loop cannot spin once no work is left.
  while (!owner->ended && loop.RunOnePass() == base::MainLoop::PassResult::kRan) {
  }
  if (owner->failed) return -1;
  std::optional<std::string> app = core->bundlePathOfDownloadedKelvo();
  if (!app) return -1;
  std::optional<std::string> installed =
      core->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, false, nullptr);
  if (!installed || !InstallerCore::injectKelvoIntoDock(*installed)) return -1;
  // The option values, welcome page and country are stored here as an installation stores them, so
  // their cost falls inside the timed span.
  core->storeOptionValue("enable_stats", true);
  core->storeOptionValue("import_browser_data", true);
  core->storeOptionValue("make-default-browser", false);
  core->storeWelcomePageURL();
  core->storeGeolocatedCountry();
  if (!core->tryLaunchKelvo(*installed)) return -1;
  return SecondsSince(start);
}

// The same work by hand; its seconds, or a negative number on failure.
double RunScript(const fs::path& work, const std::string& proxy, const std::string& dest) {
  // Paths and URLs arrive as $1..$5 rather than being pasted into the script text, and set -e
  // stops at the first failing step, turning any failure into a nonzero exit.
  const std::string script =
      "set -e\n"
      "cd \"$1\"\n"
      "curl -sS --fail -x \"$2\" --cacert \"$3\" -o package.tar.xz \"$4\"\n"
      "sha256sum package.tar.xz > /dev/null\n"
      "mkdir unpacked\n"
      "tar -xJf package.tar.xz -C unpacked\n"
      "cp -a unpacked/Kelvo.app \"$5\"\n";
  const auto start = std::chrono::steady_clock::now();
  // The "script" argument becomes $0 for sh -c, which puts the work folder in $1.
  base::Process process = base::Process::Launch(
      {"/bin/sh", "-c", script, "script", work.string(), proxy,
       testing::TestPki::Get().root_pem().string(),
       std::string("https://") + KELVO_UPDATE_HOST + kPackagePath, dest},
      base::LaunchOptions());
  int exit_code = -1;
  // An invalid process, a failed wait and a nonzero exit all collapse into -1.
  if (!process.IsValid() || !process.WaitForExit(&exit_code) || exit_code != 0) return -1;
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // With the defaults, 300 files of 1 MB make about 300 MB of files in the browser bundle.
  const size_t files = command_line->HasSwitch("files")
                           ? std::stoul(command_line->GetSwitchValueASCII("files"))
                           : 300;
  const size_t file_mb = command_line->HasSwitch("file-mb")
                             ? std::stoul(command_line->GetSwitchValueASCII("file-mb"))
                             : 1;

  base::ScopedTempDir root;
  if (!root.CreateUniqueTempDir()) return Fail("temporary directory"), 1;
  // The engine's lines go to a file of the run, as an installation's do.
  (void)logging::InitLogging(
      logging::LoggingSettings{.log_file = (root.GetPath() / "engine.log").string()});
  const fs::path home = root.GetPath() / "home";
  const fs::path tmp = root.GetPath() / "tmp";
  if (!base::CreateDirectories(home / "Applications") || !base::CreateDirectories(tmp))
    return Fail("folders"), 1;
  // HOME is redirected into the temporary root, so the engine installs into home/Applications,
  // which each round wipes and recreates.
  setenv("HOME", home.c_str(), 1);
  setenv("MAC_CHROMIUM_TMPDIR", tmp.c_str(), 1);
  setenv("KELVO_FAKE_BROWSER_EXTENSIONS", root.GetPath().c_str(), 1);
  foundation::SetLocalApplicationsDirectoryForTesting((root.GetPath() / "Applications").string());
  // For as long as no_dock lives, every job lookup answers pid -1.
  base::ScopedJobLookupForTesting no_dock([](const std::string&) { return pid_t{-1}; });

  std::unique_ptr<signing::TestPki> pki = signing::TestPki::Create();
  signing::LeafOptions leaf;
  leaf.organizational_unit = KELVO_TEAM_IDENTIFIER;
  // The leaf carries the team identifier as its organizational unit and signs the fixture browser
  // through options.identity.
  signing::Identity identity = pki->IssueLeaf(leaf);
  const fs::path anchors = root.GetPath() / "anchors.pem";
  if (!pki->WriteAnchors(anchors)) return Fail("anchors"), 1;
  // The anchor override holds until main returns, covering every round.
  security::ScopedCodeSigningAnchorsForTesting use_anchors(anchors);
  if (!MakeInstallerBundle(root.GetPath() / "Kelvo Installer.app", *pki))
    return Fail("installer bundle"), 1;

  fprintf(stderr, "making a package of %zu files of %zu MB...\n", files, file_mb);
  fixtures::BrowserBundleOptions options;
  options.bundle_identifier = kBrowserId;
  options.identity = &identity;
  options.filler_files = files;
  // Shifting by 20 converts megabytes to bytes: 1 becomes 1048576.
  options.filler_file_bytes = file_mb << 20;
  const fs::path source = root.GetPath() / "source" / "Kelvo.app";
  const fs::path archive = root.GetPath() / "package.tar.xz";
  std::string package;
  if (!base::CreateDirectories(source.parent_path()) ||
      !fixtures::CreateBrowserBundle(source, options) ||
      !fixtures::BuildPackage(source, "Kelvo.app", archive, 0) ||
      !base::ReadFileToString(archive, &package)) {
    return Fail("package"), 1;
  }

  testing::FakeVendorServer server;
  if (!server.Start()) return Fail("vendor server"), 1;
  testing::ConnectProxy proxy(server.https_port(), server.http_port());
  if (!proxy.Start()) return Fail("proxy"), 1;
  // The engine reaches the server through the proxy named in https_proxy and trusts the test root
  // via SSL_CERT_FILE; the script gets both as explicit curl arguments instead.
  setenv("https_proxy", proxy.Url().c_str(), 1);
  setenv("SSL_CERT_FILE", testing::TestPki::Get().root_pem().c_str(), 1);
  base::DictValue reply;
  reply.Set("installer", std::string("https://") + KELVO_UPDATE_HOST + kPackagePath);
  reply.Set("installer_filename", "kelvo.tar.xz");
  // The checksum and size come from the same string the server sends, so a completed download
  // always matches them.
  reply.Set("installer_checksum", Sha256HexString(package));
  reply.Set("installer_size", static_cast<int>(package.size()));
  reply.Set("url_welcome", std::string("https://") + KELVO_WEB_HOST + "/welcome");
  std::string json;
  if (!base::JSONWriter::Write(base::Value(std::move(reply)), &json)) return Fail("reply"), 1;
  server.Route("GET", "/me/", testing::FakeReply::Json(R"({"country":"pl"})"));
  server.Route("POST", kUpdatePath, testing::FakeReply::Json(json));
  server.Route("GET", "/v0/config", testing::FakeReply::Json("[]"));
  server.Route("GET", kPackagePath, testing::FakeReply{.body = package});
  server.Route("GET", kFixedExtensionPath, testing::FakeReply{.body = "extension"});

  base::MainLoop loop;
  std::vector<double> engine, script;
  for (int round = 0; round < kRounds; ++round) {
    StopBrowsers();
    // Deleting home and recreating Applications gives each engine run an empty destination.
    if (!base::DeletePathRecursively(home) || !base::CreateDirectories(home / "Applications"))
      return Fail("reset"), 1;
    const double seconds = RunEngine(loop);
    if (seconds < 0) return Fail("engine run"), 1;
    engine.push_back(seconds);
    StopBrowsers();

    // The same folder is reused in every round but wiped first; otherwise the script's `mkdir
    // unpacked` would fail under set -e from the second round on.
    const fs::path work = root.GetPath() / "script";
    if (!base::DeletePathRecursively(work) || !base::CreateDirectories(work))
      return Fail("script folder"), 1;
    const double by_hand = RunScript(work, proxy.Url(), (work / "Kelvo.app").string());
    if (by_hand < 0) return Fail("script run"), 1;
    script.push_back(by_hand);
    fprintf(stderr, "round %d: engine %.2f s, script %.2f s\n", round + 1, seconds, by_hand);
  }
  // The size is the compressed archive's: for example, 314572800 bytes / 1048576 prints 300.0 MB.
  printf("package: %.1f MB compressed, %zu MB of files\n", package.size() / 1048576.0,
         files * file_mb);
  printf("engine (update request to launched browser): median %.2f s\n", Median(engine));
  printf("curl + sha256sum + tar -xJf + cp -a:         median %.2f s\n", Median(script));
  // A ratio of the two medians, not a median of per-round ratios: medians of 12.0 s and 10.0 s
  // print 1.20.
  printf("ratio engine / script: %.2f\n", Median(engine) / Median(script));
  // The browser from the last round is killed before the proxy and server are stopped.
  StopBrowsers();
  proxy.Stop();
  server.Stop();
  return 0;
}
