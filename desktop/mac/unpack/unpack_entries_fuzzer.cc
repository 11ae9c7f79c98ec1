// Builds a package from entries the input chooses (every entry type, names with "..", absolute
// paths and "._" companions, links, sparse files and sizes far beyond their data) with
// libarchive's writer, unpacks it under small limits, and checks what every unpack must keep:
// nothing written beside the target, no device, FIFO or socket in it, no more file data than the
// limits allow, a file saved in the target beforehand as it was, no temporary file left, and the
// working directory as it was.
#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "desktop/mac/unpack/unpack.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/scoped_temp_dir.h"

namespace {

constexpr UnpackLimits kLimits = {
    .total_bytes = 1 << 20, .entry_bytes = 256 << 10, .entries = 16};
constexpr size_t kMaxEntries = 24;
constexpr size_t kMaxData = 64 << 10;

la_ssize_t AppendToString(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// A relative name, or an absolute one inside |outside|, where nothing may be written.
std::string PickName(FuzzedDataProvider& input, const std::filesystem::path& outside) {
  static constexpr const char* kParts[] = {"Kelvo.app", "Contents", "a", "b", "..", ".",
                                           "._a",       "._",       "link", ""};
  std::string name = input.ConsumeBool() ? outside.string() + "/" : "";
  const int parts = input.ConsumeIntegralInRange(1, 4);
  for (int i = 0; i < parts; ++i)
    name += (i ? "/" : "") + std::string(input.PickValueInArray(kParts));
  return name;
}

// Writes one entry; the writer may refuse what its format cannot hold.
void AddEntry(FuzzedDataProvider& input, archive* writer, const std::filesystem::path& outside) {
  static constexpr mode_t kTypes[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR,
                                      AE_IFBLK, AE_IFIFO, AE_IFSOCK, 0};
  archive_entry* entry = archive_entry_new();
  archive_entry_copy_pathname(entry, PickName(input, outside).c_str());
  const mode_t type = input.PickValueInArray(kTypes);
  // The owner keeps full access, so that the checks below can walk and remove what was made.
  archive_entry_set_perm(entry, (input.ConsumeIntegral<uint16_t>() & 07777) | 0700);
  std::string data;
  if (type == 0) {  // A hard link.
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_copy_hardlink(entry, PickName(input, outside).c_str());
  } else {
    archive_entry_set_filetype(entry, type);
  }
  if (type == AE_IFLNK)
    archive_entry_copy_symlink(entry, PickName(input, outside).c_str());
  if (type == AE_IFCHR || type == AE_IFBLK)
    archive_entry_set_rdev(entry, makedev(1, 5));
  if (type == AE_IFREG || type == 0) {
    // Runs of one byte: the package stays small while what it holds grows.
    const size_t runs = input.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < runs && data.size() < kMaxData; ++i) {
      data.append(input.ConsumeIntegralInRange<size_t>(0, kMaxData - data.size()),
                  static_cast<char>(input.ConsumeIntegral<uint8_t>()));
    }
    int64_t size = static_cast<int64_t>(data.size());
    if (input.ConsumeBool()) {
      // A sparse file whose data is one region at the end of a size of the input's choosing.
      // The writer pads what a format cannot hold as a hole with zeros into the package it
      // builds in memory, so the size stays a few times past the limits here (the terabyte
      // sparse file is a case of the unpack's tests).
      size += input.ConsumeIntegralInRange<int64_t>(0, int64_t{4} << 20);
      archive_entry_sparse_add_entry(entry, size - static_cast<int64_t>(data.size()),
                                     static_cast<int64_t>(data.size()));
    }
    archive_entry_set_size(entry, size);
  }
  if (archive_write_header(writer, entry) == ARCHIVE_OK && !data.empty())
    archive_write_data(writer, data.data(), data.size());
  archive_entry_free(entry);
}

std::string MakePackage(FuzzedDataProvider& input, const std::filesystem::path& outside) {
  std::string package;
  archive* writer = archive_write_new();
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      archive_write_set_format_pax_restricted(writer);
      archive_write_add_filter_xz(writer);
      archive_write_set_filter_option(writer, "xz", "compression-level", "0");
      break;
    case 1:
      archive_write_set_format_pax_restricted(writer);
      break;
    case 2:
      archive_write_set_format_zip(writer);
      break;
  }
  CHECK(archive_write_open(writer, &package, nullptr, AppendToString, nullptr) == ARCHIVE_OK);
  const size_t entries = input.ConsumeIntegralInRange<size_t>(1, kMaxEntries);
  for (size_t i = 0; i < entries && input.remaining_bytes() > 0; ++i)
    AddEntry(input, writer, outside);
  archive_write_close(writer);
  archive_write_free(writer);
  return package;
}

// A file saved in the target before the unpack, under a name the entries use.
constexpr char kSavedName[] = "a";
constexpr char kSavedData[] = "saved before the unpack";

// Checks the target's tree after an unpack.
void CheckTarget(const std::filesystem::path& target) {
  const std::filesystem::path saved = target / kSavedName;
  struct stat saved_info;
  CHECK(lstat(saved.c_str(), &saved_info) == 0 && S_ISREG(saved_info.st_mode) &&
        saved_info.st_nlink == 1);
  std::string saved_data;
  CHECK(base::ReadFileToString(saved, &saved_data) && saved_data == kSavedData);
  uint64_t file_bytes = 0;
  std::set<std::pair<dev_t, ino_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
    if (e.path() == saved)
      continue;
    struct stat info;
    CHECK(lstat(e.path().c_str(), &info) == 0);
    CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) << e.path();
    CHECK(!e.path().filename().string().starts_with(".Kelvo.")) << "temporary file left";
    if (S_ISREG(info.st_mode) && files.emplace(info.st_dev, info.st_ino).second)
      file_bytes += static_cast<uint64_t>(info.st_size);
  }
  CHECK(file_bytes <= kLimits.total_bytes) << file_bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static base::ScopedTempDir* dir = [] {
    auto* d = new base::ScopedTempDir();
    CHECK(d->CreateUniqueTempDir("unpack_entries_fuzzer"));
    return d;
  }();
  const std::filesystem::path outside = dir->GetPath() / "out";
  const std::filesystem::path target = outside / "target";
  const std::filesystem::path archive = dir->GetPath() / "package";
  FuzzedDataProvider input(data, size);
  CHECK(base::WriteFile(archive, MakePackage(input, outside)));
  CHECK(base::CreateDirectories(target) && base::WriteFile(target / kSavedName, kSavedData));
  const std::filesystem::path before = std::filesystem::current_path();
  (void)UnpackArchiveWithLimits(archive, target, kLimits);
  CHECK(std::filesystem::current_path() == before);
  CheckTarget(target);
  for (const auto& e : std::filesystem::directory_iterator(outside))
    CHECK(e.path() == target) << "written beside the target: " << e.path();
  CHECK(base::DeletePathRecursively(outside));
  return 0;
}
