/*
 * Opens bundle directories and answers path, information and localized-text queries about them,
 * with every read of file contents going through one contained read. bundleWithPath strips
 * trailing slashes and reads Contents/Info.plist through ReadContainedFileOf before the Bundle
 * exists; readContainedFile and the strings-table loader use the same path afterwards. A contained
 * read opens the file, compares the resolved path of the open descriptor with the resolved bundle
 * path, then reads at most one byte past the bound.
 */
#include "platform/foundation/bundle.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"

namespace foundation {

namespace {

constexpr char kDefaultStringsTable[] = "Localizable";
// The localization folders an English system looks in, in order.
constexpr const char* kEnglishLocalizations[] = {"en.lproj", "English.lproj", "Base.lproj"};
// A table holds a few hundred texts, an information property list a few dozen keys; the bound
// keeps a huge file out of memory.
constexpr size_t kMaxStringsTableBytes = size_t{1} << 20;
constexpr size_t kMaxInfoPlistBytes = size_t{1} << 20;
constexpr char kUnreadableStringsTableMessage[] = "Cannot parse the strings table ";
constexpr char kOutsideBundleMessage[] = "Not reading a file that lies outside the bundle: ";
constexpr char kTooLargeMessage[] = "Not reading a file larger than ";
constexpr char kBytesMessage[] = " bytes: ";

// The path, every link resolved, of what |fd| has open; empty when it has none.
std::string ResolvedPathOf(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // One byte is kept back so the text fits the buffer. A failed readlink (-1) or a zero length
  // gives an empty path, which no bundle prefix matches, so the caller refuses the file.
  ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// A path component names a file inside the bundle only when it cannot climb out of it.
bool IsPlainName(const std::string& name) {
  // Rejects names such as ".." or "a/b", which would move out of the folder they are joined to.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string StripTrailingSlashes(std::string path) {
  // A lone "/" is kept so the root stays a path; "/x/Test.app//" becomes "/x/Test.app".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// readContainedFile on the open regular file |fd| of |path|, for the bundle at |bundle_path|.
Bundle::ContainedFile ReadContainedOpenFile(int fd, const std::string& path,
                                            const std::string& bundle_path, size_t max_bytes,
                                            std::string* contents) {
  // Judged on what was opened, so that no link changed after a look decides it.
  char* bundle = realpath(bundle_path.c_str(), nullptr);
  // The trailing slash stops a sibling that shares the prefix: for /t/Test.app, the file
  // /t/Test.app2/x does not start with "/t/Test.app/". When realpath cannot resolve the bundle
  // path, this stays empty and every file is refused.
  const std::string inside = bundle ? std::string(bundle) + "/" : std::string();
  free(bundle);
  if (inside.empty() || !ResolvedPathOf(fd).starts_with(inside)) {
    LOG(ERROR) << kOutsideBundleMessage << path;
    return Bundle::ContainedFile::kRefused;
  }
  std::string data;
  // One byte past the bound tells a larger file, whatever size it claims.
  if (!base::ReadFromFileDescriptor(fd, max_bytes + 1, &data))
    return Bundle::ContainedFile::kUnusable;
  // With a bound of 1048576, up to 1048577 bytes are read; getting all 1048577 means the file is
  // larger, so it is refused.
  if (data.size() > max_bytes) {
    LOG(ERROR) << kTooLargeMessage << max_bytes << kBytesMessage << path;
    return Bundle::ContainedFile::kRefused;
  }
  *contents = std::move(data);
  return Bundle::ContainedFile::kRead;
}

// readContainedFile for the bundle at |bundle_path|.
Bundle::ContainedFile ReadContainedFileOf(const std::string& bundle_path, const std::string& path,
                                          size_t max_bytes, std::string* contents) {
  // A failed open counts as unusable, not refused, so the strings lookup goes on to the next
  // localization.
  const int fd = base::OpenRegularFileForReading(path);
  if (fd < 0)
    return Bundle::ContainedFile::kUnusable;
  const Bundle::ContainedFile result =
      ReadContainedOpenFile(fd, path, bundle_path, max_bytes, contents);
  close(fd);
  return result;
}

}  // namespace

Bundle::Bundle(std::string path, PlistDictionary info)
    : path_(std::move(path)), info_(std::move(info)) {}

std::unique_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
  if (path.empty() || !base::DirectoryExists(path))
    return nullptr;
  std::string bundle_path = StripTrailingSlashes(path);
  PlistDictionary info;
  // The downloaded browser's bundle is judged by it before any signature is: read as any file
  // of the bundle read for its contents is.
  std::string bytes;
  // The Bundle does not exist yet, so the free function gets the stripped path that
  // readContainedFile would later take from path_.
  if (ReadContainedFileOf(bundle_path, bundle_path + "/Contents/Info.plist", kMaxInfoPlistBytes,
                          &bytes) == ContainedFile::kRead) {
    std::optional<PlistValue> read = ParsePropertyList(bytes);
    // A file that is refused, unusable or unparsable, or whose top level is not a dictionary,
    // leaves info empty.
    if (read && read->is_dictionary())
      info = std::move(*read->GetIfDictionary());
  }
  // Uses new rather than make_unique, which could not reach the private constructor.
  return std::unique_ptr<Bundle>(new Bundle(std::move(bundle_path), std::move(info)));
}

std::string Bundle::BundlePathForExecutable(const std::string& executable_path) {
  size_t slash = executable_path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  std::string directory = executable_path.substr(0, slash);
  constexpr std::string_view kInside = "/Contents/MacOS";
  // The length test keeps "/Contents/MacOS/exe" from yielding an empty path; that case falls
  // through and returns "/Contents/MacOS".
  if (directory.size() > kInside.size() && directory.ends_with(kInside))
    return directory.substr(0, directory.size() - kInside.size());
  // For "/init" the directory is empty and "/" is returned; a path with no slash already gave "."
  // above.
  return directory.empty() ? "/" : directory;
}

const Bundle* Bundle::mainBundle() {
  // The language makes this function-static initialisation run once, even across threads; the
  // released Bundle is never freed.
  static const Bundle* main_bundle = [] {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    CHECK(length > 0);
    std::string path =
        BundlePathForExecutable(std::string(buffer, static_cast<size_t>(length)));
    std::unique_ptr<Bundle> bundle = bundleWithPath(path);
    CHECK(bundle);
    return bundle.release();
  }();
  return main_bundle;
}

const PlistValue* Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  return FindPlistKey(info_, key);
}

std::string Bundle::bundleIdentifier() const {
  const PlistValue* value = objectForInfoDictionaryKey("CFBundleIdentifier");
  return value && value->GetIfString() ? *value->GetIfString() : std::string();
}

std::string Bundle::executablePath() const {
  const PlistValue* value = objectForInfoDictionaryKey("CFBundleExecutable");
  if (!value || !value->GetIfString())
    return std::string();
  return pathForAuxiliaryExecutable(*value->GetIfString());
}

std::string Bundle::pathForAuxiliaryExecutable(const std::string& name) const {
  if (!IsPlainName(name))
    return std::string();
  std::string path = path_ + "/Contents/MacOS/" + name;
  return base::PathExists(path) ? path : std::string();
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const {
  // "product_logo_32" with "png" gives "product_logo_32.png"; an empty type uses the name alone.
  // The joined name is what must pass IsPlainName.
  std::string file = type.empty() ? name : name + "." + type;
  if (!IsPlainName(file))
    return std::string();
  std::string path = path_ + "/Contents/Resources/" + file;
  return base::PathExists(path) ? path : std::string();
}


Bundle::ContainedFile Bundle::readContainedFile(const std::string& path, size_t max_bytes,
                                               std::string* contents) const {
  return ReadContainedFileOf(path_, path, max_bytes, contents);
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value,
                                          const std::string& table) const {
  {
    // The lock covers the table load and the copy of the found text; the fallback below needs no
    // shared state.
    std::lock_guard<std::mutex> hold(tables_lock_);
    const StringsTable& strings = StringsTableNamed(table.empty() ? kDefaultStringsTable : table);
    auto found = strings.find(key);
    // A key found with empty text returns that empty text, not the fallback.
    if (found != strings.end()) return found->second;
  }
  return value.empty() ? key : value;
}

const StringsTable& Bundle::StringsTableNamed(const std::string& table) const {
  auto known = tables_.find(table);
  if (known != tables_.end()) return known->second;
  // The entry is inserted before any read, so a table that is missing, refused or unparsable stays
  // cached as empty and its error is logged only on the first lookup.
  StringsTable& strings = tables_[table];
  const std::string file = table + ".strings";
  if (!IsPlainName(file)) return strings;
  for (const char* localization : kEnglishLocalizations) {
    const std::string path = path_ + "/Contents/Resources/" + localization + "/" + file;
    std::string data;
    const ContainedFile read = readContainedFile(path, kMaxStringsTableBytes, &data);
    // Only a missing or unreadable file moves on to the next localization.
    if (read == ContainedFile::kUnusable) continue;
    // A refusal ends the search with an empty table, so a later localization never stands in for a
    // refused file.
    if (read == ContainedFile::kRefused) break;
    std::string error;
    std::optional<StringsTable> parsed = ParseStringsFile(data, &error);
    if (parsed) {
      strings = std::move(*parsed);
    } else {
      LOG(ERROR) << kUnreadableStringsTableMessage << path << ": " << error;
    }
    // A parse failure also ends the search, leaving the table empty rather than falling back to a
    // later localization.
    break;
  }
  return strings;
}

}  // namespace foundation
