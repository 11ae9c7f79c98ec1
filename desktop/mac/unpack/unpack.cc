#include "desktop/mac/unpack/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/mac/unpack/apple_double.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"

namespace {

constexpr char kUnpackError[] = "Unpack error ";
constexpr size_t kBlockSize = 10240;
// The error number libarchive gives its own refusals of a path.
constexpr int kErrnoMisc = -1;
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                              ARCHIVE_EXTRACT_MAC_METADATA;

struct AppleDoubleRecord {
  std::filesystem::path temporary_path;  // Empty when no temporary file could be made.
  std::filesystem::path real_path;       // Relative to the target directory.
};

// The checks extraction makes of a path, for entries whose data we write ourselves: not
// absolute, no "..", and no symbolic link among its existing parent directories.
bool IsSafeEntryPath(archive* reader, const std::string& name) {
  if (name.starts_with('/')) {
    archive_set_error(reader, kErrnoMisc, "Path is absolute");
    return false;
  }
  std::filesystem::path path(name);
  std::filesystem::path prefix;
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      archive_set_error(reader, kErrnoMisc, "Path contains '..'");
      return false;
    }
    if (parts[i].empty() || parts[i] == "." || i + 1 == parts.size())
      continue;
    prefix /= parts[i];
    struct stat info;
    if (lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      archive_set_error(reader, kErrnoMisc, "Cannot extract through symlink %s",
                        prefix.c_str());
      return false;
    }
  }
  return true;
}

// Writes the data of the current entry into the file |path|.
int ReadEntryDataInto(archive* reader, const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    archive_set_error(reader, errno, "Cannot open temporary file");
    return ARCHIVE_FAILED;
  }
  char buffer[kBlockSize];
  int status = ARCHIVE_OK;
  while (true) {
    la_ssize_t n = archive_read_data(reader, buffer, sizeof(buffer));
    if (n == 0)
      break;
    if (n < 0) {
      status = static_cast<int>(n);
      break;
    }
    if (write(fd, buffer, static_cast<size_t>(n)) != n) {
      archive_set_error(reader, errno, "Cannot write temporary file");
      status = ARCHIVE_FAILED;
      break;
    }
  }
  close(fd);
  return status;
}

// Extracts every entry; the working directory is the target. Returns the loop's last status.
int ExtractEntries(archive* reader, const std::filesystem::path& target,
                   std::vector<AppleDoubleRecord>* apple_doubles) {
  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader, &entry);
    if (status != ARCHIVE_OK)
      return status;
    const char* pathname = archive_entry_pathname(entry);
    if (!pathname || !*pathname) {
      archive_set_error(reader, kErrnoMisc, "Entry has no path name");
      return ARCHIVE_FATAL;
    }
    std::string name(pathname);
    size_t slash = name.rfind('/');
    std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base_name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base_name.starts_with("._")) {
      if (!IsSafeEntryPath(reader, name))
        return ARCHIVE_FAILED;
      AppleDoubleRecord record;
      record.real_path = directory + base_name.substr(2);
      if (base::CreateTemporaryFileInDir(target, &record.temporary_path)) {
        apple_doubles->push_back(record);
        status = ReadEntryDataInto(reader, record.temporary_path);
        if (status != ARCHIVE_OK)
          return status;
        continue;
      }
      record.temporary_path.clear();
      apple_doubles->push_back(record);
    }
    status = archive_read_extract(reader, entry, kExtractFlags);
    if (status != ARCHIVE_OK)
      return status;
  }
}

// Makes a UTF-8 character type current on this thread for its lifetime, so that non-ASCII
// names convert whatever the process's locale.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_)
      previous_ = uselocale(locale_);
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;
  ~ScopedUtf8Locale() {
    if (locale_) {
      uselocale(previous_);
      freelocale(locale_);
    }
  }

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

bool UnpackArchive(const std::filesystem::path& archive_path,
                   const std::filesystem::path& target_path) {
  if (!base::CreateDirectories(target_path, 0700))
    return false;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::absolute(target_path, error);
  if (error)
    return false;
  archive* reader = archive_read_new();
  if (!reader)
    return false;
  if (archive_read_support_format_tar(reader) != ARCHIVE_OK ||
      archive_read_support_format_zip(reader) != ARCHIVE_OK ||
      archive_read_support_filter_xz(reader) != ARCHIVE_OK ||
      archive_read_open_filename(reader, archive_path.c_str(), kBlockSize) != ARCHIVE_OK) {
    archive_read_free(reader);
    return false;
  }
  int previous_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous_directory < 0 || chdir(target.c_str()) != 0) {
    if (previous_directory >= 0)
      close(previous_directory);
    archive_read_free(reader);
    return false;
  }

  std::vector<AppleDoubleRecord> apple_doubles;
  int status;
  {
    ScopedUtf8Locale utf8;
    status = ExtractEntries(reader, target, &apple_doubles);
  }
  bool result = status == ARCHIVE_EOF;
  if (!result) {
    const char* text = archive_error_string(reader);
    LOG(ERROR) << kUnpackError << archive_errno(reader) << ": " << (text ? text : "");
  }
  archive_read_free(reader);

  for (const AppleDoubleRecord& record : apple_doubles) {
    if (record.temporary_path.empty())
      continue;
    (void)unpack::ApplyAppleDouble(record.temporary_path, record.real_path);
    unlink(record.temporary_path.c_str());
  }

  CHECK(fchdir(previous_directory) == 0);
  close(previous_directory);
  return result;
}
