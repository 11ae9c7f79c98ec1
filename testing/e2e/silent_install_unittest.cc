// The built installer's silent run, end to end: the real binary in a throw-away home, with the
// vendor's real host names sent through the CONNECT proxy to the fake vendor server, which
// serves a freshly built signed package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build/build_settings.h"
#include "desktop/common/avro_stats/test_support.h"
#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"
#include "nlohmann/json.hpp"
#include "platform/base/base64.h"
#include "platform/base/file_util.h"
#include "platform/base/sha2.h"
#include "platform/foundation/property_list.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "testing/browser_fixture/browser_bundle.h"
#include "testing/connect_proxy/connect_proxy.h"
#include "testing/e2e/installer_sandbox.h"
#include "testing/e2e/vendor_run_test.h"
#include "testing/e2e/vendor_routes.h"
#include "testing/fake_vendor_server/fake_vendor_server.h"

namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;

constexpr char kTrackingJson[] =
    R"({"edition":"std","utm":{"campaign":"e2e","medium":"test","source":"sandbox"}})";
constexpr base::TimeDelta kRunLimit = base::Seconds(120);

// How a row of the table spoils the run.
enum class Fault { kNone, kCopyToolFails, kTamperedPackage, kDockUnreadable, kSwappedBeforeCopy };

class SilentInstallTest : public e2e::VendorRunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VendorRunTest::SetUp());
    // The tracking data travels in the installer bundle's extended attribute.
    const std::string blob =
        base::Base64Encode(base::HexEncodeLower(base::SHA256HashString(kTrackingJson)) + ":" +
                           kTrackingJson);
    ASSERT_EQ(setxattr(sandbox_.installerBundle().c_str(), "user.netinstaller_blob", blob.data(),
                       blob.size(), 0),
              0);
  }

  // Builds the signed browser package (spoilt as |fault| says) and scripts every vendor route.
  void ScriptVendor(Fault fault) {
    std::string package;
    ASSERT_TRUE(e2e::BuildSignedPackage(sandbox_.root() / "package", sandbox_.browserBundleID(),
                                        sandbox_.teamIdentity(),
                                        fault == Fault::kTamperedPackage, &package));
    if (fault == Fault::kCopyToolFails) {
      const fs::path tool = sandbox_.installerBundle() / "Contents/MacOS/package_copy";
      ASSERT_TRUE(base::WriteFile(tool, "#!/bin/sh\nexit 3\n"));
      fs::permissions(tool, fs::perms::owner_all);
    }
    if (fault == Fault::kSwappedBeforeCopy) {
      // After the installer's own check, just before the real tool copies it, the unpacked
      // browser's executable is replaced.
      const fs::path tool = sandbox_.installerBundle() / "Contents/MacOS/package_copy";
      fs::rename(tool, tool.string() + ".real");
      ASSERT_TRUE(base::WriteFile(tool, R"(#!/bin/sh
printf '#!/bin/sh\necho swapped\n' > "$1/Contents/MacOS/Kelvo"
exec "$0.real" "$@"
)"));
      fs::permissions(tool, fs::perms::owner_all);
    }
    if (fault == Fault::kDockUnreadable) {
      ASSERT_TRUE(base::CreateDirectories(sandbox_.home() / "Library/Preferences"));
      ASSERT_TRUE(base::WriteFile(sandbox_.home() / "Library/Preferences/com.apple.dock.plist",
                                  "not a property list"));
    }
    e2e::RouteVendor(&server_, package);
  }

  e2e::RunResult RunInstaller(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--silent", "--allusers=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return sandbox_.Run(args, kRunLimit);
  }

  fs::path installedBundle() const { return sandbox_.userApplications() / "Kelvo.app"; }
};

bool BoolPreference(const foundation::PlistDictionary& preferences, const char* key) {
  const foundation::PlistValue* value = foundation::FindPlistKey(preferences, key);
  return value && value->GetIfBoolean() && *value->GetIfBoolean();
}

std::string TextPreference(const foundation::PlistDictionary& preferences, const char* key) {
  const foundation::PlistValue* value = foundation::FindPlistKey(preferences, key);
  return value && value->GetIfString() ? *value->GetIfString() : std::string("(none)");
}

TEST_F(SilentInstallTest, InstallsDocksConfiguresAndLaunchesTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(Fault::kNone));
  e2e::RunResult run = RunInstaller({});
  const std::string log = sandbox_.ReadLog();
  ASSERT_TRUE(run.exited) << log;
  EXPECT_EQ(run.exit_code, 0) << log << run.err;

  // The browser is in the user's applications folder, its signatures intact.
  {
    security::ScopedCodeSigningAnchorsForTesting anchors(
        sandbox_.installerBundle() / "Contents/Resources/code_signing_anchors.pem");
    EXPECT_TRUE(codesignature_checker::IsSignatureValid(
        installedBundle().string(), codesignature_checker::kVendorRequirement));
  }
  EXPECT_EQ(sandbox_.DockTiles(), std::vector<std::string>{installedBundle().string()});
  std::optional<foundation::PlistDictionary> preferences = sandbox_.BrowserPreferences();
  ASSERT_TRUE(preferences);
  EXPECT_TRUE(BoolPreference(*preferences, "enable_stats"));
  EXPECT_TRUE(BoolPreference(*preferences, "import_browser_data"));
  EXPECT_TRUE(BoolPreference(*preferences, "make-default-browser"));
  EXPECT_EQ(TextPreference(*preferences, "welcome-url"), e2e::WelcomeURL());
  EXPECT_EQ(TextPreference(*preferences, "country"), e2e::kCountry);

  // One extension run per downloaded extension, in download order, then the launch.
  const std::string executable = (installedBundle() / "Contents/MacOS/Kelvo").string();
  std::vector<std::string> runs = sandbox_.BrowserRuns();
  ASSERT_EQ(runs.size(), 3u) << log;
  for (size_t i = 0; i < 2; ++i) {
    const std::string prefix = executable + "\t--install-extension=";
    EXPECT_EQ(runs[i].rfind(prefix, 0), 0u) << runs[i];
    EXPECT_EQ(fs::path(runs[i].substr(prefix.size())).filename(),
              i == 0 ? e2e::kFixedExtension : e2e::kConfigExtension);
  }
  EXPECT_EQ(runs[2], executable);
  std::string installed;
  ASSERT_TRUE(base::ReadFileToString(sandbox_.installedExtensions() / e2e::kConfigExtension, &installed));
  EXPECT_EQ(installed, e2e::kConfigExtensionBytes);
  EXPECT_EQ(sandbox_.RunningInSandbox(sandbox_.browserBundleID()).size(), 1u);

  nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 1) << report.dump(1);
  EXPECT_EQ(report["installation_mode"], "current_user");
  EXPECT_EQ(report["make_default"], 1);
  EXPECT_EQ(report["payload_type"], "tracking_data");
  EXPECT_EQ(report["download_url"], e2e::PackageURL());
  EXPECT_EQ(report["ui"]["page_sequence"], nlohmann::json::array());

  std::vector<std::string> bodies;
  for (const RecordedRequest& request : server_.RequestsTo(e2e::kTelemetryPath))
    bodies.push_back(request.body);
  std::vector<nlohmann::json> records;
  ASSERT_TRUE(avro_stats_test::DecodeWithPeer(bodies, &records));
  std::vector<std::string> events;
  for (const nlohmann::json& record : records)
    events.push_back(record["datum"]["installer_event"]["event_type"].get<std::string>());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "controller_launched");
  EXPECT_EQ(events.back(), "controller_quitting");

  // The unpacked package went with the launch; only the log file is left.
  EXPECT_EQ(sandbox_.TemporaryLeftovers(), std::vector<std::string>{});
  // Every vendor host was reached through the proxy under its real name.
  for (const std::string& host : proxy_->RequestedHosts())
    EXPECT_NE(host.find("." KELVO_VENDOR_DOMAIN ":"), std::string::npos) << host;
}

// The options switched off on the command line are stored off, and the report says the browser
// was not made the default.
TEST_F(SilentInstallTest, SwitchedOffOptionsAreStoredOff) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(Fault::kNone));
  e2e::RunResult run =
      RunInstaller({"--setdefaultbrowser=0", "--import-browser-data=0", "--launchkelvo=0"});
  const std::string log = sandbox_.ReadLog();
  ASSERT_TRUE(run.exited) << log;
  EXPECT_EQ(run.exit_code, 0) << log << run.err;
  std::optional<foundation::PlistDictionary> preferences = sandbox_.BrowserPreferences();
  ASSERT_TRUE(preferences);
  const std::pair<const char*, bool> options[] = {
      {"enable_stats", true}, {"import_browser_data", false}, {"make-default-browser", false}};
  for (const auto& [key, on] : options) {
    const foundation::PlistValue* value = foundation::FindPlistKey(*preferences, key);
    ASSERT_TRUE(value && value->GetIfBoolean()) << key;
    EXPECT_EQ(*value->GetIfBoolean(), on) << key;
  }
  nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], 1) << report.dump(1);
  EXPECT_EQ(report["make_default"], 0);
  EXPECT_EQ(report["installation_mode"], "current_user");
}

// Deployment tools run the silent installer as root. The copy tool is then the installer's plain
// child: it copies as the installer would, so a development build's skipped check holds, and it
// leaves the installer's standard output to the installer.
TEST_F(SilentInstallTest, RootRunOfAnUnsignedBuildWithTheSkipSwitchInstalls) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(Fault::kTamperedPackage));
  e2e::RunResult run = RunInstaller({"--skip-signature-check", "--launchkelvo=0"});
  const std::string log = sandbox_.ReadLog();
  ASSERT_TRUE(run.exited) << log;
  EXPECT_EQ(run.exit_code, 0) << log << run.err;
  EXPECT_NE(log.find("Signature check skipped"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(installedBundle() / "Contents/Resources/added.txt"));
  // A silent installation writes nothing of its own to standard output.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(sandbox_.TemporaryLeftovers(), std::vector<std::string>{});
}

// The attack on the copy of a root run: the unpacked browser's executable is replaced after the
// installer's own signature check. The copy checks what it writes and refuses it: nothing is
// installed and the report says the copy failed. Only a run of an unsigned build given
// "--skip-signature-check" has its copy skip the check too.
class RootCopyCheckTest : public SilentInstallTest, public testing::WithParamInterface<bool> {};

TEST_P(RootCopyCheckTest, CopyRefusesAFileSwappedAfterTheCheckUnlessChecksAreSkipped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const bool skip = GetParam();
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(Fault::kSwappedBeforeCopy));
  std::vector<std::string> switches = {"--launchkelvo=0"};
  if (skip) switches.push_back("--skip-signature-check");
  e2e::RunResult run = RunInstaller(switches);
  const std::string log = sandbox_.ReadLog();
  ASSERT_TRUE(run.exited) << log;
  EXPECT_EQ(run.exit_code, skip ? 0 : 1) << log << run.err;
  EXPECT_EQ(fs::exists(installedBundle()), skip) << log;
  nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], skip ? 1 : 0) << report.dump(1);
  if (!skip) {
    EXPECT_EQ(report["failure_reason"], "Copying package failed") << report.dump(1);
    EXPECT_NE(run.err.find("Signature check of the copy failed: "), std::string::npos) << run.err;
  }
  EXPECT_EQ(sandbox_.TemporaryLeftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Skip, RootCopyCheckTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ChecksSkipped" : "ChecksOn");
                         });

// The store-distribution switch with no installed browser: the progress window is shown where
// there is a display (offscreen here) and skipped with a warning where there is none; either
// way the silent installation completes as before.
class StoreDistributionSilentTest : public SilentInstallTest,
                                    public testing::WithParamInterface<bool> {};

TEST_P(StoreDistributionSilentTest, InstallsWithOrWithoutTheProgressWindow) {
  const bool display = GetParam();
  if (!display) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      sandbox_.AddEnvironment(std::string("--unset=") + name);
  }
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(Fault::kNone));
  e2e::RunResult run = RunInstaller({"--dks"});
  const std::string log = sandbox_.ReadLog();
  ASSERT_TRUE(run.exited) << log;
  EXPECT_EQ(run.exit_code, 0) << log << run.err;
  EXPECT_TRUE(fs::exists(installedBundle()));
  EXPECT_EQ(sandbox_.BrowserRuns().size(), 3u) << log;
  const size_t warning = log.find("the progress window is not shown");
  if (display) {
    EXPECT_EQ(warning, std::string::npos) << log;
  } else {
    ASSERT_NE(warning, std::string::npos) << log;
    EXPECT_NE(log.rfind(":WARNING:", warning), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Display, StoreDistributionSilentTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Offscreen" : "NoDisplay");
                         });

struct FailureCase {
  const char* name;
  Fault fault;
  std::vector<std::string> switches;
  int exitCode;
  bool installed;
  bool docked;
  bool launched;
  const char* failureReason;  // null: none in the report
};

// Test names show the row's name rather than its bytes.
void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

class SilentInstallOutcomeTest : public SilentInstallTest,
                                 public testing::WithParamInterface<FailureCase> {};

TEST_P(SilentInstallOutcomeTest, EndsAsTheTableSays) {
  const FailureCase& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(row.fault));
  e2e::RunResult run = RunInstaller(row.switches);
  const std::string log = sandbox_.ReadLog();
  ASSERT_TRUE(run.exited) << log;
  EXPECT_EQ(run.exit_code, row.exitCode) << log;
  EXPECT_EQ(fs::exists(installedBundle()), row.installed);
  if (row.docked) {
    EXPECT_EQ(sandbox_.DockTiles(), std::vector<std::string>{installedBundle().string()});
  } else {
    EXPECT_EQ(sandbox_.DockTiles(), std::nullopt);
  }
  EXPECT_EQ(!sandbox_.BrowserRuns().empty(), row.launched);
  // Preferences are written only once the copy and the Dock step have succeeded.
  EXPECT_EQ(sandbox_.BrowserPreferences().has_value(), row.exitCode == 0);
  nlohmann::json report = Report();
  EXPECT_EQ(report["installation_success"], row.exitCode == 0 ? 1 : 0) << report.dump(1);
  if (row.failureReason) {
    EXPECT_EQ(report["failure_reason"], row.failureReason);
  } else {
    EXPECT_FALSE(report.contains("failure_reason")) << report.dump(1);
  }
  EXPECT_EQ(sandbox_.TemporaryLeftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SilentInstallOutcomeTest,
    testing::Values(
        FailureCase{"CopyToolExits3", Fault::kCopyToolFails, {}, 1, false, false, false,
                    "Copying package failed"},
        FailureCase{"TamperedPackage", Fault::kTamperedPackage, {}, 1, false, false, false,
                    "Unpacking downloaded package failed"},
        FailureCase{"DockPreferencesUnreadable", Fault::kDockUnreadable, {}, 1, true, false,
                    false, "Injecting into Dock failed"},
        FailureCase{"NoDock", Fault::kNone, {"--addtodock=0"}, 0, true, false, true, nullptr},
        FailureCase{"NoLaunch", Fault::kNone, {"--launchkelvo=0"}, 0, true, true, false,
                    nullptr}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
