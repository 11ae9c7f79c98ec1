#include "desktop/mac/unpack/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/mac/unpack/apple_double.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/security/codesign/code_resources.h"

namespace {

constexpr char kUnpackError[] = "Unpack error ";
constexpr char kSpecialFileRefused[] = "Entry is a device, FIFO or socket: ";
constexpr char kEntryTooLarge[] = "Entry is larger than ";
constexpr char kAppleDoubleTooLarge[] = "AppleDouble entry is larger than ";
constexpr char kArchiveTooLarge[] = "Archive expands to more than ";
constexpr char kBytesAt[] = " bytes: ";
constexpr char kTooManyEntries[] = "Archive holds more than ";
constexpr char kEntriesAt[] = " entries: ";
constexpr char kExistingFileRefused[] = "Entry reaches a file that was in the target before: ";
constexpr size_t kBlockSize = 10240;
// The error number libarchive gives its own refusals of a path.
constexpr int kErrnoMisc = -1;
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                              ARCHIVE_EXTRACT_MAC_METADATA;
// A browser package unpacks to about a gigabyte in tens of thousands of files, none of them more
// than a few hundred megabytes: these bounds are far above it, so only a hostile archive meets
// them, and they keep such an archive from filling the disk.
constexpr UnpackLimits kLimits = {
    .total_bytes = uint64_t{8} << 30,
    .entry_bytes = uint64_t{2} << 30,
    .entries = 100000,
};
// What an entry costs the disk at the least: a folder takes a block of its own, and every entry
// an inode, whatever it declares. Charged so that a small archive of countless empty folders,
// files or links cannot fill the disk either.
constexpr uint64_t kEntryBlockBytes = 4096;

struct AppleDoubleRecord {
  std::filesystem::path temporary_path;  // Empty when no temporary file could be made.
  std::filesystem::path real_path;       // Relative to the target directory.
};

// The state of one extraction. Every entry is charged by the larger of the size it declares and
// how far its data reaches, so neither a sparse file nor a size told only after the data hides.
struct Extraction {
  Extraction(archive* reader, archive* disk, const UnpackLimits& limits,
             std::set<std::string> names_before)
      : reader(reader), disk(disk), limits(limits), foreign_names(std::move(names_before)) {}

  archive* const reader;
  archive* const disk;  // Writes the entries, relative to the working directory (the target).
  const UnpackLimits limits;
  uint64_t written = 0;
  uint64_t entries = 0;
  // The names at the top of the target that the extraction did not make: the files saved there
  // before it (the package and the other downloads), and its own temporary files.
  std::set<std::string> foreign_names;
  std::vector<AppleDoubleRecord> apple_doubles;
  // The folders above every entry written, which the disk writer may have made itself.
  std::set<std::filesystem::path> folders;
};

// The limit of one entry and the start of the message that refuses it.
struct EntryLimit {
  uint64_t bytes;
  const char* too_large;
};

// False, with the reader's error set, when the entry |name| reaching |size| bytes would pass
// its own limit or, with what was written before it, the limit of the whole extraction.
bool WithinLimits(const Extraction& x, const std::string& name, uint64_t size,
                  const EntryLimit& limit) {
  std::string refusal;
  if (size > limit.bytes)
    refusal = limit.too_large + std::to_string(limit.bytes);
  else if (size > x.limits.total_bytes - x.written)
    refusal = kArchiveTooLarge + std::to_string(x.limits.total_bytes);
  else
    return true;
  archive_set_error(x.reader, kErrnoMisc, "%s%s%s", refusal.c_str(), kBytesAt, name.c_str());
  return false;
}

// What an entry declares, at least one block; one too large for any limit when negative.
uint64_t DeclaredSize(archive_entry* entry) {
  const uint64_t size =
      archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
  return std::max(size, kEntryBlockBytes);
}

// The first name of the relative path |path| that is not ".", or empty.
std::string FirstName(const std::string& path) {
  for (const std::filesystem::path& part : std::filesystem::path(path)) {
    if (!part.empty() && part != ".")
      return part.string();
  }
  return std::string();
}

// False, with the reader's error set, when the entry |name| would replace, write into or link
// to a file that the extraction did not make: its own path, its hard-link target (a link shares
// and may write the linked file's data) and, for an AppleDouble entry, the path that gets its
// attributes.
bool ReachesOnlyItsOwnFiles(const Extraction& x, archive_entry* entry, const std::string& name,
                            const std::string& described) {
  const char* hard_link = archive_entry_hardlink(entry);
  for (const std::string& path : {name, described, std::string(hard_link ? hard_link : "")}) {
    if (!path.empty() && x.foreign_names.contains(FirstName(path))) {
      archive_set_error(x.reader, kErrnoMisc, "%s%s", kExistingFileRefused, name.c_str());
      return false;
    }
  }
  return true;
}

// The names in the folder |path|, without "." and ".."; none when it cannot be read whole.
std::optional<std::set<std::string>> NamesIn(const std::filesystem::path& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir)
    return std::nullopt;
  std::set<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  const bool complete = errno == 0;
  closedir(dir);
  if (!complete)
    return std::nullopt;
  return names;
}

bool IsDeviceFifoOrSocket(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFCHR:
    case AE_IFBLK:
    case AE_IFIFO:
    case AE_IFSOCK:
      return true;
    default:
      return false;
  }
}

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

// Writes the data of the current entry |name| into the file |path|, in pieces, no further than
// |limit| allows; |size| gets how much there was.
int ReadEntryDataInto(const Extraction& x, const std::string& name, const EntryLimit& limit,
                      const std::filesystem::path& path, uint64_t* size) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    archive_set_error(x.reader, errno, "Cannot open temporary file");
    return ARCHIVE_FAILED;
  }
  char buffer[kBlockSize];
  int status = ARCHIVE_OK;
  *size = 0;
  while (true) {
    la_ssize_t n = archive_read_data(x.reader, buffer, sizeof(buffer));
    if (n == 0)
      break;
    if (n < 0) {
      status = static_cast<int>(n);
      break;
    }
    if (!WithinLimits(x, name, *size + static_cast<uint64_t>(n), limit)) {
      status = ARCHIVE_FAILED;
      break;
    }
    if (write(fd, buffer, static_cast<size_t>(n)) != n) {
      archive_set_error(x.reader, errno, "Cannot write temporary file");
      status = ARCHIVE_FAILED;
      break;
    }
    *size += static_cast<uint64_t>(n);
  }
  close(fd);
  return status;
}

// Gives the reader the disk writer's error, for the log line.
void TakeDiskError(const Extraction& x) {
  const char* text = archive_error_string(x.disk);
  archive_set_error(x.reader, archive_errno(x.disk), "%s", text ? text : "");
}

// Writes the current entry |name| to disk as archive_read_extract does, its data no further than
// |limit| allows; |extent| gets how far the data reached.
int WriteEntry(const Extraction& x, archive_entry* entry, const std::string& name,
               const EntryLimit& limit, uint64_t* extent) {
  *extent = 0;
  int status = archive_write_header(x.disk, entry);
  if (status != ARCHIVE_OK) {
    TakeDiskError(x);
  } else if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) > 0) {
    while (true) {
      const void* data;
      size_t size;
      la_int64_t offset;
      status = archive_read_data_block(x.reader, &data, &size, &offset);
      if (status == ARCHIVE_EOF) {
        status = ARCHIVE_OK;
        break;
      }
      if (status != ARCHIVE_OK)
        break;
      uint64_t end = static_cast<uint64_t>(offset) + size;
      if (offset < 0 || end < size)
        end = UINT64_MAX;
      if (!WithinLimits(x, name, end, limit)) {
        status = ARCHIVE_FAILED;
        break;
      }
      *extent = std::max(*extent, end);
      if (archive_write_data_block(x.disk, data, size, offset) < ARCHIVE_OK) {
        TakeDiskError(x);
        status = ARCHIVE_FAILED;
        break;
      }
    }
  }
  int finished = archive_write_finish_entry(x.disk);
  if (finished != ARCHIVE_OK && status == ARCHIVE_OK)
    TakeDiskError(x);
  return std::min(status, finished);
}

// Extracts every entry; the working directory is the target. Returns the loop's last status.
int ExtractEntries(Extraction& x, const std::filesystem::path& target) {
  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(x.reader, &entry);
    if (status != ARCHIVE_OK)
      return status;
    const char* pathname = archive_entry_pathname(entry);
    if (!pathname || !*pathname) {
      archive_set_error(x.reader, kErrnoMisc, "Entry has no path name");
      return ARCHIVE_FATAL;
    }
    std::string name(pathname);
    if (++x.entries > x.limits.entries) {
      archive_set_error(x.reader, kErrnoMisc, "%s%s%s", kTooManyEntries,
                        std::to_string(x.limits.entries).c_str(), (kEntriesAt + name).c_str());
      return ARCHIVE_FAILED;
    }
    // A bundle holds none; a device node that the copy as root installed would hand the device
    // to whoever can open it, and a FIFO would block whoever reads it.
    if (IsDeviceFifoOrSocket(entry)) {
      archive_set_error(x.reader, kErrnoMisc, "%s%s", kSpecialFileRefused, name.c_str());
      return ARCHIVE_FAILED;
    }
    size_t slash = name.rfind('/');
    std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base_name = slash == std::string::npos ? name : name.substr(slash + 1);
    const bool apple_double = base_name.starts_with("._");
    const EntryLimit limit = apple_double
                                 ? EntryLimit{unpack::kMaxAppleDoubleSize, kAppleDoubleTooLarge}
                                 : EntryLimit{x.limits.entry_bytes, kEntryTooLarge};
    const std::string described = apple_double ? directory + base_name.substr(2) : "";
    if (!ReachesOnlyItsOwnFiles(x, entry, name, described))
      return ARCHIVE_FAILED;
    const uint64_t declared = DeclaredSize(entry);
    if (!WithinLimits(x, name, declared, limit))
      return ARCHIVE_FAILED;
    uint64_t extent = 0;
    if (apple_double) {
      if (!IsSafeEntryPath(x.reader, name))
        return ARCHIVE_FAILED;
      AppleDoubleRecord record;
      record.real_path = described;
      if (base::CreateTemporaryFileInDir(target, &record.temporary_path)) {
        x.foreign_names.insert(record.temporary_path.filename().string());
        status = ReadEntryDataInto(x, name, limit, record.temporary_path, &extent);
        if (status != ARCHIVE_OK) {
          unlink(record.temporary_path.c_str());
          return status;
        }
        x.apple_doubles.push_back(record);
        x.written += std::max(declared, extent);
        continue;
      }
      record.temporary_path.clear();
      x.apple_doubles.push_back(record);
    }
    // The signature check refuses these bits, and the copy as root must not get them: the
    // writer keeps the archive's mode less the umask, and a umask of 002 lets the group write.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~security::kUnsafeModeBits);
    status = WriteEntry(x, entry, name, limit, &extent);
    if (status != ARCHIVE_OK)
      return status;
    x.written += std::max(declared, extent);
    // A folder already listed has its parents listed too.
    std::filesystem::path folder = std::filesystem::path(name).lexically_normal();
    while (folder.has_parent_path() && folder.parent_path() != folder) {
      folder = folder.parent_path();
      if (!x.folders.insert(folder).second)
        break;
    }
  }
}

// Takes the bits the signature check refuses from the folders above the entries: those the disk
// writer made for an entry got 0777 less the umask. Each of them lies above an entry that was
// written through real folders only (the writer refuses links on the way), and a folder that is
// not empty is never replaced, so none is reached through a link.
void ClearUnsafeFolderModes(const std::set<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    struct stat info;
    if (lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_mode & security::kUnsafeModeBits) != 0) {
      (void)chmod(folder.c_str(), info.st_mode & 07777 & ~security::kUnsafeModeBits);
    }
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
  return UnpackArchiveWithLimits(archive_path, target_path, kLimits);
}

bool UnpackArchiveWithLimits(const std::filesystem::path& archive_path,
                             const std::filesystem::path& target_path,
                             const UnpackLimits& limits) {
  if (!base::CreateDirectories(target_path, 0700))
    return false;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::absolute(target_path, error);
  if (error)
    return false;
  std::optional<std::set<std::string>> names = NamesIn(target);
  if (!names)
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
  archive* disk = archive_write_disk_new();
  if (!disk) {
    archive_read_free(reader);
    return false;
  }
  archive_write_disk_set_options(disk, kExtractFlags);
  int previous_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous_directory < 0 || chdir(target.c_str()) != 0) {
    if (previous_directory >= 0)
      close(previous_directory);
    archive_write_free(disk);
    archive_read_free(reader);
    return false;
  }

  Extraction extraction(reader, disk, limits, std::move(*names));
  int status;
  {
    ScopedUtf8Locale utf8;
    status = ExtractEntries(extraction, target);
  }
  bool result = status == ARCHIVE_EOF;
  if (!result) {
    const char* text = archive_error_string(reader);
    LOG(ERROR) << kUnpackError << archive_errno(reader) << ": " << (text ? text : "");
  }
  // Closing the disk writer gives the directories their times and modes, now that nothing goes
  // into them.
  archive_write_free(disk);
  archive_read_free(reader);
  ClearUnsafeFolderModes(extraction.folders);

  for (const AppleDoubleRecord& record : extraction.apple_doubles) {
    if (record.temporary_path.empty())
      continue;
    (void)unpack::ApplyAppleDouble(record.temporary_path, record.real_path);
    unlink(record.temporary_path.c_str());
  }

  CHECK(fchdir(previous_directory) == 0);
  close(previous_directory);
  return result;
}
