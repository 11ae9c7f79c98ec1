// What the downloader's source files share: the failure texts of its errors and the rules for
// the file names it saves under.
#ifndef DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_INTERNAL_H_
#define DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_INTERNAL_H_

#include <string>
#include <string_view>

namespace package_downloader_internal {

inline constexpr char kFailedFetchingURL[] = "Failed fetching the download URL";
inline constexpr char kFailedDownloadingPackage[] = "Failed downloading the Kelvo package";
inline constexpr char kFailedParsingJson[] = "Failed parsing json reply";
inline constexpr char kChecksumIncorrect[] = "Checksum incorrect for the downloaded package";
inline constexpr char kPartnerContentFileName[] = "custom_partner_content.json";

// |text| with ASCII upper-case letters in lower case.
std::string ToLowerASCII(std::string_view text);

// The requested package type in lower case, the saved package's extension.
std::string PackageFileType();
// "kelvo_package." + |fileType|.
std::string PackageFileName(std::string_view fileType);

// Whether |name|, chosen by a server, may name a file in the download directory: not empty, no
// "/", no "..", no NUL or other control character. With |forSaving|, also none of the names the
// directory reserves for the installer's own files.
bool IsPlainFileName(std::string_view name, bool forSaving);

}  // namespace package_downloader_internal

#endif  // DESKTOP_MAC_NET_INSTALLER_PACKAGE_DOWNLOADER_INTERNAL_H_
