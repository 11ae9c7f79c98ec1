// A throw-away world for runs of the built installer, as a user would start it: a home, a
// temporary-files root, and a copy of the installer bundle whose Resources hold the anchors of
// a fresh code-signing PKI, so a test may change the copy (its tracking data, its copy tool)
// without touching the build tree. The copy names bundle identifiers of its own for itself and
// for the browser, so that runs in other sandboxes at the same time neither count as a second
// installer nor see (and stop) each other's browsers. Runs get their environment on their own command line, never
// from this process's. The destructor stops the browsers started from the sandbox and deletes
// everything in it.
#ifndef TESTING_E2E_INSTALLER_SANDBOX_H_
#define TESTING_E2E_INSTALLER_SANDBOX_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/time.h"
#include "platform/foundation/property_list.h"
#include "testing/signing/code_signer.h"

namespace e2e {

// How one run of the installer ended.
struct RunResult {
  // False when it was still running at the time limit (it was then killed).
  bool exited = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

class InstallerSandbox {
 public:
  InstallerSandbox();
  InstallerSandbox(const InstallerSandbox&) = delete;
  InstallerSandbox& operator=(const InstallerSandbox&) = delete;
  ~InstallerSandbox();

  // Makes the folders, copies the installer bundle and writes its anchors.
  [[nodiscard]] bool Create();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  // MAC_CHROMIUM_TMPDIR of every run: where the log file and the temporary files go.
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path userApplications() const { return home() / "Applications"; }
  std::filesystem::path installerBundle() const { return root_ / "Kelvo Installer.app"; }
  std::filesystem::path installerExecutable() const;
  // The file in which the fake browser records each of its runs, one line each.
  std::filesystem::path browserRecord() const { return root_ / "browser_runs.txt"; }
  // Where the fake browser puts the extensions it is asked to install.
  std::filesystem::path installedExtensions() const { return root_ / "extensions"; }
  // The installer's own bundle identifier and the browser's ("KelvoBundleID"), as the copy of
  // the installer bundle names them.
  std::string installerBundleID() const;
  std::string browserBundleID() const;
  // A signer the installer trusts, with the browser's team identifier.
  const signing::Identity& teamIdentity() const { return team_; }

  // Adds "NAME=value" to the environment of later runs.
  void AddEnvironment(const std::string& entry);
  // Sends later runs' HTTPS through the proxy at |proxyUrl|, trusting the test server CA.
  void UseProxy(const std::string& proxyUrl);

  // Runs the installer with |args| and waits at most |timeout| for it.
  RunResult Run(const std::vector<std::string>& args, base::TimeDelta timeout);
  // Starts the installer with |args| without waiting; its output goes to files in the sandbox.
  base::Process Start(const std::vector<std::string>& args);
  // Starts |program| with |args| in the sandbox's environment.
  base::Process StartProgram(const std::filesystem::path& program,
                             const std::vector<std::string>& args);

  // The log files in tmp(), by name.
  std::vector<std::filesystem::path> LogFiles() const;
  // The text of the one log file; empty (with a test failure) when there is not exactly one.
  std::string ReadLog() const;
  // Every entry of tmp() that is not a log file.
  std::vector<std::string> TemporaryLeftovers() const;
  // The lines the fake browser recorded.
  std::vector<std::string> BrowserRuns() const;
  // Running applications of |bundleIdentifier| whose bundle lies in the sandbox.
  std::vector<pid_t> RunningInSandbox(const std::string& bundleIdentifier) const;
  // The paths of the Dock's tiles in the home; none when the Dock's preferences were never
  // written.
  std::optional<std::vector<std::string>> DockTiles() const;
  // The browser's preferences in the home; none when they were never written.
  std::optional<foundation::PlistDictionary> BrowserPreferences() const;

 private:
  // Makes the copy's own and the browser's identifiers unique to this sandbox.
  [[nodiscard]] bool GiveBundleIdentifiersOfItsOwn();

  base::ScopedTempDir dir_;
  std::filesystem::path root_;
  signing::Identity team_;
  std::vector<std::string> environment_;
  int runs_ = 0;
};

}  // namespace e2e

#endif  // TESTING_E2E_INSTALLER_SANDBOX_H_
