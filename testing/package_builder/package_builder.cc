/*
 * Builds an xz-compressed pax tar of a directory tree with libarchive. BuildPackage sets the
 * format, the filter and the compression level and opens the output, writes an entry for the
 * tree's own directory, then walks the tree and writes each entry under top_name. WriteEntry turns
 * lstat metadata into an entry header and records symbolic link targets rather than following
 * links; WriteData streams a regular file's bytes in 1 MiB reads.
 */
#include "testing/package_builder/package_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <vector>

namespace fixtures {
namespace {

struct ArchiveFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

bool WriteData(archive* writer, const std::filesystem::path& path) {
  // O_NOFOLLOW makes open fail on a symbolic link, in line with the lstat that found a regular
  // file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      // End of file (0) means success; a read error (-1) means failure.
      ok = n == 0;
      break;
    }
    if (archive_write_data(writer, buffer.data(), static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

bool WriteEntry(archive* writer, const std::filesystem::path& path, const std::string& name) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_copy_stat(entry.get(), &info);
  archive_entry_set_pathname(entry.get(), name.c_str());
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return false;
    archive_entry_set_symlink(entry.get(), target.c_str());
  }
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return false;
  // Only regular files have content; directories and links are written as a header alone.
  return !S_ISREG(info.st_mode) || WriteData(writer, path);
}

}  // namespace

bool BuildPackage(const std::filesystem::path& bundle, const std::string& top_name,
                  const std::filesystem::path& output, int xz_level) {
  std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
  const std::string level = "xz:compression-level=" + std::to_string(xz_level);
  if (archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK ||
      archive_write_add_filter_xz(writer.get()) != ARCHIVE_OK ||
      archive_write_set_options(writer.get(), level.c_str()) != ARCHIVE_OK ||
      archive_write_open_filename(writer.get(), output.c_str()) != ARCHIVE_OK) {
    return false;
  }
  bool ok = WriteEntry(writer.get(), bundle, top_name);
  std::error_code error;
  // The iterator does not descend into symbolic links to directories, so those are archived as
  // links; the first error from it or from an entry ends the walk.
  for (auto it = std::filesystem::recursive_directory_iterator(bundle, error);
       ok && !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    ok = WriteEntry(writer.get(), it->path(),
                    top_name + "/" + it->path().lexically_relative(bundle).string());
  }
  ok = ok && !error;
  // Closing flushes the xz stream and runs even after a failed entry; both must succeed.
  return archive_write_close(writer.get()) == ARCHIVE_OK && ok;
}

}  // namespace fixtures
