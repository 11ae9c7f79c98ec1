/*
 * Recognises bundle directories, finds applications by bundle identifier, and opens URLs or
 * applications. Lookup scans the applications folders in search-path order for a ".app" package
 * whose bundle identifier matches. Opening a URL starts the found executable, or else xdg-open, in
 * a new session without waiting. Opening an application is posted to a one-worker pool made on
 * first use. There it brings forward a running copy from the same bundle or starts the executable,
 * then hands the completion null or an error.
 */
#include "platform/foundation/workspace.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/base/process.h"
#include "platform/base/thread_pool.h"
#include "platform/base/url.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/running_application.h"
#include "platform/foundation/search_paths.h"

namespace foundation {
namespace {

// Each entry is compared with the whole extension, dot included and case-sensitively, so "A.APP"
// is not a package.
constexpr std::array<std::string_view, 4> kPackageExtensions = {".app", ".bundle", ".framework",
                                                                ".plugin"};

bool Start(const std::vector<std::string>& argv) {
  base::LaunchOptions options;
  options.new_session = true;
  // Only whether the launch succeeded counts; the started process is not waited for.
  return base::Process::Launch(argv, options).IsValid();
}

// The queue on which applications are opened. The pool is never destroyed; the exit handler of
// every pool joins its worker.
base::ThreadPool& OpeningQueue() {
  // The local static is initialised once even when first calls race. With one worker, openings run
  // one at a time.
  static base::ThreadPool* queue = [] {
    auto* pool = new base::ThreadPool("workspace");
    pool->Start(1);
    return pool;
  }();
  return *queue;
}

bool IsApplicationBundle(const std::string& path) {
  // Needs both the ".app" extension and a package directory, so "X.framework" or a plain file
  // named "x.app" is no application.
  return std::filesystem::path(path).extension() == ".app" && Workspace::isFilePackageAtPath(path);
}

// The same file, whichever way the two paths name it.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code error;
  // The error_code overload returns false instead of throwing when either path does not exist.
  return std::filesystem::equivalent(a, b, error);
}

// The opening itself, on the workspace's queue: null when the application runs.
ErrorRef OpenApplication(const std::string& path, const WorkspaceOpenConfiguration& configuration) {
  // A path that is no application package gives the not-found code without a bundle being read.
  std::unique_ptr<Bundle> bundle = IsApplicationBundle(path) ? Bundle::bundleWithPath(path) : nullptr;
  if (!bundle) return MakeError(kOSStatusErrorDomain, kLSApplicationNotFoundErr);
  // A running copy counts only if its bundle path names the same file. A copy of the same
  // identifier elsewhere is skipped. When activation fails, the loop goes on, and in the end a new
  // copy is started.
  for (const RunningApplication& running :
       RunningApplication::runningApplicationsWithBundleIdentifier(bundle->bundleIdentifier())) {
    if (!SamePath(running.bundlePath(), bundle->bundlePath())) continue;
    if (!configuration.activates() ||
        running.activateWithOptions(kApplicationActivateIgnoringOtherApps)) {
      return nullptr;
    }
  }
  const std::string executable = bundle->executablePath();
  if (executable.empty()) return MakeError(kOSStatusErrorDomain, kLSNoExecutableErr);
  // A launch that fails, such as of an executable without execute permission, is reported with the
  // unknown code.
  if (!Start({executable})) return MakeError(kOSStatusErrorDomain, kLSUnknownErr);
  return nullptr;
}

}  // namespace

bool Workspace::isFilePackageAtPath(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return false;
  const std::string extension = std::filesystem::path(path).extension().string();
  for (std::string_view known : kPackageExtensions) {
    if (extension == known) return true;
  }
  return false;
}

std::string Workspace::URLForApplicationWithBundleIdentifier(const std::string& bundle_identifier) {
  if (bundle_identifier.empty()) return std::string();
  // Folders are scanned in the order they are returned, and the first match wins. The tests show
  // this puts the user's folder before the local one.
  for (const std::string& folder : SearchPathForDirectoriesInDomains(
           SearchPathDirectory::kApplicationDirectory, kUserDomainMask | kLocalDomainMask, true)) {
    std::error_code error;
    // An error opening or advancing the iterator ends that folder's scan quietly, so a missing
    // folder contributes nothing.
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string path = it->path().string();
      if (!IsApplicationBundle(path)) continue;
      std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath(path);
      if (bundle && bundle->bundleIdentifier() == bundle_identifier) return path;
    }
  }
  return std::string();
}

bool Workspace::openURLWithApplication(const std::string& url,
                                       const std::string& bundle_identifier) {
  const base::Url parsed = base::Url::Parse(url);
  if (!parsed.is_valid()) return false;
  const std::string application = URLForApplicationWithBundleIdentifier(bundle_identifier);
  if (!application.empty()) {
    std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath(application);
    const std::string executable = bundle ? bundle->executablePath() : std::string();
    // The URL goes as one argument after the executable, with no shell, so characters such as ";"
    // or "$(" reach the program unchanged.
    if (!executable.empty()) return Start({executable, parsed.spec()});
  }
  // Also reached when the application is found but its bundle gives no executable.
  return Start({"xdg-open", parsed.spec()});
}

void Workspace::openApplicationAtURL(const std::string& url,
                                     const WorkspaceOpenConfiguration& configuration,
                                     base::OnceCallback<void(ErrorRef)> completion) {
  // The URL and configuration are copied into the task and the completion moved in, so the
  // caller's objects may be gone before the worker runs.
  const bool posted = OpeningQueue().PostTask(
      FROM_HERE, [url, configuration, completion = std::move(completion)]() mutable {
        std::move(completion)(OpenApplication(url, configuration));
      });
  // The queue is shut down only once exit() has begun, when nothing opens applications.
  CHECK(posted);
}

}  // namespace foundation
