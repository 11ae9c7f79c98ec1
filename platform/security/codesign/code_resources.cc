/*
 * Builds, stores and checks the resource manifest of a bundle. ListBundleResources walks Contents
 * by lstat alone, and checks the signature folder's shape instead of listing it.
 * ScanBundleResources adds SHA-256 digests through DigestFile and ResourceDigester.
 * SerializeResourceManifest and ParseResourceManifest convert the map to and from an XML property
 * list whose "files" dictionary holds one entry per path. BundleMatchesResourceManifest first
 * compares a fresh listing with the signed manifest through ListingMatches, and only then reads
 * files, each no further than its sealed size.
 */
#include "platform/security/codesign/code_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <system_error>

#include <openssl/evp.h>
#include <plist/plist.h>

#include "platform/base/logging.h"

namespace security {

namespace {

// Property-list keys. ParseEntry tells a file, a link and a folder apart by which of the last
// three keys an entry holds beside the mode.
constexpr char kFilesKey[] = "files";
constexpr char kDigestKey[] = "sha256";
constexpr char kSizeKey[] = "size";
constexpr char kModeKey[] = "mode";
constexpr char kSymlinkKey[] = "symlink";
constexpr char kDirectoryKey[] = "directory";
constexpr size_t kSha256Length = 32;
// What the signature folder may hold, by name relative to it.
constexpr const char* kSignatureFolderFiles[] = {"CodeResources", "CodeSignature"};

// Frees a whole plist tree on scope exit. It is used for roots only: items set into a dictionary
// are freed with that dictionary's root.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using ScopedPlist = std::unique_ptr<void, PlistDeleter>;

// A symbolic link's own mode is not checked, since on Linux it is always 0777 and so always holds
// the group- and other-write bits.
bool HasUnsafeMode(const struct stat& info) {
  return !S_ISLNK(info.st_mode) && (info.st_mode & kUnsafeModeBits) != 0;
}

// SHA-256 of the regular file at |path|, which must hold exactly |size| bytes; read in pieces,
// and no further once more than |size| bytes came, so that a file grown since it was listed
// costs no more.
bool DigestFile(const std::filesystem::path& path, uint64_t size, std::string* digest) {
  // O_NONBLOCK: what was listed as a file may have been swapped for a FIFO since.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  // fstat on the opened descriptor rather than on the path, so the type checked is that of what is
  // actually read. O_NOFOLLOW has already refused a link at the last component.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ResourceDigester digester;
  uint64_t total = 0;
  char buffer[1 << 16];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    // A read interrupted by a signal is retried rather than taken as a failure.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // At end of file this succeeds only if exactly |size| bytes came, so a file shrunk since it
      // was listed fails too.
      ok = n == 0 && total == size;
      break;
    }
    total += static_cast<uint64_t>(n);
    // With size 100000, the first 65536-byte read passes, and the second brings the total to
    // 131072 and ends the loop. At most one buffer past |size| is ever read.
    ok = total <= size;
    digester.Update(std::string_view(buffer, static_cast<size_t>(n)));
  }
  close(fd);
  if (!ok)
    return false;
  *digest = digester.Finish();
  return true;
}

// Whether the signature folder holds nothing but the manifest and the signature, as files of
// safe modes.
bool IsSignatureFolderClean(const std::filesystem::path& folder) {
  std::error_code error;
  // The error code only catches a failure to open the folder. An empty folder passes, since only
  // the entries present are checked.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    struct stat info;
    // Each entry must carry one of the two listed names, be a regular file (lstat, so a link to
    // one fails) and be free of unsafe mode bits.
    if (std::find(std::begin(kSignatureFolderFiles), std::end(kSignatureFolderFiles), name) ==
            std::end(kSignatureFolderFiles) ||
        lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        HasUnsafeMode(info)) {
      return false;
    }
  }
  return !error;
}

// Lists the bundle at |bundle| from metadata alone: types, modes, sizes and link targets, no
// digests. The checks that need no file's bytes are made here (see ScanBundleResources).
bool ListBundleResources(const std::filesystem::path& bundle, ResourceManifest* listing) {
  const std::filesystem::path contents = bundle / "Contents";
  const std::filesystem::path signature_folder = bundle / kCodeSignatureFolder;
  struct stat info;
  // The bundle path itself is followed through a link (stat) but must be free of unsafe bits.
  // Contents is taken with lstat and must be a real directory.
  if (stat(bundle.c_str(), &info) != 0 || HasUnsafeMode(info) ||
      lstat(contents.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || HasUnsafeMode(info)) {
    return false;
  }
  std::error_code error;
  // Anything beside Contents would lie outside what the signature covers.
  for (const auto& entry : std::filesystem::directory_iterator(bundle, error)) {
    if (entry.path().filename() != "Contents")
      return false;
  }
  if (error)
    return false;
  ResourceManifest listed;
  // Walk order is whatever the file system gives; the map sorts the paths, and ListingMatches
  // relies on that order.
  std::filesystem::recursive_directory_iterator it(contents, error), end;
  if (error)
    return false;
  // increment(error) rather than ++, so a failing step sets |error| instead of throwing. It is
  // checked at the top of the next pass and again after the loop.
  for (; it != end; it.increment(error)) {
    if (error)
      return false;
    const std::filesystem::path& path = it->path();
    if (lstat(path.c_str(), &info) != 0 || HasUnsafeMode(info))
      return false;
    // The signature folder is neither listed nor entered. It must be a directory holding only the
    // two signature files.
    if (path == signature_folder) {
      it.disable_recursion_pending();
      if (!S_ISDIR(info.st_mode) || !IsSignatureFolderClean(path))
        return false;
      continue;
    }
    SealedResource resource;
    // Keeps the permission, set-id and sticky bits and drops the type bits: st_mode 0100755 gives
    // 0755.
    resource.mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      resource.type = ResourceType::kDirectory;
    } else if (S_ISLNK(info.st_mode)) {
      resource.type = ResourceType::kSymlink;
      std::filesystem::path target = std::filesystem::read_symlink(path, error);
      if (error)
        return false;
      resource.target = target.string();
    } else if (S_ISREG(info.st_mode)) {
      // Regular files get only their size here. That size later bounds how far DigestFile reads.
      resource.size = static_cast<uint64_t>(info.st_size);
    } else {
      return false;
    }
    // Keys are relative to Contents: <bundle>/Contents/MacOS/app becomes "MacOS/app".
    listed.emplace(path.lexically_relative(contents).generic_string(), std::move(resource));
  }
  if (error)
    return false;
  *listing = std::move(listed);
  return true;
}

// Whether |listed| (from ListBundleResources) agrees with |signed_manifest| in everything but
// the digests.
bool ListingMatches(const ResourceManifest& signed_manifest, const ResourceManifest& listed) {
  // Both maps are sorted by path, so once their sizes are equal they can be walked in step, entry
  // against entry.
  if (signed_manifest.size() != listed.size())
    return false;
  for (auto a = signed_manifest.begin(), b = listed.begin(); a != signed_manifest.end();
       ++a, ++b) {
    const SealedResource& x = a->second;
    const SealedResource& y = b->second;
    if (a->first != b->first || x.type != y.type)
      return false;
    // Of a file's mode, only the owner-execute bit is compared. Directory and link modes are not
    // compared at all.
    if (x.type == ResourceType::kFile &&
        (x.size != y.size || (x.mode & S_IXUSR) != (y.mode & S_IXUSR))) {
      return false;
    }
    if (x.type == ResourceType::kSymlink && x.target != y.target)
      return false;
  }
  return true;
}

// The resource of one manifest entry; false when it is not one of the three forms written.
bool ParseEntry(plist_t entry, SealedResource* resource) {
  plist_t mode = entry ? plist_dict_get_item(entry, kModeKey) : nullptr;
  // Every form needs a dictionary with an unsigned mode. The key count then allows exactly one
  // form, so an entry with any extra key is refused.
  if (!entry || plist_get_node_type(entry) != PLIST_DICT || !mode ||
      plist_get_node_type(mode) != PLIST_UINT) {
    return false;
  }
  uint64_t mode_value = 0;
  plist_get_uint_val(mode, &mode_value);
  resource->mode = static_cast<unsigned>(mode_value & 07777);
  plist_t digest = plist_dict_get_item(entry, kDigestKey);
  plist_t size = plist_dict_get_item(entry, kSizeKey);
  plist_t target = plist_dict_get_item(entry, kSymlinkKey);
  plist_t directory = plist_dict_get_item(entry, kDirectoryKey);
  const uint32_t keys = plist_dict_get_size(entry);
  // File form: digest, size and mode, and nothing else.
  if (digest && size && keys == 3 && plist_get_node_type(digest) == PLIST_DATA &&
      plist_get_node_type(size) == PLIST_UINT) {
    char* data = nullptr;
    uint64_t length = 0;
    plist_get_data_val(digest, &data, &length);
    // plist_get_data_val hands back a heap copy. Null data gives an empty digest, which then fails
    // the 32-byte length check below.
    resource->sha256.assign(data ? data : "", length);
    free(data);
    plist_get_uint_val(size, &resource->size);
    resource->type = ResourceType::kFile;
    return resource->sha256.size() == kSha256Length;
  }
  if (target && keys == 2 && plist_get_node_type(target) == PLIST_STRING) {
    char* value = nullptr;
    plist_get_string_val(target, &value);
    resource->type = ResourceType::kSymlink;
    resource->target = value ? value : "";
    free(value);
    return true;
  }
  // Folder form: the directory flag must be true, as SerializeResourceManifest writes it; false is
  // refused.
  if (directory && keys == 2 && plist_get_node_type(directory) == PLIST_BOOLEAN) {
    uint8_t value = 0;
    plist_get_bool_val(directory, &value);
    resource->type = ResourceType::kDirectory;
    return value != 0;
  }
  return false;
}

}  // namespace

// Keeps the OpenSSL digest context out of the header; EVP_MD_CTX_free releases it when the
// digester is destroyed.
struct ResourceDigester::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

ResourceDigester::ResourceDigester() : context_(std::make_unique<Context>()) {
  // A failure to allocate or initialise the context is fatal through CHECK, rather than leaving a
  // digester that cannot hash.
  CHECK(context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) == 1);
}

ResourceDigester::~ResourceDigester() = default;

void ResourceDigester::Update(std::string_view bytes) {
  CHECK(EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) == 1);
}

std::string ResourceDigester::Finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For SHA-256 the length comes back as 32.
  CHECK(EVP_DigestFinal_ex(context_->md.get(), out, &length) == 1);
  return std::string(reinterpret_cast<char*>(out), length);
}

bool ScanBundleResources(const std::filesystem::path& bundle, ResourceManifest* manifest) {
  ResourceManifest scanned;
  if (!ListBundleResources(bundle, &scanned))
    return false;
  const std::filesystem::path contents = bundle / "Contents";
  // Digests are taken only after the whole listing has passed, and only for files. The first
  // unreadable or changed file fails the scan and leaves |manifest| untouched.
  for (auto& [path, resource] : scanned) {
    if (resource.type == ResourceType::kFile &&
        !DigestFile(contents / path, resource.size, &resource.sha256)) {
      return false;
    }
  }
  *manifest = std::move(scanned);
  return true;
}

std::string SerializeResourceManifest(const ResourceManifest& manifest) {
  plist_t files = plist_new_dict();
  for (const auto& [path, resource] : manifest) {
    plist_t entry = plist_new_dict();
    // Mode first for every type, then the one key that marks the type, giving exactly the
    // dictionary shapes ParseEntry accepts.
    plist_dict_set_item(entry, kModeKey, plist_new_uint(resource.mode));
    switch (resource.type) {
      case ResourceType::kFile:
        plist_dict_set_item(entry, kSizeKey, plist_new_uint(resource.size));
        plist_dict_set_item(entry, kDigestKey,
                            plist_new_data(resource.sha256.data(), resource.sha256.size()));
        break;
      case ResourceType::kDirectory:
        plist_dict_set_item(entry, kDirectoryKey, plist_new_bool(1));
        break;
      case ResourceType::kSymlink:
        plist_dict_set_item(entry, kSymlinkKey, plist_new_string(resource.target.c_str()));
        break;
    }
    // Each entry becomes the files dictionary's item under its Contents-relative path.
    plist_dict_set_item(files, path.c_str(), entry);
  }
  ScopedPlist root(plist_new_dict());
  plist_dict_set_item(root.get(), kFilesKey, files);
  char* xml = nullptr;
  uint32_t length = 0;
  // libplist returns a malloc'd buffer, which is copied into |text| and then freed.
  plist_to_xml(root.get(), &xml, &length);
  std::string text(xml, length);
  free(xml);
  return text;
}

bool ParseResourceManifest(std::string_view text, ResourceManifest* manifest) {
  plist_t parsed = nullptr;
  // |parsed| starts null, so text that does not parse leaves nothing, and the check below refuses
  // it.
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &parsed);
  ScopedPlist root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
    return false;
  plist_t files = plist_dict_get_item(root.get(), kFilesKey);
  if (!files || plist_get_node_type(files) != PLIST_DICT)
    return false;
  ResourceManifest result;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(files, &iter);
  bool ok = true;
  // Stops at the first entry ParseEntry refuses. The partial result is then discarded.
  while (ok) {
    char* key = nullptr;
    plist_t entry = nullptr;
    plist_dict_next_item(files, iter, &key, &entry);
    // A null key means the iterator has passed the last item.
    if (!key)
      break;
    std::string path(key);
    free(key);
    SealedResource resource;
    ok = ParseEntry(entry, &resource);
    result.emplace(std::move(path), std::move(resource));
  }
  free(iter);
  if (!ok)
    return false;
  *manifest = std::move(result);
  return true;
}

bool BundleMatchesResourceManifest(const std::filesystem::path& bundle,
                                   const ResourceManifest& signed_manifest,
                                   const ResourceDigests* written_digests) {
  ResourceManifest listed;
  // Cheap checks come first: a listing mismatch rejects the bundle without reading a single file.
  if (!ListBundleResources(bundle, &listed) || !ListingMatches(signed_manifest, listed))
    return false;
  const std::filesystem::path contents = bundle / "Contents";
  for (const auto& [path, resource] : signed_manifest) {
    if (resource.type != ResourceType::kFile)
      continue;
    std::string digest;
    // A digest from |written_digests| takes the place of reading that file. Any other file is read
    // through DigestFile, bounded by its signed size.
    if (written_digests && written_digests->contains(path))
      digest = written_digests->at(path);
    else if (!DigestFile(contents / path, resource.size, &digest))
      return false;
    // Raw digests are compared, and the first mismatch ends the check.
    if (digest != resource.sha256)
      return false;
  }
  return true;
}

}  // namespace security
