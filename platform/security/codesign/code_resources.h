// The resource manifest of a bundle: every file, folder and symbolic link under the bundle's
// Contents but the signature folder, with modes, file sizes and digests, kept as a property list
// in "Contents/_CodeSignature/CodeResources".
//
// The manifest is what a bundle's signature covers. Checking a bundle against the signed one
// finds any file or folder added, removed, resized or changed since signing; the names, types
// and sizes are compared before any file is read, so that an unsealed or oversized file costs
// nothing to refuse.
#ifndef PLATFORM_SECURITY_CODESIGN_CODE_RESOURCES_H_
#define PLATFORM_SECURITY_CODESIGN_CODE_RESOURCES_H_

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace security {

inline constexpr char kCodeSignatureFolder[] = "Contents/_CodeSignature";
inline constexpr char kCodeResourcesPath[] = "Contents/_CodeSignature/CodeResources";
inline constexpr char kCodeSignaturePath[] = "Contents/_CodeSignature/CodeSignature";

// The signature folder's two files are read whole, and are refused above these sizes: a
// manifest of tens of thousands of entries of a few hundred bytes each, and a signature with its
// chain of three certificates (a few kilobytes), stay far below them.
inline constexpr uint64_t kMaxManifestSize = uint64_t{64} << 20;
inline constexpr uint64_t kMaxSignatureSize = uint64_t{1} << 20;

// Mode bits that no file or folder of a sealed bundle holds, and that a copy of one never
// carries: the set-id and sticky bits, and write permission for the group or for others.
inline constexpr mode_t kUnsafeModeBits = S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH;

enum class ResourceType { kFile, kDirectory, kSymlink };

// One sealed resource.
struct SealedResource {
  ResourceType type = ResourceType::kFile;
  unsigned mode = 0;    // Permission bits.
  uint64_t size = 0;    // Files only.
  std::string sha256;   // Raw digest; files only.
  std::string target;   // Symbolic links only.
};

// Paths relative to Contents, "/"-separated.
using ResourceManifest = std::map<std::string, SealedResource>;

// Raw SHA-256 digests of files, by path relative to Contents.
using ResourceDigests = std::map<std::string, std::string>;

// The SHA-256 of a file's bytes, given in pieces as they are read or written.
class ResourceDigester {
 public:
  ResourceDigester();
  ResourceDigester(const ResourceDigester&) = delete;
  ResourceDigester& operator=(const ResourceDigester&) = delete;
  ~ResourceDigester();

  void Update(std::string_view bytes);
  // The raw digest of everything given; nothing may be given after it.
  std::string Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Scans the bundle at |bundle| into |manifest|, digests included. False when the bundle has
// anything beside Contents at its top, holds something that is neither a file, a folder nor a
// link, holds a file or folder with any of kUnsafeModeBits, or a file cannot be read.
[[nodiscard]] bool ScanBundleResources(const std::filesystem::path& bundle,
                                       ResourceManifest* manifest);

// The property-list text of |manifest|.
std::string SerializeResourceManifest(const ResourceManifest& manifest);

// Reads a manifest written by SerializeResourceManifest; false on any other text.
[[nodiscard]] bool ParseResourceManifest(std::string_view text, ResourceManifest* manifest);

// Whether the bundle at |bundle| holds exactly the resources of |signed_manifest|: the same
// paths of the same types, files of the same sizes and owner-executable bit (extraction applies
// the umask to the other permission bits, so only that one is compared), links with the same
// targets, no file or folder with any of kUnsafeModeBits and nothing in the signature folder but
// the manifest and the signature; only then the files' digests, each file read no further than
// its sealed size. A file found in |written_digests| (when given) is not read: its digest is the
// one its writer took of the bytes it wrote, where no one else could change them since.
bool BundleMatchesResourceManifest(const std::filesystem::path& bundle,
                                   const ResourceManifest& signed_manifest,
                                   const ResourceDigests* written_digests);

}  // namespace security

#endif  // PLATFORM_SECURITY_CODESIGN_CODE_RESOURCES_H_
