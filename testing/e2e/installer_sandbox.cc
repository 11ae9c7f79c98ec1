/*
 * Sets up a disposable installer sandbox, starts runs inside it and reads back what they leave.
 * Create must succeed before anything else is used. It makes the folders under a unique temporary
 * directory, copies the bundle, suffixes its identifiers, writes the anchors and builds
 * environment_. StartProgram and Run share runs_: Start numbers the output files and Run reads
 * runs_ right after to find them again. The query methods read tmp(), the browser record and the
 * home's preference files, and the destructor kills, by identifier, only processes whose bundle
 * path lies under root_.
 */
#include "testing/e2e/installer_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "build/build_settings.h"
#include "platform/base/file_util.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/running_application.h"
#include "platform/foundation/url_property_list.h"
#include "testing/pki/test_pki.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kEnvProgram[] = "/usr/bin/env";
constexpr char kLogPrefix[] = "kelvo_installer_";

// Whether |path| lies inside |folder|.
bool IsInside(const fs::path& path, const fs::path& folder) {
  // The check is purely lexical, with no symlinks resolved. The trailing "/" keeps "/x/a" from
  // matching "/x/ab/f", and it also means the folder itself does not count as inside.
  const std::string text = path.lexically_normal().string();
  const std::string prefix = folder.lexically_normal().string() + "/";
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ReadAll(const fs::path& path) {
  std::string text;
  (void)base::ReadFileToString(path, &text);
  return text;
}

}  // namespace

InstallerSandbox::InstallerSandbox() = default;

InstallerSandbox::~InstallerSandbox() {
  // An empty root_ means Create never got a directory, so there is nothing to stop. dir_ is
  // destroyed only after this body, so the copied Info.plist can still be read for the
  // identifiers.
  if (root_.empty()) return;
  for (const std::string& identifier : {browserBundleID(), installerBundleID()}) {
    for (pid_t pid : RunningInSandbox(identifier)) kill(pid, SIGKILL);
  }
}

std::string InstallerSandbox::installerBundleID() const {
  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(installerBundle());
  return bundle ? bundle->bundleIdentifier() : std::string();
}

// Read from the installer copy's Info.plist, not from any browser bundle. A missing key or a
// non-string value gives an empty string.
std::string InstallerSandbox::browserBundleID() const {
  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(installerBundle());
  const foundation::PlistValue* value =
      bundle ? bundle->objectForInfoDictionaryKey("KelvoBundleID") : nullptr;
  return value && value->GetIfString() ? *value->GetIfString() : std::string();
}

bool InstallerSandbox::Create() {
  if (!dir_.CreateUniqueTempDir("installer_e2e")) return false;
  root_ = dir_.GetPath();
  std::error_code error;
  // Order matters because create_directories returns false for a folder that already exists. If
  // userApplications came before home, home would already exist and Create would fail.
  for (const fs::path& folder : {home(), tmp(), userApplications(), installedExtensions()}) {
    if (!fs::create_directories(folder, error)) return false;
  }
  // copy_symlinks copies links inside the bundle as links instead of following them. Failure is
  // only checked on the next line, through |error| and the executable's presence.
  fs::copy(KELVO_INSTALLER_BUNDLE_PATH, installerBundle(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error || !fs::exists(installerExecutable())) return false;

  if (!GiveBundleIdentifiersOfItsOwn()) return false;

  std::unique_ptr<signing::TestPki> pki = signing::TestPki::Create();
  signing::LeafOptions leaf;
  leaf.organizational_unit = KELVO_TEAM_IDENTIFIER;
  team_ = pki->IssueLeaf(leaf);
  if (!pki->WriteAnchors(installerBundle() / "Contents/Resources/code_signing_anchors.pem"))
    return false;

  // Every entry is passed as a separate argument to env, never through this process's environment.
  environment_ = {"HOME=" + home().string(),
                  "MAC_CHROMIUM_TMPDIR=" + tmp().string(),
                  "KELVO_FAKE_BROWSER_RECORD=" + browserRecord().string(),
                  "KELVO_FAKE_BROWSER_EXTENSIONS=" + installedExtensions().string()};
  // Nothing of the caller's network set-up reaches the installer unless a test asks for it.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    // These are env options, not variables. StartProgram moves them ahead of the NAME=value
    // entries.
    environment_.push_back(std::string("--unset=") + name);
  }
  return true;
}

bool InstallerSandbox::GiveBundleIdentifiersOfItsOwn() {
  static std::atomic<int> sandboxes{0};
  // The pid separates test processes and the static counter separates sandboxes within one
  // process. For example, pid 4242 and the third sandbox give ".e2e4242n3".
  const std::string suffix = ".e2e" + std::to_string(getpid()) + "n" + std::to_string(++sandboxes);
  const std::string plist = (installerBundle() / "Contents/Info.plist").string();
  std::unique_ptr<foundation::Bundle> bundle = foundation::Bundle::bundleWithPath(installerBundle());
  if (!bundle) return false;
  foundation::PlistDictionary info = bundle->infoDictionary();
  for (const char* key : {"CFBundleIdentifier", "KelvoBundleID"}) {
    auto it = info.find(key);
    // Both keys must be present as strings. Otherwise nothing is written and Create fails.
    if (it == info.end() || !it->second.GetIfString()) return false;
    it->second = foundation::PlistValue(*it->second.GetIfString() + suffix);
  }
  // The whole dictionary is written back as a binary property list over the copy's Info.plist.
  return foundation::WriteBinaryPropertyListFile(foundation::PlistValue(std::move(info)), plist);
}

fs::path InstallerSandbox::installerExecutable() const {
  return installerBundle() / "Contents/MacOS" / KELVO_INSTALLER_EXECUTABLE_NAME;
}

void InstallerSandbox::AddEnvironment(const std::string& entry) { environment_.push_back(entry); }

void InstallerSandbox::UseProxy(const std::string& proxyUrl) {
  AddEnvironment("https_proxy=" + proxyUrl);
  AddEnvironment("SSL_CERT_FILE=" + testing::TestPki::Get().root_pem().string());
}

base::Process InstallerSandbox::StartProgram(const fs::path& program,
                                             const std::vector<std::string>& args) {
  // "env" sets the child's environment; the "--unset" options must come before the entries.
  std::vector<std::string> argv = {kEnvProgram};
  for (const std::string& entry : environment_) {
    // Two passes keep the original order within each group. For example, {HOME=h,
    // --unset=https_proxy, X=1} becomes "env --unset=https_proxy HOME=h X=1 program args".
    if (entry.rfind("--unset=", 0) == 0) argv.push_back(entry);
  }
  for (const std::string& entry : environment_) {
    if (entry.rfind("--unset=", 0) != 0) argv.push_back(entry);
  }
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());

  // Numbering starts at 1 and gives each launch its own pair of files.
  const int run = ++runs_;
  const fs::path out = root_ / ("run" + std::to_string(run) + ".out");
  const fs::path err = root_ / ("run" + std::to_string(run) + ".err");
  // Files rather than pipes: the browser the installer starts inherits them and outlives it.
  int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  base::LaunchOptions options;
  options.stdout_fd = outFd;
  options.stderr_fd = errFd;
  base::Process process = base::Process::Launch(argv, options);
  // The parent's descriptors are no longer needed once Launch has returned.
  close(outFd);
  close(errFd);
  return process;
}

base::Process InstallerSandbox::Start(const std::vector<std::string>& args) {
  return StartProgram(installerExecutable(), args);
}

RunResult InstallerSandbox::Run(const std::vector<std::string>& args, base::TimeDelta timeout) {
  RunResult result;
  base::Process process = Start(args);
  // On a failed launch the result keeps exited false, exit_code -1 and empty output, so callers
  // see the same fields as for a run that did not exit.
  if (!process.IsValid()) return result;
  // This is read right after Start so that it names the files this run writes.
  const int run = runs_;
  result.exited = process.WaitForExitWithTimeout(timeout, &result.exit_code);
  if (!result.exited) {
    // The process is killed and reaped before the output files are read, so no write lands after
    // the read.
    process.Terminate(SIGKILL);
    int ignored = 0;
    (void)process.WaitForExit(&ignored);
  }
  result.out = ReadAll(root_ / ("run" + std::to_string(run) + ".out"));
  result.err = ReadAll(root_ / ("run" + std::to_string(run) + ".err"));
  return result;
}

std::vector<fs::path> InstallerSandbox::LogFiles() const {
  std::vector<fs::path> logs;
  std::error_code error;
  // The error_code overload turns a missing tmp() into an empty result instead of an exception.
  for (const auto& entry : fs::directory_iterator(tmp(), error)) {
    if (entry.path().filename().string().rfind(kLogPrefix, 0) == 0) logs.push_back(entry.path());
  }
  // All entries share one folder, so this sorts them by file name.
  std::sort(logs.begin(), logs.end());
  return logs;
}

std::string InstallerSandbox::ReadLog() const {
  std::vector<fs::path> logs = LogFiles();
  // EXPECT rather than ASSERT: the test goes on and later checks see empty text.
  EXPECT_EQ(logs.size(), 1u);
  return logs.size() == 1 ? ReadAll(logs[0]) : std::string();
}

std::vector<std::string> InstallerSandbox::TemporaryLeftovers() const {
  std::vector<std::string> leftovers;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tmp(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kLogPrefix, 0) != 0) leftovers.push_back(name);
  }
  return leftovers;
}

std::vector<std::string> InstallerSandbox::BrowserRuns() const {
  std::vector<std::string> lines;
  const std::string text = ReadAll(browserRecord());
  size_t start = 0;
  // A trailing newline adds no empty last line, while "a\n\nb" gives "a", "" and "b". A missing
  // record file gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<pid_t> InstallerSandbox::RunningInSandbox(const std::string& bundleIdentifier) const {
  std::vector<pid_t> pids;
  if (root_.empty()) return pids;
  for (const foundation::RunningApplication& app :
       foundation::RunningApplication::runningApplicationsWithBundleIdentifier(bundleIdentifier)) {
    // The identifier is matched first and the path second, so only applications started from this
    // sandbox's own copies are returned.
    if (IsInside(app.bundlePath(), root_)) pids.push_back(app.processIdentifier());
  }
  return pids;
}

std::optional<std::vector<std::string>> InstallerSandbox::DockTiles() const {
  std::optional<foundation::PlistValue> domain = foundation::ReadPropertyListFile(
      (home() / "Library/Preferences/com.apple.dock.plist").string());
  if (!domain || !domain->GetIfDictionary()) return std::nullopt;
  std::vector<std::string> paths;
  const foundation::PlistValue* apps =
      foundation::FindPlistKey(*domain->GetIfDictionary(), "persistent-apps");
  // A Dock file without "persistent-apps" gives an empty list rather than nullopt, because the
  // preferences were written.
  if (!apps || !apps->GetIfArray()) return paths;
  for (const foundation::PlistValue& tile : *apps->GetIfArray()) {
    const foundation::PlistValue* data =
        foundation::FindPlistKey(*tile.GetIfDictionary(), "tile-data");
    const foundation::PlistValue* file =
        data ? foundation::FindPlistKey(*data->GetIfDictionary(), "file-data") : nullptr;
    if (!file || !file->GetIfDictionary()) continue;
    std::optional<foundation::PlistURL> url =
        foundation::URLFromPropertyList(*file->GetIfDictionary());
    // Tiles whose file data does not parse as a URL are left out.
    if (url) paths.push_back(url->path);
  }
  return paths;
}

std::optional<foundation::PlistDictionary> InstallerSandbox::BrowserPreferences() const {
  std::optional<foundation::PlistValue> domain = foundation::ReadPropertyListFile(
      (home() / "Library/Preferences" / (browserBundleID() + ".plist")).string());
  if (!domain || !domain->GetIfDictionary()) return std::nullopt;
  return *domain->GetIfDictionary();
}

}  // namespace e2e
