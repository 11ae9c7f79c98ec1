// File-name rules of the downloader.
#include "desktop/mac/net_installer/package_downloader_internal.h"

#include "absl/strings/ascii.h"
#include "desktop/mac/net_installer/PlatformInfoProvider.h"

namespace package_downloader_internal {
namespace {

// Prefix of the temporary files that atomic writes make beside their target.
constexpr std::string_view kTemporaryFilePrefix = ".Kelvo.";

}  // namespace

std::string ToLowerASCII(std::string_view text) {
  // Only ASCII letters change; bytes of 0x80 and up are copied as they are.
  return absl::AsciiStrToLower(absl::string_view(text.data(), text.size()));
}

// Asks the platform provider on each call; lower-cased so the saved package's extension is lower
// case.
std::string PackageFileType() { return ToLowerASCII(PlatformInfoProvider().GetPackageType()); }

std::string PackageFileName(std::string_view fileType) {
  return "kelvo_package." + std::string(fileType);
}

bool IsPlainFileName(std::string_view name, bool forSaving) {
  // ".." is refused anywhere in the name, so "a..b" fails as well as "..".
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find("..") != std::string_view::npos || name == ".") {
    return false;
  }
  for (char c : name) {
    // The cast makes bytes of 0x80 and up compare as large, so only bytes below 0x20 and DEL are
    // refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (!forSaving) return true;
  // The reserved names are the package name for the current package type, the partner content
  // name, and anything starting with the temporary-file prefix.
  return name != PackageFileName(PackageFileType()) && name != kPartnerContentFileName &&
         name.substr(0, kTemporaryFilePrefix.size()) != kTemporaryFilePrefix;
}

}  // namespace package_downloader_internal
