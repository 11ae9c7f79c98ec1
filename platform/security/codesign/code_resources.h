// The resource manifest of a bundle: every file, symbolic link and their modes under the
// bundle's Contents, but the signature folder, kept as a property list in
// "Contents/_CodeSignature/CodeResources".
//
// The manifest is what a bundle's signature covers; comparing a fresh scan with the signed
// one finds any file added, removed or changed since signing.
#ifndef PLATFORM_SECURITY_CODESIGN_CODE_RESOURCES_H_
#define PLATFORM_SECURITY_CODESIGN_CODE_RESOURCES_H_

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace security {

inline constexpr char kCodeSignatureFolder[] = "Contents/_CodeSignature";
inline constexpr char kCodeResourcesPath[] = "Contents/_CodeSignature/CodeResources";
inline constexpr char kCodeSignaturePath[] = "Contents/_CodeSignature/CodeSignature";

// One sealed resource: a regular file (SHA-256 of its bytes) or a symbolic link (its target).
struct SealedResource {
  bool is_symlink = false;
  unsigned mode = 0;   // Permission bits.
  std::string sha256;  // Raw digest; regular files only.
  std::string target;  // Symbolic links only.
};

// Paths relative to Contents, "/"-separated.
using ResourceManifest = std::map<std::string, SealedResource>;

// Scans the bundle at |bundle| into |manifest|. False when the bundle has anything beside
// Contents at its top, holds something that is neither a file, a link nor a folder, or a file
// cannot be read.
[[nodiscard]] bool ScanBundleResources(const std::filesystem::path& bundle,
                                       ResourceManifest* manifest);

// The property-list text of |manifest|.
std::string SerializeResourceManifest(const ResourceManifest& manifest);

// Reads a manifest written by SerializeResourceManifest; false on any other text.
[[nodiscard]] bool ParseResourceManifest(std::string_view text, ResourceManifest* manifest);

// Whether a scanned manifest matches the signed one: the same paths with the same digests and
// link targets, and the same owner-executable bit (extraction applies the umask to the other
// permission bits, so only that one is compared).
bool ResourceManifestsMatch(const ResourceManifest& signed_manifest,
                            const ResourceManifest& scanned);

}  // namespace security

#endif  // PLATFORM_SECURITY_CODESIGN_CODE_RESOURCES_H_
