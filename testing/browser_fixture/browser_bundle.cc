/*
 * Builds a fake browser bundle for tests: an Info.plist, two helper scripts, a resource file,
 * optional filler files, an optional copy of the fake browser program, and optional signatures.
 * AutoupdatePath places the autoupdate helper in either of two layouts, and CreateBrowserBundle
 * creates it there. When an identity is given, the helpers are signed before the bundle, so the
 * bundle's manifest covers the helpers' signed bytes.
 */
#include "testing/browser_fixture/browser_bundle.h"

#include <sys/stat.h>

#include <cstdint>
#include <system_error>

#include "platform/base/file_util.h"
#include "platform/foundation/property_list.h"

namespace fixtures {
namespace {

constexpr char kHelperScript[] = "#!/bin/sh\nexit 0\n";

std::string VersionDirectory(const BrowserBundleOptions& options) {
  // An empty version still yields a version folder named "0", so helper paths always have that
  // component.
  return options.version.empty() ? "0" : options.version;
}

bool WriteExecutable(const std::filesystem::path& path, std::string_view data) {
  return base::WriteFile(path, data) && chmod(path.c_str(), 0755) == 0;
}

bool WriteInfoPlist(const std::filesystem::path& path, const BrowserBundleOptions& options) {
  foundation::PlistDictionary info;
  info["CFBundleIdentifier"] = foundation::PlistValue(options.bundle_identifier);
  info["CFBundleExecutable"] = foundation::PlistValue("Kelvo");
  info["CFBundleName"] = foundation::PlistValue("Kelvo");
  info["CFBundlePackageType"] = foundation::PlistValue("APPL");
  // The version keys are written only when given, so tests can build bundles that lack them.
  if (!options.version.empty())
    info["CFBundleVersion"] = foundation::PlistValue(options.version);
  if (!options.short_version.empty())
    info["CFBundleShortVersionString"] = foundation::PlistValue(options.short_version);
  return foundation::WriteBinaryPropertyListFile(foundation::PlistValue(std::move(info)), path);
}

// Bytes that compress about as well as program code does, the same on every run.
bool WriteFiller(const std::filesystem::path& dir, const BrowserBundleOptions& options) {
  // With no filler files, no filler folder is created.
  if (options.filler_files == 0) return true;
  if (!base::CreateDirectories(dir)) return false;
  // The generator starts from a fixed seed and runs on across files, so each file differs yet
  // every run writes the same bytes.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  std::string data(options.filler_file_bytes, '\0');
  for (size_t file = 0; file < options.filler_files; ++file) {
    for (char& byte : data) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Only the low six bits are kept, so each byte lies between 0 and 63.
      byte = static_cast<char>(state & 0x3f);
    }
    if (!base::WriteFile(dir / ("part" + std::to_string(file) + ".bin"), data)) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path FakeBrowserProgram() { return KELVO_FAKE_BROWSER_PATH; }

std::filesystem::path AutoupdatePath(const std::filesystem::path& bundle,
                                     const BrowserBundleOptions& options) {
  const std::filesystem::path contents = bundle / "Contents";
  const std::string version = VersionDirectory(options);
  // For version "1.2", the kVersions layout puts the helper at Contents/Versions/1.2/Kelvo
  // Framework.framework/Helpers/kelvo_autoupdate; any other layout uses Contents/Frameworks/Kelvo
  // Framework.framework/Versions/1.2/Helpers/kelvo_autoupdate.
  if (options.layout == HelpersLayout::kVersions)
    return contents / "Versions" / version / "Kelvo Framework.framework" / "Helpers" /
           "kelvo_autoupdate";
  return contents / "Frameworks" / "Kelvo Framework.framework" / "Versions" / version /
         "Helpers" / "kelvo_autoupdate";
}

bool CreateBrowserBundle(const std::filesystem::path& bundle,
                         const BrowserBundleOptions& options) {
  const std::filesystem::path contents = bundle / "Contents";
  const std::filesystem::path macos = contents / "MacOS";
  const std::filesystem::path autoupdate = AutoupdatePath(bundle, options);
  // Creation stops at the first failed step, leaving any partial bundle on disk.
  if (!base::CreateDirectories(macos) || !base::CreateDirectories(contents / "Resources") ||
      !base::CreateDirectories(autoupdate.parent_path()) ||
      !WriteInfoPlist(contents / "Info.plist", options) ||
      !WriteExecutable(macos / "kelvo_updateinstaller", kHelperScript) ||
      !WriteExecutable(autoupdate, kHelperScript) ||
      !base::WriteFile(contents / "Resources" / "product.txt", "Kelvo\n") ||
      !WriteFiller(contents / "Resources" / "filler", options)) {
    return false;
  }
  if (options.main_executable) {
    std::error_code error;
    // With default options, copy_file reports an error when the target already exists, so the
    // bundle must be fresh.
    std::filesystem::copy_file(FakeBrowserProgram(), macos / "Kelvo", error);
    if (error || chmod((macos / "Kelvo").c_str(), 0755) != 0) return false;
  }
  // Without an identity, the bundle is left unsigned.
  if (!options.identity) return true;
  // The helpers carry signatures of their own, which the bundle's manifest then covers.
  return signing::SignFile(macos / "kelvo_updateinstaller", options.identity) &&
         signing::SignFile(autoupdate, options.identity) &&
         signing::SignBundle(bundle, options.identity);
}

}  // namespace fixtures
