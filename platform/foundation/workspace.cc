#include "platform/foundation/workspace.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/process.h"
#include "platform/base/url.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/search_paths.h"

namespace foundation {
namespace {

constexpr std::array<std::string_view, 4> kPackageExtensions = {".app", ".bundle", ".framework",
                                                                ".plugin"};

bool Start(const std::vector<std::string>& argv) {
  base::LaunchOptions options;
  options.new_session = true;
  return base::Process::Launch(argv, options).IsValid();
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
  for (const std::string& folder : SearchPathForDirectoriesInDomains(
           SearchPathDirectory::kApplicationDirectory, kUserDomainMask | kLocalDomainMask, true)) {
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string path = it->path().string();
      if (it->path().extension() != ".app" || !isFilePackageAtPath(path)) continue;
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
    if (!executable.empty()) return Start({executable, parsed.spec()});
  }
  return Start({"xdg-open", parsed.spec()});
}

}  // namespace foundation
