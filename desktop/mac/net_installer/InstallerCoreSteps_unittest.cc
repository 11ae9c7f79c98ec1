// The installation steps of the engine, driven as a front end drives them: a signed browser
// package downloaded from the fake vendor server under the vendor's host names, unpacked,
// verified, copied by the real copy tool, docked, given its preferences and launched. Each test
// works in a sandbox: HOME (Dock, preferences, the user's applications folder), the local
// applications folder and the temporary-files root are temporary, and the browser carries an
// identifier of this test process, so that no run reaches the user's own or another test's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "authorization/authorization_util.h"
#include "build/build_settings.h"
#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"
#include "desktop/mac/net_installer/InstallerCore.h"
#include "desktop/mac/net_installer/download_end_recorder.h"
#include "desktop/mac/net_installer/installer_test_rig.h"
#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/json_writer.h"
#include "platform/base/launchd.h"
#include "platform/base/main_loop.h"
#include "platform/base/other_user_for_testing.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/hostile_property_lists_for_testing.h"
#include "platform/foundation/main_bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/running_application.h"
#include "platform/foundation/search_paths.h"
#include "platform/security/authorization/authorization.h"
#include "platform/security/codesign/code_resources.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "testing/browser_fixture/browser_bundle.h"
#include "testing/package_builder/package_builder.h"
#include "testing/signing/code_signer.h"

namespace {

namespace fs = std::filesystem;
using foundation::PlistDictionary;
using foundation::PlistValue;
using testing::FakeReply;

// ScriptVendor serves the JSON reply naming the package, its checksum and its size on this path,
// answering POST only.
constexpr char kUpdatePath[] = "/v6/netinstaller/zq/Stable/macos/x86_64";
// The reply points at this path under the update host, and the first test checks that the Host
// header of the first package request is the update host's fixed name.
constexpr char kPackagePath[] = "/pkg/kelvo.tar.xz";
// Served with kFixedExtensionBytes whether or not the config lists it; the first test expects the
// install run to name a file in the engine's temporary directory whose name is the last path
// segment plus ".crx".
constexpr char kFixedExtensionPath[] =
    "/extensions/download/0a1b2c3d4e5f60718293a4b5c6d7e8f901234567/";
constexpr char kFixedExtensionName[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567.crx";
// Reached only through the /v0/config reply, which gives it the filename "second.crx"; that is the
// name the install run and the fake browser's extension folder are checked for.
constexpr char kSecondExtensionPath[] = "/ext/second.crx";
// The two bodies differ, so a test can tell which download ended up under which name, or whether
// an archive entry overwrote one.
constexpr char kFixedExtensionBytes[] = "fixed extension bytes";
constexpr char kSecondExtensionBytes[] = "second extension bytes";
// KELVO_WEB_HOST is spliced in by string-literal concatenation; the same text is expected as
// "welcome-url" in the browser's preferences.
constexpr char kWelcomeURL[] = "https://" KELVO_WEB_HOST "/welcome";

// Sets environment variables and puts the old values back.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Restores in reverse order of saving, so a name set more than once ends at the value it had
  // before the first Set. Example: HOME saved as the user's value in SetUp and saved again as
  // sandbox-1 by a row's ResetSandbox; undoing the second entry and then the first leaves the
  // user's HOME.
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  // Each call appends a saved entry even for a name already saved, which the reverse walk in the
  // destructor relies on.
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  // An unset variable is saved as nullopt, so the destructor unsets it again instead of leaving it
  // set to an empty value.
  void Save(const std::string& name) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // Name and earlier value in the order of the calls; nullopt means the variable was absent.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An authority that grants every right and runs tools as |run| says.
class TestAuthority : public security::Authority {
 public:
  using Run = std::function<security::OSStatus(
      const std::string& tool, const std::vector<std::string>& arguments, FILE** output)>;
  // Installed only through ScopedAuthorityForTesting in the table test, which holds a raw pointer
  // to this object for the length of one row.
  explicit TestAuthority(Run run) : run_(std::move(run)) {}
  // Every rights request succeeds whatever items or flags are asked for, so a row reaches the tool
  // run; only run_ decides the outcome.
  security::OSStatus CopyRights(const std::vector<security::AuthorizationItem>&,
                                const std::vector<security::AuthorizationItem>&,
                                security::AuthorizationFlags) override {
    return security::errAuthorizationSuccess;
  }
  security::OSStatus ExecuteWithPrivileges(const std::string& tool,
                                           const std::vector<std::string>& arguments,
                                           FILE** output) override {
    // The tool path and arguments the engine passes go to run_ unchanged, and so does the status
    // run_ returns.
    return run_(tool, arguments, output);
  }

 private:
  Run run_;
};

// Splits on '\n' with getline: "a\nb\n" gives {"a", "b"} with no empty last element, and empty
// text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The message of the first log line holding |text|, from |text| on; empty when none does.
std::string LogLineFrom(const std::string& log, const std::string& text) {
  // Only the first matching line counts. Example: with the line "[x:INFO:y.cc:9] Verified:
  // /t/Kelvo.app" and the text "Verified: ", the result is "Verified: /t/Kelvo.app", without the
  // logging prefix.
  for (const std::string& line : Lines(log)) {
    size_t at = line.find(text);
    if (at != std::string::npos) return line.substr(at);
  }
  return std::string();
}

// Every file, directory and link below |root| with its contents, for before/after comparisons.
std::map<std::string, std::string> TreeState(const fs::path& root) {
  // Keys are paths relative to |root|. Directories get a trailing "/" so that an empty directory
  // and an empty file of the same name differ. Modes and owners are not recorded.
  std::map<std::string, std::string> state;
  std::error_code error;
  // A missing root sets |error| in the constructor and the loop never runs, so the result is
  // empty. RootRunWritesNothingThroughLinksInAnotherUsersHome relies on an empty map for an
  // untouched folder.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().lexically_relative(root).string();
    // Tested before is_directory, which follows links; a link to a folder is recorded by its
    // target text and not walked, because the iterator does not follow directory links by default.
    if (it->is_symlink()) {
      state[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      state[name + "/"] = "";
    } else {
      std::string contents;
      // An unreadable file fails the calling test and is recorded with whatever contents were
      // read.
      EXPECT_TRUE(base::ReadFileToString(it->path(), &contents)) << name;
      state[name] = contents;
    }
  }
  return state;
}

// Whether any text inside |value| contains |needle|.
bool PlistMentions(const PlistValue& value, const std::string& needle) {
  // Substring match, so a Dock entry whose text embeds the bundle path, for example inside a file
  // URL, counts. Dictionary keys are not searched, only values.
  if (const std::string* text = value.GetIfString()) return text->find(needle) != std::string::npos;
  if (const foundation::PlistArray* array = value.GetIfArray()) {
    for (const PlistValue& item : *array)
      if (PlistMentions(item, needle)) return true;
  }
  if (const PlistDictionary* dict = value.GetIfDictionary()) {
    for (const auto& [key, item] : *dict)
      if (PlistMentions(item, needle)) return true;
  }
  return false;
}

// Public, so that the rows of a table can reach the sandbox.
class InstallStepsTest : public testing::Test {
 public:
  // One test PKI and one leaf identity are shared by every test of the suite. The leaf's
  // organizational unit is KELVO_TEAM_IDENTIFIER, and bundles signed with it are expected to pass
  // the vendor requirement in the first test.
  static void SetUpTestSuite() {
    // release() hands ownership to the static pointer, which TearDownTestSuite deletes.
    pki_ = signing::TestPki::Create().release();
    signing::LeafOptions options;
    options.organizational_unit = KELVO_TEAM_IDENTIFIER;
    identity_ = new signing::Identity(pki_->IssueLeaf(options));
  }
  static void TearDownTestSuite() {
    delete identity_;
    delete pki_;
  }

  // Every sandbox path hangs off the unique temporary root, so it is made first. The anchors of
  // the test PKI are installed for the whole test before the rig starts. ResetSandbox comes last
  // because MakeInstallerBundle needs pki_ and browser_id_.
  void SetUp() override {
    ASSERT_TRUE(root_.CreateUniqueTempDir());
    home_ = root_.GetPath() / "home";
    local_ = root_.GetPath() / "Applications";
    tmp_ = root_.GetPath() / "tmp";
    record_ = root_.GetPath() / "browser-record";
    installed_extensions_ = root_.GetPath() / "installed-extensions";
    const fs::path anchors = root_.GetPath() / "anchors.pem";
    ASSERT_TRUE(pki_->WriteAnchors(anchors));
    // Held for the whole test so that signature checks trust the test PKI's anchors.
    anchors_ = std::make_unique<security::ScopedCodeSigningAnchorsForTesting>(anchors);
    ASSERT_NO_FATAL_FAILURE(rig_.Start());
    ASSERT_NO_FATAL_FAILURE(ResetSandbox());
  }

  // Browsers are killed before the engine goes, and the process-wide overrides (local applications
  // folder, main bundle, command line, extension timeout) go back to their defaults so that the
  // next test starts clean.
  void TearDown() override {
    StopBrowsers();
    core_.reset();
    foundation::SetLocalApplicationsDirectoryForTesting("");
    (void)foundation::SetMainBundlePathForTesting("");
    base::CommandLine::ResetForTesting({"installer"});
    InstallerCore::SetExtensionInstallTimeoutForTesting(base::Seconds(60));
  }

  // The browsers and extension runs of this test.
  void StopBrowsers() {
    // Matches the identifier carrying this process's pid, so only this run's browsers and
    // extension runs are killed. SIGKILL is sent without waiting for the exit.
    for (const foundation::RunningApplication& app :
         foundation::RunningApplication::runningApplicationsWithBundleIdentifier(browser_id_)) {
      kill(app.processIdentifier(), SIGKILL);
    }
  }

  // Empty user folders, temporary root and records, the installer bundle with the real copy
  // tool, no switches: the state before a run.
  void ResetSandbox() {
    // The engine is dropped before the folders are deleted; as
    // NewUnpackReplacesTheOldTemporaryDirectory shows, dropping it removes its temporary
    // directory, which must still be there at that point.
    StopBrowsers();
    core_.reset();
    // |record_| is a file and is not made again: RecordedRuns reads a missing record as "nothing
    // was run".
    for (const fs::path& dir : {home_, local_, tmp_, installed_extensions_, record_})
      ASSERT_TRUE(base::DeletePathRecursively(dir));
    // ~/Applications must exist because the copy without privileges installs there.
    for (const fs::path& dir : {home_ / "Applications", local_, tmp_, installed_extensions_})
      ASSERT_TRUE(base::CreateDirectories(dir));
    // HOME moves the Dock plist, the preferences and the user's applications folder into the
    // sandbox.
    environment_.Set("HOME", home_.string());
    // The engine's temporary directories are made under this root, which EngineTempDirs lists.
    environment_.Set("MAC_CHROMIUM_TMPDIR", tmp_.string());
    // The root is held by descriptor; the folder just made anew at the same path is another.
    base::ResetTempRootForTesting();
    // The fake browser writes one line per run to the record file, as "executable\targuments", and
    // copies the extensions it installs into the second folder; the tests read both.
    environment_.Set("KELVO_FAKE_BROWSER_RECORD", record_.string());
    environment_.Set("KELVO_FAKE_BROWSER_EXTENSIONS", installed_extensions_.string());
    // Hang and exit switches set by an earlier row or test must not reach the next run.
    environment_.Unset("KELVO_FAKE_BROWSER_HANG_ON");
    environment_.Unset("KELVO_FAKE_BROWSER_EXIT_AFTER_MS");
    // The privileged copy's destination becomes |local_| instead of the real /Applications.
    foundation::SetLocalApplicationsDirectoryForTesting(local_.string());
    base::CommandLine::ResetForTesting({"installer"});
    InstallerCore::SetExtensionInstallTimeoutForTesting(base::Seconds(60));
    // Rebuilt each time, which also drops a signature a table row added to the installer bundle.
    ASSERT_NO_FATAL_FAILURE(MakeInstallerBundle(fs::path(PACKAGE_COPY_PATH)));
  }

  // The installer bundle of the run: the browser's identity keys, the copy tool |tool| and the
  // anchors the tool checks with when it runs as root.
  void MakeInstallerBundle(const fs::path& tool) {
    // Deleted first so that a bundle left by UseScriptTool or a signed one from a row leaves
    // nothing behind.
    installer_ = root_.GetPath() / "Kelvo Installer.app";
    ASSERT_TRUE(base::DeletePathRecursively(installer_));
    ASSERT_TRUE(base::CreateDirectories(installer_ / "Contents/MacOS"));
    ASSERT_TRUE(base::CreateDirectories(installer_ / "Contents/Resources"));
    PlistDictionary info;
    info["CFBundleIdentifier"] = PlistValue("com.kelvo.zq.installer");
    info["CFBundleExecutable"] = PlistValue("installer");
    // The engine compares the downloaded bundle's identifier with this value; a mismatch fails
    // verification with "Downloaded bundle ID does not match".
    info["KelvoBundleID"] = PlistValue(browser_id_);
    info["KelvoBundleName"] = PlistValue("Kelvo.app");
    ASSERT_TRUE(foundation::WriteBinaryPropertyListFile(PlistValue(info),
                                                        (installer_ / "Contents/Info.plist")));
    // A stub executable; the bundle needs one at CFBundleExecutable, but it is never run here.
    ASSERT_TRUE(base::WriteFile(installer_ / "Contents/MacOS/installer", "#!/bin/sh\n"));
    std::error_code error;
    // overwrite_existing lets a script replace the real tool. The chmod that follows makes the
    // copy executable whatever mode the source had, since UseScriptTool's script is written as a
    // plain file.
    fs::copy_file(tool, installer_ / "Contents/MacOS/package_copy",
                  fs::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(0, chmod((installer_ / "Contents/MacOS/package_copy").c_str(), 0755));
    ASSERT_TRUE(pki_->WriteAnchors(installer_ / "Contents/Resources" /
                                   security::kCodeSigningAnchorsResource));
    // The engine reads this bundle's Info.plist and tools as its own.
    ASSERT_TRUE(foundation::SetMainBundlePathForTesting(installer_.string()));
  }

  // A copy tool that is a shell script of |body|.
  void UseScriptTool(const std::string& body) {
    // The same script path is overwritten on each call, and the installer bundle is rebuilt around
    // it.
    const fs::path script = root_.GetPath() / "tool.sh";
    ASSERT_TRUE(base::WriteFile(script, "#!/bin/sh\n" + body + "\n"));
    ASSERT_NO_FATAL_FAILURE(MakeInstallerBundle(script));
  }

  // An authority that runs tools directly, as the platform does for a process that is root.
  void UseDirectAuthority() {
    // Stored only; the table loop puts it in place after Download and removes it after the row.
    // The tool gets its path as argv[0] followed by the engine's arguments.
    authority_ = std::make_unique<TestAuthority>(
        [](const std::string& tool, const std::vector<std::string>& arguments, FILE** output) {
          std::vector<std::string> argv = {tool};
          argv.insert(argv.end(), arguments.begin(), arguments.end());
          return security::LaunchWithOutputPipe(argv, false, output);
        });
  }

  fixtures::BrowserBundleOptions SignedBrowser() const {
    // The identifier matches the installer's KelvoBundleID, and the bundle is signed with the
    // suite's leaf.
    fixtures::BrowserBundleOptions options;
    options.bundle_identifier = browser_id_;
    options.identity = identity_;
    return options;
  }

  // The package bytes of a browser made with |options| under |top_name|; |change| may alter
  // the bundle after it was signed.
  std::string MakePackage(const fixtures::BrowserBundleOptions& options,
                          const std::string& top_name = "Kelvo.app",
                          const std::function<void(const fs::path&)>& change = nullptr) {
    // The bundle is always built at the same |source_| path, so TreeState(source_) describes the
    // most recent package. |change| runs after signing, so any file it writes or removes breaks
    // the signature unless it signs again. Failures are only EXPECTed because the function returns
    // bytes; they may be empty then.
    source_ = root_.GetPath() / "source" / "Kelvo.app";
    EXPECT_TRUE(base::DeletePathRecursively(source_.parent_path()));
    EXPECT_TRUE(base::CreateDirectories(source_.parent_path()));
    EXPECT_TRUE(fixtures::CreateBrowserBundle(source_, options));
    if (change) change(source_);
    const fs::path archive = root_.GetPath() / "package.tar.xz";
    // |top_name| renames the top entry of the archive, so a package can hold a correct bundle
    // under the wrong name.
    EXPECT_TRUE(fixtures::BuildPackage(source_, top_name, archive, 1));
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(archive, &bytes));
    return bytes;
  }

  // Scripts every vendor endpoint of one run serving |package|.
  void ScriptVendor(const std::string& package, bool with_welcome = true,
                    const std::string& country = R"({"country":"pl"})") {
    // The country is returned lower case, as in "pl", and is expected back as "PL" in the
    // preferences.
    rig_.server().Route("GET", "/me/", FakeReply::Json(country));
    base::DictValue reply;
    reply.Set("installer", std::string("https://") + KELVO_UPDATE_HOST + kPackagePath);
    reply.Set("installer_filename", "kelvo.tar.xz");
    // Checksum and size are computed from the exact bytes served at kPackagePath, so the
    // download's own checks pass for any package given, even a non-archive.
    reply.Set("installer_checksum", Sha256HexString(package));
    reply.Set("installer_size", static_cast<int>(package.size()));
    // Without url_welcome the download ends failed, as PreferencesWithoutWelcomeUrlOrCountry
    // shows.
    if (with_welcome) reply.Set("url_welcome", kWelcomeURL);
    std::string json;
    ASSERT_TRUE(base::JSONWriter::Write(base::Value(std::move(reply)), &json));
    rig_.server().Route("POST", kUpdatePath, FakeReply::Json(json));
    // The config lists only the second extension, with its full URL under the add-ons host and its
    // filename.
    rig_.server().Route(
        "GET", "/v0/config",
        FakeReply::Json(std::string(R"([{"type":"extension","url":"https://)") + KELVO_ADDONS_HOST +
                        kSecondExtensionPath + R"(","filename":"second.crx"}])"));
    rig_.server().Route("GET", kPackagePath, FakeReply{.body = package});
    rig_.server().Route("GET", kFixedExtensionPath, FakeReply{.body = kFixedExtensionBytes});
    rig_.server().Route("GET", kSecondExtensionPath, FakeReply{.body = kSecondExtensionBytes});
  }

  // Runs a new engine until its downloads finished (or, unless |must_finish|, failed).
  void Download(bool must_finish = true) {
    // A new recorder and engine on each call; the previous engine is dropped, together with its
    // temporary directory.
    owner_ = std::make_shared<DownloadEndRecorder>();
    core_ = InstallerCore::initWithDelegate(owner_);
    core_->startDownload();
    // Runs main-loop passes until the download ends or a pass does no work; a stalled download
    // leaves the loop with |ended| false and fails the assertion below instead of spinning.
    while (!owner_->ended && loop_.RunOnePass() == base::MainLoop::PassResult::kRan) {
    }
    ASSERT_TRUE(owner_->ended);
    // With |must_finish| false an ended but failed download is accepted.
    ASSERT_TRUE(!must_finish || !owner_->failed);
  }

  void SetArguments(std::vector<std::string> arguments) {
    // The program name is prepended: {"--launchkelvo=0"} becomes {"installer", "--launchkelvo=0"}.
    arguments.insert(arguments.begin(), "installer");
    base::CommandLine::ResetForTesting(arguments);
  }

  // What the user's Dock, preferences and applications folders hold.
  std::map<std::string, std::string> UserState() {
    std::map<std::string, std::string> state;
    // The prefixes keep the two roots apart, so ~/Applications/Kelvo.app and
    // /Applications/Kelvo.app are different keys. The temporary root is left out, so unpacking
    // never counts as touching the user's folders.
    for (const auto& [name, contents] : TreeState(home_)) state["~/" + name] = contents;
    for (const auto& [name, contents] : TreeState(local_))
      state["/Applications/" + name] = contents;
    return state;
  }

  // The temporary directories of the engine still in the temporary-files root.
  std::vector<std::string> EngineTempDirs() {
    std::vector<std::string> names;
    std::error_code error;
    // Only the top level of the temporary root is listed; a missing root gives an error and an
    // empty list.
    for (const auto& entry : fs::directory_iterator(tmp_, error)) {
      const std::string name = entry.path().filename().string();
      // rfind at position 0 is a prefix test, so only directories named from "Kelvo.scoped_dir."
      // count.
      if (name.rfind("Kelvo.scoped_dir.", 0) == 0) names.push_back(name);
    }
    return names;
  }

  std::vector<std::string> RecordedRuns() {
    std::string text;
    // No record file means no browser run at all.
    if (!base::ReadFileToString(record_, &text)) return {};
    return Lines(text);
  }

  static signing::TestPki* pki_;
  static signing::Identity* identity_;

  // Example: pid 4321 gives "com.kelvo.zq.e2e4321", which names the preferences file and the
  // running applications this test may kill.
  const std::string browser_id_ = "com.kelvo.zq.e2e" + std::to_string(getpid());
  base::MainLoop loop_;
  base::ScopedTempDir root_;
  fs::path home_, local_, tmp_, record_, installed_extensions_, installer_, source_;
  ScopedEnvironment environment_;
  std::unique_ptr<security::ScopedCodeSigningAnchorsForTesting> anchors_;
  // There is no Dock to restart here.
  base::ScopedJobLookupForTesting no_dock_{[](const std::string&) { return pid_t{-1}; }};
  // Started in SetUp; ScriptVendor routes its fake vendor server.
  InstallerTestRig rig_;
  std::shared_ptr<DownloadEndRecorder> owner_;
  std::shared_ptr<InstallerCore> core_;
  // The authority a row of a table puts in place.
  std::unique_ptr<TestAuthority> authority_;
};

// Both stay null until SetUpTestSuite, and no test body may run before it.
signing::TestPki* InstallStepsTest::pki_ = nullptr;
signing::Identity* InstallStepsTest::identity_ = nullptr;

TEST_F(InstallStepsTest, DownloadedPackageBecomesARunningDockedBrowser) {
  fixtures::BrowserBundleOptions options = SignedBrowser();
  // Builds the browser with the kFrameworks helper layout; every other test uses the options'
  // default.
  options.layout = fixtures::HelpersLayout::kFrameworks;
  const std::string package = MakePackage(options);
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(package));
  const fs::path partner = root_.GetPath() / "partner.json";
  ASSERT_TRUE(base::WriteFile(partner, R"({"partner":"acme"})"));
  // The empty value of --fake-installer-data is still expected to log "Using installer data for
  // testing: ".
  SetArguments({"--custom-partner-content-file=" + partner.string(), "--fake-installer-data="});
  ASSERT_NO_FATAL_FAILURE(Download());
  EXPECT_FALSE(rig_.server().RequestsTo(kPackagePath).empty());
  EXPECT_EQ("update.kelvo.test", rig_.server().RequestsTo(kPackagePath)[0].Header("Host"));

  // Capture starts after the download, so |log| holds only the steps from unpacking to launching.
  testing::internal::CaptureStderr();
  // This call is where the "Unpacked path: " and "Verified: " lines checked below come from.
  std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
  ASSERT_TRUE(app);
  // Exactly one temporary directory; the partner file is copied into it byte for byte.
  ASSERT_EQ(1u, EngineTempDirs().size());
  const fs::path temp_dir = tmp_ / EngineTempDirs()[0];
  std::string partner_saved;
  EXPECT_TRUE(base::ReadFileToString(temp_dir / "custom_partner_content.json", &partner_saved));
  EXPECT_EQ(R"({"partner":"acme"})", partner_saved);

  // The package is unpacked beside the downloads, and the copy takes the bundle from there.
  EXPECT_EQ((temp_dir / "Kelvo.app").string(), *app);
  // No privileges and no authorization: the copy goes to ~/Applications.
  std::optional<std::string> installed =
      core_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, false, nullptr);
  ASSERT_TRUE(installed);
  EXPECT_EQ((home_ / "Applications/Kelvo.app").string(), *installed);
  EXPECT_TRUE(InstallerCore::injectKelvoIntoDock(*installed));
  // Each stored option appears in the browser's preferences plist under the same key, checked
  // below.
  core_->storeOptionValue("enable_stats", true);
  core_->storeOptionValue("import_browser_data", false);
  core_->storeOptionValue("make-default-browser", true);
  core_->storeOptionValue("enable-crash-reporting", false);
  core_->storeWelcomePageURL();
  // The stored country is the "pl" of /me/ in upper case.
  core_->storeGeolocatedCountry();
  EXPECT_TRUE(core_->tryLaunchKelvo(*installed));
  const std::string log = testing::internal::GetCapturedStderr();

  // The installed bundle is the signed one, whole.
  EXPECT_EQ(TreeState(source_), TreeState(*installed));
  EXPECT_TRUE(codesignature_checker::IsSignatureValid(*installed,
                                                      codesignature_checker::kVendorRequirement));
  // Each of these prefixes must begin some log line; their remainders are not checked.
  for (const char* line : {"Verified: ", "Using installer data for testing: ",
                           "Kelvo will be run from: ", "Kelvo managed to run"}) {
    EXPECT_NE("", LogLineFrom(log, line)) << line << "\n" << log;
  }
  EXPECT_EQ("Using custom partner content file: " + partner.string(),
            LogLineFrom(log, "Using custom partner content file: "));
  EXPECT_EQ("Unpacked path: " + (temp_dir / "Kelvo.app").string(),
            LogLineFrom(log, "Unpacked path: "));
  EXPECT_EQ("source: " + (temp_dir / "Kelvo.app").string(), LogLineFrom(log, "source: "));

  // The Dock plist is read from the sandboxed HOME.
  std::optional<PlistValue> dock =
      foundation::ReadPropertyListFile((home_ / "Library/Preferences/com.apple.dock.plist"));
  ASSERT_TRUE(dock);
  EXPECT_TRUE(PlistMentions(*dock, *installed)) << "no tile for the installed browser";

  std::optional<PlistValue> prefs =
      foundation::ReadPropertyListFile((home_ / "Library/Preferences" / (browser_id_ + ".plist")));
  ASSERT_TRUE(prefs);
  PlistDictionary expected;
  expected["enable_stats"] = PlistValue(true);
  expected["import_browser_data"] = PlistValue(false);
  expected["make-default-browser"] = PlistValue(true);
  expected["enable-crash-reporting"] = PlistValue(false);
  expected["welcome-url"] = PlistValue(kWelcomeURL);
  expected["country"] = PlistValue("PL");
  // Compared whole, so no keys beyond these six may be written.
  EXPECT_EQ(PlistValue(expected), *prefs);

  // One install run per extension, each naming a file of the temporary directory, then the
  // launch without arguments.
  const std::string exe = *installed + "/Contents/MacOS/Kelvo";
  // Three runs: two extension installs and the launch. The installs are sorted because the two may
  // record in either order, while the launch must come last, with no arguments.
  std::vector<std::string> runs = RecordedRuns();
  ASSERT_EQ(3u, runs.size());
  std::vector<std::string> installs(runs.begin(), runs.begin() + 2);
  std::sort(installs.begin(), installs.end());
  EXPECT_EQ(exe + "\t--install-extension=" + (temp_dir / kFixedExtensionName).string(),
            installs[0]);
  EXPECT_EQ(exe + "\t--install-extension=" + (temp_dir / "second.crx").string(), installs[1]);
  EXPECT_EQ(exe, runs[2]);
  std::string bytes;
  EXPECT_TRUE(base::ReadFileToString(installed_extensions_ / kFixedExtensionName, &bytes));
  EXPECT_EQ(kFixedExtensionBytes, bytes);
  EXPECT_TRUE(base::ReadFileToString(installed_extensions_ / "second.crx", &bytes));
  EXPECT_EQ(kSecondExtensionBytes, bytes);

  // The single running browser runs from the installed path, not from the unpacked copy.
  std::vector<foundation::RunningApplication> running =
      foundation::RunningApplication::runningApplicationsWithBundleIdentifier(browser_id_);
  ASSERT_EQ(1u, running.size());
  EXPECT_EQ(*installed, running[0].bundlePath());
  // After a successful launch no temporary directory is left; the table test expects one after a
  // failed or skipped launch.
  EXPECT_EQ(std::vector<std::string>(), EngineTempDirs());
}

TEST_F(InstallStepsTest, PrivilegedCopyIntoTheLocalApplicationsFolder) {
  // The skip happens before any setup work of the body.
  if (geteuid() != 0) GTEST_SKIP() << "the copy tool names its process only when run as root";
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
  ASSERT_TRUE(app);
  security::AuthorizationRef authorization = RequestAdminAuthorization(std::nullopt);
  ASSERT_TRUE(authorization);
  // |true| with an authorization: the destination is the local applications folder, overridden to
  // |local_|.
  std::optional<std::string> installed =
      core_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, true, authorization);
  // Released right after the copy, before the result is checked, so a failed assertion does not
  // leak it.
  ReleaseAuthorization(authorization);
  ASSERT_TRUE(installed);
  EXPECT_EQ((local_ / "Kelvo.app").string(), *installed);
  EXPECT_EQ(TreeState(source_), TreeState(*installed));
}

// The attack on the copy as root: between the installer's check and the copy the user makes the
// unpacked browser set-id and its folders writable by anyone. The installed copy holds none of
// it, and the copy tool says what it left out.
TEST_F(InstallStepsTest, PrivilegedCopyCarriesNoUnsafeModeAddedAfterTheCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "the privileged copy runs as root only here";
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
  ASSERT_TRUE(app);
  const fs::path executable = fs::path(*app) / "Contents/MacOS/Kelvo";
  // 06755 adds set-user-ID and set-group-ID to the executable after the engine's check.
  ASSERT_EQ(0, chmod(executable.c_str(), 06755));
  // Makes Resources writable by anyone.
  ASSERT_EQ(0, chmod((fs::path(*app) / "Contents/Resources").c_str(), 0777));
  security::AuthorizationRef authorization = RequestAdminAuthorization(std::nullopt);
  ASSERT_TRUE(authorization);
  testing::internal::CaptureStderr();
  std::optional<std::string> installed =
      core_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, true, authorization);
  const std::string log = testing::internal::GetCapturedStderr();
  ReleaseAuthorization(authorization);
  ASSERT_TRUE(installed) << log;
  // "6000" is the set-id part of the mode that was dropped; the line must name the executable's
  // unpacked path.
  EXPECT_EQ("Mode bits not carried: 6000 of " + executable.string(),
            LogLineFrom(log, "Mode bits not carried: 6000")) << log;
  EXPECT_NE(std::string::npos, log.find(":WARNING:")) << log;
  // lstat so that links are judged on their own and not through their targets; links are skipped
  // because their mode bits carry no meaning here.
  for (const auto& entry : fs::recursive_directory_iterator(*installed)) {
    struct stat info;
    ASSERT_EQ(0, lstat(entry.path().c_str(), &info));
    if (!S_ISLNK(info.st_mode)) {
      EXPECT_EQ(0u, info.st_mode & security::kUnsafeModeBits) << entry.path();
    }
  }
  // TreeState ignores modes, so the dropped bits still leave an equal tree.
  EXPECT_EQ(TreeState(source_), TreeState(*installed));
}

// Each row stops at the step that fails (or, for the last rows, at the step it is about) and
// leaves the user's Dock, preferences and applications folders as they were.
TEST_F(InstallStepsTest, FailingStepsLogWhyAndLeaveTheUserAlone) {
  // Picks the engine call whose result the row checks; kCopyPrivileged differs from kCopy only in
  // passing an admin authorization.
  enum class Step { kUnpack, kVerify, kCopy, kCopyPrivileged, kLaunch };
  // |package| is built after ResetSandbox, so it signs for the current browser_id_. |arguments|
  // are set before Download. |prepare| runs after Download, so what it changes is seen only by the
  // step under test.
  struct Row {
    const char* name;
    std::function<std::string(InstallStepsTest&)> package;
    Step step;
    bool result;
    // The log text expected from its start to the end of its line; "*" at the end: a prefix.
    std::function<std::string(InstallStepsTest&)> log;
    std::function<void(InstallStepsTest&)> prepare = nullptr;
    std::vector<std::string> arguments = {};
  };
  // A signed browser under the expected name; rows using it fail only through their prepare or
  // arguments.
  const auto signed_package = [](InstallStepsTest& t) { return t.MakePackage(t.SignedBrowser()); };
  // The resource is written after signing, so the signature no longer covers the bundle.
  const auto tampered = [](InstallStepsTest& t) {
    return t.MakePackage(t.SignedBrowser(), "Kelvo.app", [](const fs::path& app) {
      ASSERT_TRUE(base::WriteFile(app / "Contents/Resources/product.txt", "Kelvo!\n"));
    });
  };
  // For rows whose expected log does not depend on the fixture.
  const auto text = [](std::string value) { return [value](InstallStepsTest&) { return value; }; };
  // Replaces Info.plist after signing with |bytes|, which come from the hostile property list
  // helpers.
  const auto with_info_plist = [](std::string bytes) {
    return [bytes](InstallStepsTest& t) {
      return t.MakePackage(t.SignedBrowser(), "Kelvo.app", [&bytes](const fs::path& app) {
        ASSERT_TRUE(base::WriteFile(app / "Contents/Info.plist", bytes));
      });
    };
  };
  // The three skip-switch rows differ as follows: a signed installer given the bare switch still
  // verifies and fails; a switch with a value verifies and fails; only an unsigned installer given
  // the bare switch skips the check, returns true and logs "Signature check skipped".
  const Row rows[] = {
      {"temporary directory not creatable", signed_package, Step::kUnpack, false,
       text("Creating temp dir failed"),
       [](InstallStepsTest& t) {
         // A root that is not there is refused for the private folder, which cannot be made
         // in a base that is a file either.
         ASSERT_TRUE(base::WriteFile(t.root_.GetPath() / "a-file", ""));
         // Both candidate temporary bases lie at or under a regular file, so the private temporary
         // directory can be made in neither.
         t.environment_.Set("MAC_CHROMIUM_TMPDIR", (t.root_.GetPath() / "a-file/tmp").string());
         t.environment_.Set("TMPDIR", (t.root_.GetPath() / "a-file").string());
       }},
      {"not an archive", [](InstallStepsTest&) { return std::string("no archive at all"); },
       Step::kUnpack, false, text("Unpacking failed")},
      {"bundle under another name",
       [](InstallStepsTest& t) { return t.MakePackage(t.SignedBrowser(), "Other.app"); },
       Step::kUnpack, false,
       [](InstallStepsTest& t) { return "Not a file package: " + t.tmp_.string() + "/*"; }},
      {"another bundle identifier",
       [](InstallStepsTest& t) {
         fixtures::BrowserBundleOptions options = t.SignedBrowser();
         options.bundle_identifier = "com.other.browser";
         return t.MakePackage(options);
       },
       Step::kVerify, false,
       [](InstallStepsTest& t) {
         // The message puts the downloaded identifier first and the expected one after " != ".
         return "Downloaded bundle ID does not match the expected one com.other.browser != " +
                t.browser_id_;
       }},
      // As deep as fits in the bound that the bundle reads an Info.plist to.
      {"Info.plist in XML nested 60000 deep",
       with_info_plist(foundation::DeepXmlPropertyList(60000)), Step::kVerify, false,
       text("Property list refused: nested deeper than 256 levels")},
      {"binary Info.plist nested 100000 deep",
       with_info_plist(foundation::ChainedBinaryPropertyList(100000)), Step::kVerify, false,
       text("Property list refused: nested deeper than 256 levels")},
      // Read before any signature: refused unread, the bundle has no identifier.
      {"Info.plist a link to a kernel file that never ends",
       [](InstallStepsTest& t) {
         return t.MakePackage(t.SignedBrowser(), "Kelvo.app", [](const fs::path& app) {
           ASSERT_TRUE(base::DeletePathRecursively(app / "Contents/Info.plist"));
           // The symlink replaces Info.plist; the expected message has nothing between "one " and
           // " != ", so no identifier was read from the link.
           ASSERT_EQ(symlink("/proc/self/pagemap", (app / "Contents/Info.plist").c_str()), 0);
         });
       },
       Step::kVerify, false,
       [](InstallStepsTest& t) {
         // browser_id_ is read from the fixture at check time because it holds the pid.
         return "Downloaded bundle ID does not match the expected one  != " + t.browser_id_;
       }},
      {"tampered resource", tampered, Step::kVerify, false, text("Verifying failed: *")},
      {"tampered helper",
       [](InstallStepsTest& t) {
         const fixtures::BrowserBundleOptions options = t.SignedBrowser();
         // The bundle's manifest is made again, so only the helper's own signature is broken.
         return t.MakePackage(options, "Kelvo.app", [&options](const fs::path& app) {
           std::string bytes;
           // The helper whose path AutoupdatePath gives; the expected log line must end with
           // "kelvo_autoupdate".
           ASSERT_TRUE(base::ReadFileToString(fixtures::AutoupdatePath(app, options), &bytes));
           // Flips the low bit of the third byte, so the helper must be at least three bytes long.
           bytes[2] ^= 1;
           ASSERT_TRUE(base::WriteFile(fixtures::AutoupdatePath(app, options), bytes));
           // Signing the bundle again covers the changed helper in the bundle's manifest, leaving
           // the helper's own signature broken.
           ASSERT_TRUE(signing::SignBundle(app, options.identity));
         });
       },
       Step::kVerify, false, text("Verifying failed: *kelvo_autoupdate")},
      {"unsigned browser",
       [](InstallStepsTest& t) {
         fixtures::BrowserBundleOptions options = t.SignedBrowser();
         // No identity: the browser is built without a signature.
         options.identity = nullptr;
         return t.MakePackage(options);
       },
       Step::kVerify, false, text("Verifying failed: *")},
      {"no CFBundleVersion",
       [](InstallStepsTest& t) {
         fixtures::BrowserBundleOptions options = t.SignedBrowser();
         // The empty version leaves the bundle without a CFBundleVersion, as the row name says.
         options.version = "";
         return t.MakePackage(options);
       },
       Step::kVerify, false, text("Verifying failed: *")},
      {"no main executable",
       [](InstallStepsTest& t) {
         fixtures::BrowserBundleOptions options = t.SignedBrowser();
         // The bundle has no main executable.
         options.main_executable = false;
         return t.MakePackage(options);
       },
       Step::kVerify, false, text("Verifying failed: *")},
      {"skip switch given to a signed installer",
       tampered,
       Step::kVerify,
       false,
       text("Verifying failed: *"),
       [](InstallStepsTest& t) { ASSERT_TRUE(signing::SignBundle(t.installer_, identity_)); },
       {"--skip-signature-check"}},
      {"skip switch with a value",
       tampered,
       Step::kVerify,
       false,
       text("Verifying failed: *"),
       nullptr,
       {"--skip-signature-check=1"}},
      {"skip switch given to an unsigned installer",
       tampered,
       Step::kVerify,
       true,
       text("Signature check skipped"),
       nullptr,
       {"--skip-signature-check"}},
      {"copy tool exits with 3", signed_package, Step::kCopy, false, text("status: 3"),
       [](InstallStepsTest& t) { t.UseScriptTool("exit 3"); }},
      {"privileged tool prints no line", signed_package, Step::kCopyPrivileged, false,
       text("status: -1"),
       [](InstallStepsTest& t) {
         // The script prints nothing; the expected log is "status: -1".
         t.UseScriptTool("exit 0");
         t.UseDirectAuthority();
       }},
      // A pid of 0 would have the wait take any child of the installer's process group.
      {"privileged tool names pid 0", signed_package, Step::kCopyPrivileged, false,
       text("ExecuteWithPrivilegesAndGetPid: funny line: 0"),
       [](InstallStepsTest& t) {
         // The script prints the pid line "0"; the expected log names that line.
         t.UseScriptTool("echo 0; exit 0");
         t.UseDirectAuthority();
       }},
      {"privileged run refused", signed_package, Step::kCopyPrivileged, false,
       text("authStatus: *(-60006)"),
       [](InstallStepsTest& t) {
         // Every privileged run is refused with errAuthorizationCanceled, and the expected log
         // shows that status in parentheses.
         t.authority_ = std::make_unique<TestAuthority>(
             [](const std::string&, const std::vector<std::string>&, FILE**) {
               return security::errAuthorizationCanceled;
             });
       }},
      {"browser ends after half a second", signed_package, Step::kLaunch, false,
       text("Kelvo did not manage to run"),
       [](InstallStepsTest& t) { t.environment_.Set("KELVO_FAKE_BROWSER_EXIT_AFTER_MS", "500"); }},
      {"launchkelvo=0",
       signed_package,
       Step::kLaunch,
       true,
       text(""),
       nullptr,
       {"--launchkelvo=0"}},
  };
  // Every row starts from a fresh sandbox, a fresh package and a fresh engine.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(ResetSandbox());
    ASSERT_NO_FATAL_FAILURE(ScriptVendor(row.package(*this)));
    SetArguments(row.arguments);
    ASSERT_NO_FATAL_FAILURE(Download());
    if (row.prepare) {
      ASSERT_NO_FATAL_FAILURE(row.prepare(*this));
    }
    std::unique_ptr<security::ScopedAuthorityForTesting> authority;
    // The engine sees the row's authority only for this row's step; rows without one keep the
    // platform's.
    if (authority_)
      authority = std::make_unique<security::ScopedAuthorityForTesting>(authority_.get());
    // Taken after |prepare|, whose own files lie under the temporary root and not in the user's
    // folders.
    const std::map<std::string, std::string> before = UserState();

    testing::internal::CaptureStderr();
    bool result = false;
    // Every row unpacks first; a later-step row whose unpack fails keeps |result| false.
    std::optional<std::string> app = core_->saveAndUnpackDownloadedKelvo();
    if (row.step == Step::kUnpack) {
      result = app.has_value();
    } else if (app && row.step == Step::kVerify) {
      result = InstallerCore::verifyKelvoBundleInPath(*app);
    } else if (app && (row.step == Step::kCopy || row.step == Step::kCopyPrivileged)) {
      security::AuthorizationRef authorization =
          row.step == Step::kCopyPrivileged ? RequestAdminAuthorization(std::nullopt) : nullptr;
      result =
          core_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, false, authorization)
              .has_value();
      if (authorization) ReleaseAuthorization(authorization);
    } else if (app) {
      // Launched from the unpacked bundle, so that nothing is installed.
      result = core_->tryLaunchKelvo(*app);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The scoped override holds a raw pointer into |authority_|, so it is removed first.
    authority.reset();
    authority_.reset();

    EXPECT_EQ(row.result, result);
    std::string expected = row.log(*this);
    // An empty expectation skips the log check (the launchkelvo=0 row).
    if (!expected.empty()) {
      // Example: "Verifying failed: *kelvo_autoupdate" gives the prefix "Verifying failed: " for
      // the search and the tail "kelvo_autoupdate", which the found line must end with; without a
      // star, as in "status: 3", the line from the prefix on must equal the whole text.
      const size_t star = expected.find('*');
      const std::string line = LogLineFrom(log, expected.substr(0, star));
      if (star == std::string::npos) {
        EXPECT_EQ(expected, line) << log;
      } else {
        EXPECT_NE("", line) << log;
        const std::string tail = expected.substr(star + 1);
        // The size check keeps compare from reading before the start of a line shorter than the
        // tail.
        EXPECT_TRUE(line.size() >= tail.size() &&
                    line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
      }
    }
    // Holds for rows that succeed too: none of these steps may change the Dock, the preferences or
    // either applications folder.
    EXPECT_EQ(before, UserState());
    if (row.step == Step::kLaunch) {
      // A launch that failed or was not wanted keeps the unpacked files.
      EXPECT_EQ(1u, EngineTempDirs().size());
    }
    // Picked out by name; the row also expects an empty log.
    if (std::string(row.name) == "launchkelvo=0") {
      EXPECT_EQ(std::vector<std::string>(), RecordedRuns()) << "something was run";
    }
  }
}

TEST_F(InstallStepsTest, LaunchKelvoZeroLeavesRunningBrowsersAlone) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  SetArguments({"--launchkelvo=0"});
  ASSERT_NO_FATAL_FAILURE(Download());
  std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
  ASSERT_TRUE(app);
  // A browser started directly from the unpacked bundle stands in for one the user already has
  // running.
  base::Process running =
      base::Process::Launch({*app + "/Contents/MacOS/Kelvo"}, base::LaunchOptions());
  ASSERT_TRUE(running.IsValid());
  // With --launchkelvo=0 the launch step reports success.
  EXPECT_TRUE(core_->tryLaunchKelvo(*app));
  int exit_code = 0;
  // A 200 ms wait that times out shows the running browser was not ended by the launch step.
  EXPECT_FALSE(running.WaitForExitWithTimeout(base::Milliseconds(200), &exit_code))
      << "a running browser was terminated";
  // Killed and reaped here so that it does not outlive the test.
  running.Terminate(SIGKILL);
  (void)running.WaitForExit(&exit_code);
}

TEST_F(InstallStepsTest, ExtensionRunThatDoesNotEndIsLeftAfterTheWait) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
  ASSERT_TRUE(app);
  // Set after Download, so only the extension runs of the preinstall step see it.
  environment_.Set("KELVO_FAKE_BROWSER_HANG_ON", "second.crx");
  InstallerCore::SetExtensionInstallTimeoutForTesting(base::Milliseconds(400));

  const auto start = std::chrono::steady_clock::now();
  // Takes the executable's path; both extension runs start from it.
  core_->preinstallExtension(*app + "/Contents/MacOS/Kelvo");
  const auto took = std::chrono::steady_clock::now() - start;

  // At least the 400 ms timeout shows the wait for the hanging run was not cut short, and under 30
  // s shows the default timeout of 60 s was not used.
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::seconds(30));
  // Both runs were recorded: the hanging one started even though it never ended.
  EXPECT_EQ(2u, RecordedRuns().size());
  EXPECT_TRUE(base::PathExists(installed_extensions_ / kFixedExtensionName));
  // The hanging run is still there: nobody stopped it.
  EXPECT_EQ(
      1u,
      foundation::RunningApplication::runningApplicationsWithBundleIdentifier(browser_id_).size());
}

TEST_F(InstallStepsTest, DestinationNameReusesOnlyInstallationsFromVersion15) {
  // A single existing entry in the destination folder.
  struct Existing {
    const char* name;
    const char* identifier;     // nullptr: a plain file of that name
    const char* short_version;  // nullptr: no version key
  };
  // The folder contents of one case and the name expected back for "Kelvo.app".
  struct Case {
    const char* title;
    std::vector<Existing> existing;
    const char* expected;
  } cases[] = {
      {"free", {}, "Kelvo.app"},
      {"same browser 120.0.1", {{"Kelvo.app", "ID", "120.0.1"}}, "Kelvo.app"},
      {"same browser 15", {{"Kelvo.app", "ID", "15"}}, "Kelvo.app"},
      {"same browser 14.2", {{"Kelvo.app", "ID", "14.2"}}, "Kelvo (1).app"},
      {"same browser, no version", {{"Kelvo.app", "ID", nullptr}}, "Kelvo (1).app"},
      {"same browser, version not a number", {{"Kelvo.app", "ID", "beta"}}, "Kelvo (1).app"},
      {"another identifier", {{"Kelvo.app", "com.other", "120.0.1"}}, "Kelvo (1).app"},
      {"a plain file", {{"Kelvo.app", nullptr, nullptr}}, "Kelvo (1).app"},
      {"both taken",
       {{"Kelvo.app", "ID", "14.2"}, {"Kelvo (1).app", "com.other", "131.0"}},
       "Kelvo (2).app"},
      {"second one reusable",
       {{"Kelvo.app", "ID", "14.2"}, {"Kelvo (1).app", "ID", "131.0"}},
       "Kelvo (1).app"},
  };
  // Cases show an entry is reused only when it is a bundle of browser_id_ whose short version is
  // numeric and at least 15. Example: "14.2" leaves "Kelvo.app" and gives "Kelvo (1).app"; with
  // "Kelvo (1).app" taken by another identifier the next is "Kelvo (2).app".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    base::ScopedTempDir folder;
    // A folder of its own per case, so no case sees another's entries.
    ASSERT_TRUE(folder.CreateUniqueTempDirUnderPath(root_.GetPath()));
    for (const Existing& e : c.existing) {
      const fs::path path = folder.GetPath() / e.name;
      if (!e.identifier) {
        ASSERT_TRUE(base::WriteFile(path, ""));
        continue;
      }
      ASSERT_TRUE(base::CreateDirectories(path / "Contents"));
      PlistDictionary info;
      info["CFBundleIdentifier"] =
          PlistValue(std::string(e.identifier) == "ID" ? browser_id_ : e.identifier);
      if (e.short_version) info["CFBundleShortVersionString"] = PlistValue(e.short_version);
      ASSERT_TRUE(foundation::WriteBinaryPropertyListFile(PlistValue(info),
                                                          (path / "Contents/Info.plist")));
    }
    EXPECT_EQ(c.expected, InstallerCore::uniqueNameForFileInPathIfBundleIdIs(
                              "Kelvo.app", folder.GetPath().string(), browser_id_));
  }
  // Names without ".app" and an empty identifier: a free name comes back unchanged, and a taken
  // one gets " (1)" at the end.
  EXPECT_EQ("Kelvo", InstallerCore::uniqueNameForFileInPathIfBundleIdIs(
                         "Kelvo", root_.GetPath().string(), ""));
  ASSERT_TRUE(base::WriteFile(root_.GetPath() / "Kelvo", ""));
  EXPECT_EQ("Kelvo (1)", InstallerCore::uniqueNameForFileInPathIfBundleIdIs(
                             "Kelvo", root_.GetPath().string(), ""));
}

TEST_F(InstallStepsTest, CopyOverwritesAnInstallationFromVersion15AndSidestepsAnOlderOne) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
  ASSERT_TRUE(app);
  // Deleted and made again for each version, so the second round does not see the first round's
  // install.
  const fs::path folder = home_ / "Applications";
  for (const char* version : {"120.0.1", "14.2"}) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(base::DeletePathRecursively(folder));
    fixtures::BrowserBundleOptions old = SignedBrowser();
    // The old installation is unsigned, with only its short version set.
    old.identity = nullptr;
    old.short_version = version;
    ASSERT_TRUE(base::CreateDirectories(folder));
    ASSERT_TRUE(fixtures::CreateBrowserBundle(folder / "Kelvo.app", old));
    // A file only the old bundle has, to show whether the copy replaced the whole bundle or merged
    // into it.
    ASSERT_TRUE(base::WriteFile(folder / "Kelvo.app/Contents/Resources/old-only.txt", "old"));
    const std::map<std::string, std::string> old_state = TreeState(folder / "Kelvo.app");

    std::optional<std::string> installed =
        core_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, false, nullptr);
    ASSERT_TRUE(installed);
    // A version below 15 is sidestepped to "Kelvo (1).app" and left untouched; "120.0.1" is
    // overwritten, and the tree check below shows "old-only.txt" is gone.
    if (std::string(version) == "14.2") {
      EXPECT_EQ((folder / "Kelvo (1).app").string(), *installed);
      EXPECT_EQ(old_state, TreeState(folder / "Kelvo.app")) << "the old browser was touched";
    } else {
      EXPECT_EQ((folder / "Kelvo.app").string(), *installed);
    }
    EXPECT_EQ(TreeState(source_), TreeState(*installed));
  }
}

TEST_F(InstallStepsTest, PreferencesWithoutWelcomeUrlOrCountry) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  // Stores from the first, finished download.
  core_->storeWelcomePageURL();
  core_->storeGeolocatedCountry();
  const fs::path file = home_ / "Library/Preferences" / (browser_id_ + ".plist");
  PlistDictionary expected;
  expected["welcome-url"] = PlistValue(kWelcomeURL);
  expected["country"] = PlistValue("PL");
  EXPECT_EQ(PlistValue(expected), foundation::ReadPropertyListFile(file));

  // A later run whose lookup found no country and whose reply (without its welcome page, so
  // unusable) gave no welcome URL.
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser()), false, R"({"country":""})"));
  ASSERT_NO_FATAL_FAILURE(Download(/*must_finish=*/false));
  // The reply without url_welcome makes this download end failed.
  EXPECT_TRUE(owner_->failed);
  core_->storeWelcomePageURL();
  core_->storeGeolocatedCountry();
  expected.erase("welcome-url");
  // The welcome URL is removed, while the empty country leaves "PL" as it was.
  EXPECT_EQ(PlistValue(expected), foundation::ReadPropertyListFile(file));
}

// A partner content file that is missing, a FIFO nobody writes to or a device that never ends
// (/dev/zero) is skipped at once with a warning; the unpack goes on.
TEST_F(InstallStepsTest, PartnerContentFileThatIsNotARegularFileIsSkipped) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  const fs::path fifo = root_.GetPath() / "partner.fifo";
  // A FIFO nobody writes to; opening it for reading with blocking would wait for a writer, so the
  // test would hang if the engine opened it that way.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A missing file, the FIFO and /dev/zero, each skipped with a warning naming it while the unpack
  // still succeeds.
  for (const std::string& file : {(root_.GetPath() / "missing.json").string(), fifo.string(),
                                 std::string("/dev/zero")}) {
    SetArguments({"--custom-partner-content-file=" + file});
    testing::internal::CaptureStderr();
    // Each unpack replaces the previous temporary directory, so there is one directory in every
    // round.
    std::optional<std::string> app = core_->saveAndUnpackDownloadedKelvo();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app) << file;
    ASSERT_EQ(1u, EngineTempDirs().size());
    EXPECT_FALSE(base::PathExists(tmp_ / EngineTempDirs()[0] / "custom_partner_content.json"))
        << file;
    EXPECT_NE(err.find(":WARNING:desktop/mac/net_installer/InstallerCoreSteps.cc:"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("] Custom partner content file is not a readable file: " + file + "\n"),
              std::string::npos)
        << err;
  }
}

TEST_F(InstallStepsTest, NewUnpackReplacesTheOldTemporaryDirectory) {
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  // Both calls use the same finished download.
  std::optional<std::string> first = core_->saveAndUnpackDownloadedKelvo();
  ASSERT_TRUE(first);
  std::optional<std::string> second = core_->saveAndUnpackDownloadedKelvo();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // The first directory was removed when the second was made.
  EXPECT_FALSE(base::PathExists(*first));
  EXPECT_EQ(1u, EngineTempDirs().size());
  core_.reset();
  // Dropping the engine removes its last temporary directory.
  EXPECT_EQ(std::vector<std::string>(), EngineTempDirs());
}

// A root run whose HOME belongs to another user, who made its applications folder and its
// preferences folder links to a folder only root may write: the copy, the Dock tile and the
// browser's preferences each refuse with an ERROR naming the folder, nothing lands in root's
// folder, and the user's HOME stays as it was.
TEST_F(InstallStepsTest, RootRunWritesNothingThroughLinksInAnotherUsersHome) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack is on a run of root";
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
  ASSERT_NO_FATAL_FAILURE(Download());
  std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
  ASSERT_TRUE(app);

  const fs::path vault = root_.GetPath() / "root-only";
  // Made by root with mode 0700, so only root may write into it.
  ASSERT_TRUE(base::CreateDirectories(vault, 0700));
  const uid_t other = base::kOtherUserId;
  // Removed so that a link can take the folder's name.
  ASSERT_TRUE(base::DeletePathRecursively(home_ / "Applications"));
  ASSERT_TRUE(base::CreateDirectories(home_ / "Library"));
  // HOME and its Library now belong to the other user, so the links below are that user's.
  for (const fs::path& folder : {home_, home_ / "Library"})
    ASSERT_EQ(chown(folder.c_str(), other, other), 0);
  for (const fs::path& link : {home_ / "Applications", home_ / "Library/Preferences"}) {
    ASSERT_EQ(symlink(vault.c_str(), link.c_str()), 0);
    // lchown changes the link itself and not the vault it points to.
    ASSERT_EQ(lchown(link.c_str(), other, other), 0);
  }
  const std::map<std::string, std::string> before = UserState();

  testing::internal::CaptureStderr();
  // The copy refuses, the Dock step fails, and the preference writes only log; the log must name
  // both linked folders.
  EXPECT_EQ(std::nullopt,
            core_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, false, nullptr));
  EXPECT_FALSE(InstallerCore::injectKelvoIntoDock((home_ / "Applications/Kelvo.app").string()));
  core_->storeOptionValue("enable_stats", true);
  core_->storeWelcomePageURL();
  const std::string log = testing::internal::GetCapturedStderr();

  // Nothing was written through either link into root's folder.
  EXPECT_TRUE(TreeState(vault).empty());
  EXPECT_EQ(before, UserState());
  for (const fs::path& folder : {home_ / "Applications", home_ / "Library/Preferences"}) {
    EXPECT_NE(std::string::npos, log.find("] Not using the folder " + folder.string() + ": "))
        << log;
  }
  EXPECT_NE(std::string::npos, log.find(":ERROR:platform/foundation/search_paths.cc:")) << log;
}

// A package entry named like a downloaded extension, at the archive's top level where the
// extension is saved beside the package, would replace the checked download that the browser is
// handed: the unpack fails instead, and the saved extension stays as it was checked.
TEST_F(InstallStepsTest, PackageEntryNamedLikeAnExtensionDoesNotReplaceIt) {
  // The bytes are not used; the call only fills |source_| with a signed bundle.
  MakePackage(SignedBrowser());
  const fs::path source = source_.parent_path();
  // Beside the bundle, so the archive below puts "second.crx" at its top level.
  ASSERT_TRUE(base::WriteFile(source / "second.crx", "bytes of the archive's"));
  const fs::path archive = root_.GetPath() / "colliding.tar.xz";
  // An xz-compressed tar whose top level holds the bundle and the colliding file.
  base::Process tar = base::Process::Launch(
      {"bsdtar", "-cJf", archive.string(), "-C", source.string(), "Kelvo.app", "second.crx"},
      base::LaunchOptions());
  int exitCode = -1;
  ASSERT_TRUE(tar.IsValid() && tar.WaitForExit(&exitCode));
  ASSERT_EQ(0, exitCode);
  std::string package;
  ASSERT_TRUE(base::ReadFileToString(archive, &package));
  ASSERT_NO_FATAL_FAILURE(ScriptVendor(package));
  ASSERT_NO_FATAL_FAILURE(Download());

  testing::internal::CaptureStderr();
  // Unpacking fails, so no bundle path comes back.
  EXPECT_FALSE(core_->bundlePathOfDownloadedKelvo());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ("Unpack error -1: Entry reaches a file that was in the target before: second.crx",
            LogLineFrom(log, "Unpack error "));
  EXPECT_EQ("Unpacking failed", LogLineFrom(log, "Unpacking failed"));
  ASSERT_EQ(1u, EngineTempDirs().size());
  std::string bytes;
  // The temporary directory stays, and its "second.crx" still holds the downloaded bytes, not the
  // archive's.
  EXPECT_TRUE(base::ReadFileToString(tmp_ / EngineTempDirs()[0] / "second.crx", &bytes));
  EXPECT_EQ(kSecondExtensionBytes, bytes);
  EXPECT_FALSE(base::PathExists(home_ / "Applications/Kelvo.app"));
  EXPECT_EQ(std::vector<std::string>(), RecordedRuns());
}

// The unpack step reached before any download began fails with its reason instead of ending
// the process.
TEST_F(InstallStepsTest, UnpackWithoutADownloadFails) {
  // An engine with no startDownload call, so nothing was downloaded.
  owner_ = std::make_shared<DownloadEndRecorder>();
  core_ = InstallerCore::initWithDelegate(owner_);
  testing::internal::CaptureStderr();
  EXPECT_EQ(std::nullopt, core_->saveAndUnpackDownloadedKelvo());
  EXPECT_EQ(std::nullopt, core_->bundlePathOfDownloadedKelvo());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(":ERROR:desktop/mac/net_installer/InstallerCoreSteps.cc:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("] Nothing was downloaded to unpack\n"), std::string::npos) << log;
  // The failed unpack made no temporary directory.
  EXPECT_EQ(std::vector<std::string>(), EngineTempDirs());
}

// The attack on a root run's copy: a file of the unpacked browser is swapped after the
// installer's own signature check. The copy that writes it checks it again and refuses it, and
// nothing is installed; only an installer told to skip its signature checks (an unsigned one
// given "--skip-signature-check") has its copy skip them too.
TEST_F(InstallStepsTest, RootCopyRefusesAFileSwappedAfterTheCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "the copy checks again when it runs as root";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool installed;
  } cases[] = {
      {"checks on", {}, false},
      {"checks skipped", {"--skip-signature-check"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh sandbox, so the installer bundle is unsigned again and the skip
    // switch takes effect.
    ASSERT_NO_FATAL_FAILURE(ResetSandbox());
    ASSERT_NO_FATAL_FAILURE(ScriptVendor(MakePackage(SignedBrowser())));
    SetArguments(c.arguments);
    ASSERT_NO_FATAL_FAILURE(Download());
    std::optional<std::string> app = core_->bundlePathOfDownloadedKelvo();
    ASSERT_TRUE(app);
    const fs::path executable = fs::path(*app) / "Contents/MacOS/Kelvo";
    // The executable is replaced after the engine's own check in bundlePathOfDownloadedKelvo.
    ASSERT_TRUE(base::WriteFile(executable, "#!/bin/sh\necho not the vendor's\n"));
    testing::internal::CaptureStderr();
    // A copy without authorization while running as root.
    std::optional<std::string> installed =
        core_->copyKelvoWithBundlePathToApplicationsWithAuthorization(*app, false, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.installed, installed.has_value()) << log;
    if (!c.installed) {
      // A refused copy leaves ~/Applications empty and logs the tool's status.
      EXPECT_TRUE(TreeState(home_ / "Applications").empty()) << log;
      EXPECT_NE("", LogLineFrom(log, "status: ")) << log;
    }
  }
}

}  // namespace
