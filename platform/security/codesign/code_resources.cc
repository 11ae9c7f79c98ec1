#include "platform/security/codesign/code_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include <openssl/evp.h>
#include <plist/plist.h>

namespace security {

namespace {

constexpr char kFilesKey[] = "files";
constexpr char kDigestKey[] = "sha256";
constexpr char kModeKey[] = "mode";
constexpr char kSymlinkKey[] = "symlink";
constexpr size_t kSha256Length = 32;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using ScopedPlist = std::unique_ptr<void, PlistDeleter>;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 of the regular file at |path|, read in pieces so that large files stay out of memory.
bool DigestFile(const std::filesystem::path& path, std::string* digest) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  char buffer[1 << 16];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(n)) == 1;
  }
  close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context.get(), out, &length) != 1)
    return false;
  digest->assign(reinterpret_cast<char*>(out), length);
  return true;
}

}  // namespace

bool ScanBundleResources(const std::filesystem::path& bundle, ResourceManifest* manifest) {
  std::error_code error;
  // Anything beside Contents would lie outside what the signature covers.
  for (const auto& entry : std::filesystem::directory_iterator(bundle, error)) {
    if (entry.path().filename() != "Contents")
      return false;
  }
  if (error)
    return false;
  const std::filesystem::path contents = bundle / "Contents";
  const std::filesystem::path signature_folder = bundle / kCodeSignatureFolder;
  ResourceManifest scanned;
  std::filesystem::recursive_directory_iterator it(contents, error), end;
  if (error)
    return false;
  for (; it != end; it.increment(error)) {
    if (error)
      return false;
    const std::filesystem::path& path = it->path();
    if (path == signature_folder) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
      return false;
    SealedResource resource;
    resource.mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      continue;
    } else if (S_ISLNK(info.st_mode)) {
      resource.is_symlink = true;
      std::filesystem::path target = std::filesystem::read_symlink(path, error);
      if (error)
        return false;
      resource.target = target.string();
    } else if (S_ISREG(info.st_mode)) {
      if (!DigestFile(path, &resource.sha256))
        return false;
    } else {
      return false;
    }
    scanned.emplace(path.lexically_relative(contents).generic_string(), std::move(resource));
  }
  if (error)
    return false;
  *manifest = std::move(scanned);
  return true;
}

std::string SerializeResourceManifest(const ResourceManifest& manifest) {
  plist_t files = plist_new_dict();
  for (const auto& [path, resource] : manifest) {
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, kModeKey, plist_new_uint(resource.mode));
    if (resource.is_symlink) {
      plist_dict_set_item(entry, kSymlinkKey, plist_new_string(resource.target.c_str()));
    } else {
      plist_dict_set_item(entry, kDigestKey,
                          plist_new_data(resource.sha256.data(), resource.sha256.size()));
    }
    plist_dict_set_item(files, path.c_str(), entry);
  }
  ScopedPlist root(plist_new_dict());
  plist_dict_set_item(root.get(), kFilesKey, files);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string text(xml, length);
  free(xml);
  return text;
}

bool ParseResourceManifest(std::string_view text, ResourceManifest* manifest) {
  plist_t parsed = nullptr;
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
  while (ok) {
    char* key = nullptr;
    plist_t entry = nullptr;
    plist_dict_next_item(files, iter, &key, &entry);
    if (!key)
      break;
    std::string path(key);
    free(key);
    plist_t mode = entry ? plist_dict_get_item(entry, kModeKey) : nullptr;
    if (!entry || plist_get_node_type(entry) != PLIST_DICT || !mode ||
        plist_get_node_type(mode) != PLIST_UINT) {
      ok = false;
      break;
    }
    SealedResource resource;
    uint64_t mode_value = 0;
    plist_get_uint_val(mode, &mode_value);
    resource.mode = static_cast<unsigned>(mode_value & 07777);
    plist_t digest = plist_dict_get_item(entry, kDigestKey);
    plist_t target = plist_dict_get_item(entry, kSymlinkKey);
    if (digest && !target && plist_get_node_type(digest) == PLIST_DATA) {
      char* data = nullptr;
      uint64_t length = 0;
      plist_get_data_val(digest, &data, &length);
      resource.sha256.assign(data ? data : "", length);
      free(data);
      ok = resource.sha256.size() == kSha256Length;
    } else if (target && !digest && plist_get_node_type(target) == PLIST_STRING) {
      char* value = nullptr;
      plist_get_string_val(target, &value);
      resource.is_symlink = true;
      resource.target = value ? value : "";
      free(value);
    } else {
      ok = false;
    }
    result.emplace(std::move(path), std::move(resource));
  }
  free(iter);
  if (!ok)
    return false;
  *manifest = std::move(result);
  return true;
}

bool ResourceManifestsMatch(const ResourceManifest& signed_manifest,
                            const ResourceManifest& scanned) {
  if (signed_manifest.size() != scanned.size())
    return false;
  for (auto a = signed_manifest.begin(), b = scanned.begin(); a != signed_manifest.end();
       ++a, ++b) {
    const SealedResource& x = a->second;
    const SealedResource& y = b->second;
    if (a->first != b->first || x.is_symlink != y.is_symlink || x.sha256 != y.sha256 ||
        x.target != y.target || (x.mode & S_IXUSR) != (y.mode & S_IXUSR)) {
      return false;
    }
  }
  return true;
}

}  // namespace security
