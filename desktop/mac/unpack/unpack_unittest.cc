#include "desktop/mac/unpack/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build/build_settings.h"
#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"
#include "desktop/mac/unpack/apple_double.h"
#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/security/codesign/code_resources.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "testing/browser_fixture/browser_bundle.h"
#include "testing/helpers/peak_resident.h"
#include "testing/package_builder/package_builder.h"
#include "testing/signing/code_signer.h"

namespace {

struct Entry {
  Entry(std::string n, mode_t t = AE_IFREG, std::string d = "", time_t m = 1600000000,
        mode_t p = 0)
      : name(std::move(n)), type(t), data(std::move(d)), mtime(m), perm(p) {}
  std::string name;
  mode_t type;       // 0: a hard link.
  std::string data;  // File contents, or the link target.
  time_t mtime;
  mode_t perm;       // 0: 0755 for a folder, 0644 for anything else.
};

enum class Format { kTarXz, kTar, kZip };

std::string MakeArchive(const std::vector<Entry>& entries, Format format = Format::kTarXz) {
  // The writer converts names through the locale; the reader must cope with "C" on its own.
  std::string previous_locale = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "C.UTF-8");
  archive* writer = archive_write_new();
  if (format == Format::kZip) {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_set_format_pax_restricted(writer);
    if (format == Format::kTarXz)
      archive_write_add_filter_xz(writer);
  }
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    if (e.type == AE_IFLNK) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.data.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (e.type == 0) {  // A hard link.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.data.c_str());
      archive_entry_set_perm(entry, 0644);
    } else {
      archive_entry_set_filetype(entry, e.type);
      archive_entry_set_perm(entry, e.perm ? e.perm : e.type == AE_IFDIR ? 0755 : 0644);
      archive_entry_set_size(entry, e.type == AE_IFREG ? e.data.size() : 0);
      if (e.type == AE_IFCHR || e.type == AE_IFBLK)
        archive_entry_set_rdev(entry, makedev(1, 5));  // What /dev/zero is.
    }
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.name;
    if (e.type == AE_IFREG && !e.data.empty())
      archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  setlocale(LC_CTYPE, previous_locale.c_str());
  return std::string(buffer.data(), used);
}

// The ustar header of a regular file of |size| bytes (at most 8 GiB) named |name|.
std::string TarHeader(const std::string& name, uint64_t size) {
  std::string header(512, '\0');
  auto put = [&](size_t offset, const std::string& text) { header.replace(offset, text.size(), text); };
  char size_field[13];
  std::snprintf(size_field, sizeof(size_field), "%011llo", static_cast<unsigned long long>(size));
  put(0, name.substr(0, 100));
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  put(124, size_field);
  put(136, "00000000000");
  put(148, "        ");
  header[156] = '0';
  put(257, "ustar");
  put(263, "00");
  unsigned sum = 0;
  for (unsigned char c : header)
    sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof(checksum), "%06o", sum);
  put(148, std::string(checksum, 7));
  return header;
}

// A ustar archive of one file whose header carries no name at all.
std::string MakeNamelessTar() {
  return TarHeader("", 0) + std::string(1024, '\0');
}

la_ssize_t AppendToString(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// A regular file's entry named |name|, with |size| when given.
archive_entry* NewFileEntry(const std::string& name, std::optional<int64_t> size) {
  archive_entry* entry = archive_entry_new();
  archive_entry_copy_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  if (size)
    archive_entry_set_size(entry, *size);
  return entry;
}

// Opens |writer| (its format and filters set), writes |entry| with |copies| times |data| as its
// data, and closes; both are freed. Returns what was written.
std::string WriteSingleEntry(archive* writer, archive_entry* entry, const std::string& data,
                             size_t copies = 1) {
  std::string out;
  EXPECT_EQ(archive_write_open(writer, &out, nullptr, AppendToString, nullptr), ARCHIVE_OK);
  EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
  for (size_t i = 0; i < copies; ++i) {
    EXPECT_EQ(archive_write_data(writer, data.data(), data.size()),
              static_cast<la_ssize_t>(data.size()));
  }
  archive_entry_free(entry);
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  return out;
}

// |data| as one xz stream. Streams may be concatenated: a reader decodes them as one.
std::string XzStream(const std::string& data) {
  archive* writer = archive_write_new();
  EXPECT_EQ(archive_write_set_format_raw(writer), ARCHIVE_OK);
  EXPECT_EQ(archive_write_add_filter_xz(writer), ARCHIVE_OK);
  EXPECT_EQ(archive_write_set_filter_option(writer, "xz", "compression-level", "0"), ARCHIVE_OK);
  EXPECT_EQ(archive_write_set_bytes_in_last_block(writer, 1), ARCHIVE_OK);
  return WriteSingleEntry(writer, NewFileEntry("data", static_cast<int64_t>(data.size())), data);
}

// A tar.xz package of files of zeros, of the given names and sizes (multiples of 512). Runs of
// zeros are compressed once and repeated as further xz streams, so a package of GiBs costs
// milliseconds to make and under a kilobyte per 16 MiB.
std::string MakeZeroBomb(const std::vector<std::pair<std::string, uint64_t>>& files) {
  constexpr uint64_t kRun = 16 << 20;
  static std::map<uint64_t, std::string> runs;
  auto zeros = [](uint64_t size) -> const std::string& {
    std::string& run = runs[size];
    if (run.empty())
      run = XzStream(std::string(size, '\0'));
    return run;
  };
  std::string package;
  for (const auto& [name, size] : files) {
    EXPECT_EQ(size % 512, 0u);
    package += XzStream(TarHeader(name, size));
    for (uint64_t left = size; left > 0; left -= std::min(left, kRun))
      package += zeros(std::min(left, kRun));
  }
  return package + XzStream(std::string(1024, '\0'));
}

// A zip of one file of |mebibytes| MiB of zeros whose size is told only after its data, with no
// central directory: a reader learns the size when it is too late.
std::string MakeStreamingZipOfZeros(const std::string& name, size_t mebibytes) {
  archive* writer = archive_write_new();
  EXPECT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
  std::string zip =
      WriteSingleEntry(writer, NewFileEntry(name, std::nullopt), std::string(1 << 20, '\0'),
                       mebibytes);
  size_t central_directory = zip.find("PK\1\2");
  EXPECT_NE(central_directory, std::string::npos);
  return zip.substr(0, central_directory);
}

// |zip| with the Unix mode of its first entry's central-directory record set to |mode|: the one
// way an archive carries a socket.
std::string WithZipMode(std::string zip, uint32_t mode) {
  size_t record = zip.find("PK\1\2");
  EXPECT_NE(record, std::string::npos);
  zip[record + 40] = static_cast<char>(mode & 0xff);
  zip[record + 41] = static_cast<char>(mode >> 8);
  return zip;
}

// A tar.xz package of one sparse file of |size| bytes that holds a single block of data.
std::string MakeSparseFile(const std::string& name, int64_t size) {
  archive* writer = archive_write_new();
  EXPECT_EQ(archive_write_set_format_pax_restricted(writer), ARCHIVE_OK);
  EXPECT_EQ(archive_write_add_filter_xz(writer), ARCHIVE_OK);
  archive_entry* entry = NewFileEntry(name, size);
  archive_entry_sparse_add_entry(entry, size - 512, 512);
  return WriteSingleEntry(writer, entry, std::string(512, 'x'));
}

// Lowers the largest file this process may write and ignores the signal for passing it, so that
// a bomb that gets through fails with EFBIG instead of filling the disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  ~ScopedFileSizeLimit() {
    signal(SIGXFSZ, previous_handler_);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &previous_), 0);
  }

 private:
  rlimit previous_;
  sighandler_t previous_handler_;
};

// The disk space taken by |path| and everything under it, symbolic links not followed.
uint64_t DiskUse(const std::filesystem::path& path) {
  uint64_t used = 0;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0)
    used += static_cast<uint64_t>(info.st_blocks) * 512;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
      if (lstat(e.path().c_str(), &info) == 0)
        used += static_cast<uint64_t>(info.st_blocks) * 512;
    }
  }
  return used;
}

// AppleDouble data with Finder information and the given extended attributes.
std::string MakeAppleDouble(const std::vector<std::pair<std::string, std::string>>& attributes) {
  auto be = [](uint32_t value, size_t bytes) {
    std::string out;
    for (size_t i = bytes; i-- > 0;)
      out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
  };
  const uint32_t finder_offset = 26 + 12;
  std::string entries_part;
  std::string names;
  uint32_t entries_length = 0;
  for (const auto& [name, value] : attributes)
    entries_length += (11 + name.size() + 1 + 3) & ~3u;
  uint32_t header = finder_offset + 34;
  uint32_t data_offset = header + 36 + entries_length;
  std::string data;
  for (const auto& [name, value] : attributes) {
    std::string e = be(data_offset + data.size(), 4) + be(value.size(), 4) + be(0, 2) +
                    be(name.size() + 1, 1) + name + '\0';
    e.resize((e.size() + 3) & ~size_t{3}, '\0');
    entries_part += e;
    data += value;
  }
  std::string attr = be(0x41545452, 4) + be(0, 4) + be(data_offset + data.size(), 4) +
                     be(data_offset, 4) + be(data.size(), 4) + std::string(12, '\0') +
                     be(0, 2) + be(attributes.size(), 2) + entries_part + data;
  std::string finder(32, '\0');
  finder[0] = 'T';
  std::string body = finder + std::string(2, '\0') + attr;
  return be(0x00051607, 4) + be(0x00020000, 4) + std::string(16, '\0') + be(1, 2) + be(9, 4) +
         be(finder_offset, 4) + be(body.size(), 4) + body;
}

std::string Attribute(const std::filesystem::path& path, const std::string& name) {
  char value[256];
  ssize_t n = lgetxattr(path.c_str(), ("user." + name).c_str(), value, sizeof(value));
  return n < 0 ? "<none>" : std::string(value, n);
}

// Makes |mask| the process's umask while it lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { umask(previous_); }

 private:
  const mode_t previous_;
};

// The permission bits of |path| (not followed when a link), or -1.
int PermissionsOf(const std::filesystem::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Every file and folder from |root| down whose mode the signature check refuses, with that mode
// in octal.
std::vector<std::string> UnsafeModes(const std::filesystem::path& root) {
  std::vector<std::string> unsafe;
  auto check = [&](const std::filesystem::path& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) &&
        (info.st_mode & security::kUnsafeModeBits) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(info.st_mode & 07777));
      unsafe.push_back(path.lexically_relative(root.parent_path()).string() + " " + mode);
    }
  };
  check(root);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    check(e.path());
  return unsafe;
}

class UnpackTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    target_ = dir_.GetPath() / "out" / "target";
    outside_ = dir_.GetPath() / "out";
  }

  // Unpacks |bytes| and returns what was logged; |result| gets UnpackArchive's answer.
  // Without |limits|, UnpackArchive's own apply.
  std::string Unpack(const std::string& bytes, bool* result,
                     std::optional<UnpackLimits> limits = std::nullopt) {
    std::filesystem::path archive = dir_.GetPath() / "package";
    EXPECT_TRUE(base::WriteFile(archive, bytes));
    std::filesystem::path before = std::filesystem::current_path();
    testing::internal::CaptureStderr();
    *result = limits ? UnpackArchiveWithLimits(archive, target_, *limits)
                     : UnpackArchive(archive, target_);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::filesystem::current_path(), before);
    return log;
  }

  // Every path under the unpack's parent folder other than the target's own tree.
  std::vector<std::string> Outside() {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside_)) {
      std::string relative = e.path().lexically_relative(outside_).string();
      if (!relative.starts_with("target"))
        found.push_back(relative);
    }
    return found;
  }

  bool AttributesSupported() {
    std::filesystem::path probe = dir_.GetPath() / "probe";
    EXPECT_TRUE(base::WriteFile(probe, ""));
    return setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  }

  base::ScopedTempDir dir_;
  std::filesystem::path target_;
  std::filesystem::path outside_;
};

TEST_F(UnpackTest, HostileAndOddArchives) {
  struct Case {
    const char* name;
    std::string archive;
    bool result;
    const char* log;  // Expected part of the error line; empty: no line.
    std::vector<std::string> present;  // Relative to the target.
  };
  std::string noise;
  for (uint32_t x = 1; noise.size() < 300000;) {
    x = x * 1103515245 + 12345;
    noise.push_back(static_cast<char>(x >> 24));
  }
  std::string truncated_xz = MakeArchive({{"a", AE_IFREG, "1"}, {"b", AE_IFREG, noise}});
  truncated_xz.resize(truncated_xz.size() / 2);
  const Case kCases[] = {
      {"dot dot", MakeArchive({{"first", AE_IFREG, "1"}, {"../x", AE_IFREG, "x"}}), false,
       "Path contains '..'", {"first"}},
      {"absolute", MakeArchive({{(outside_ / "abs").string(), AE_IFREG, "x"}}), false,
       "Path is absolute", {}},
      {"through a symlink", MakeArchive({{"link", AE_IFLNK, outside_.string()}, {"link/file"}}),
       false, "symlink", {"link"}},
      {"hard link outside", MakeArchive({{"passwd", 0, "/etc/passwd"}}), false, "Unpack error ",
       {}},
      {"apple double outside", MakeArchive({{"../._x", AE_IFREG, MakeAppleDouble({})}}), false,
       "Path contains '..'", {}},
      {"apple double through a symlink",
       MakeArchive({{"link", AE_IFLNK, outside_.string()}, {"link/._x", AE_IFREG, "x"}}), false,
       "Cannot extract through symlink link", {"link"}},
      {"no name", MakeNamelessTar(), false, "Unpack error ", {}},
      {"non-ASCII name", MakeArchive({{"Kelvo \xc3\xa9t\xc3\xa9.txt", AE_IFREG, "x"}}), true, "",
       {"Kelvo \xc3\xa9t\xc3\xa9.txt"}},
      {"truncated xz", truncated_xz, false, "Unpack error ", {"a"}},
      {"zip", MakeArchive({{"dir/", AE_IFDIR}, {"dir/z", AE_IFREG, "zip"}}, Format::kZip), true,
       "", {"dir/z"}},
      {"plain tar", MakeArchive({{"t", AE_IFREG, "tar"}}, Format::kTar), true, "", {"t"}},
      {"character device", MakeArchive({{"Kelvo.app/", AE_IFDIR}, {"Kelvo.app/zero", AE_IFCHR}}),
       false, "Entry is a device, FIFO or socket: Kelvo.app/zero", {"Kelvo.app"}},
      {"block device", MakeArchive({{"disk", AE_IFBLK}}), false,
       "Entry is a device, FIFO or socket: disk", {}},
      {"FIFO", MakeArchive({{"Kelvo.app/._fifo", AE_IFIFO}}), false,
       "Entry is a device, FIFO or socket: Kelvo.app/._fifo", {}},
      {"socket", WithZipMode(MakeArchive({{"socket", AE_IFREG, "x"}}, Format::kZip), 0140644),
       false, "Entry is a device, FIFO or socket: socket", {}},
      // Refused when opened, before any entry: no line of ours.
      {"not an archive", "garbage that is no archive at all", false, "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outside_);
    bool result = !c.result;
    std::string log = Unpack(c.archive, &result);
    EXPECT_EQ(result, c.result);
    if (*c.log) {
      EXPECT_NE(log.find(":ERROR:"), std::string::npos) << log;
      EXPECT_NE(log.find("] Unpack error "), std::string::npos) << log;
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
    EXPECT_EQ(Outside(), std::vector<std::string>{}) << "nothing written outside the target";
    for (const std::string& path : c.present)
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(target_ / path))) << path;
    for (const auto& e : std::filesystem::recursive_directory_iterator(target_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".Kelvo.")) << "temporary file left";
      auto type = e.symlink_status().type();
      EXPECT_TRUE(type == std::filesystem::file_type::regular ||
                  type == std::filesystem::file_type::directory ||
                  type == std::filesystem::file_type::symlink)
          << e.path();
    }
  }
}

TEST_F(UnpackTest, BombsFailAtTheirLimitWithoutFillingDiskOrMemory) {
  constexpr uint64_t kMiB = 1 << 20;
  constexpr uint64_t kGiB = 1 << 30;
  constexpr UnpackLimits kSmall = {8 * kMiB, 4 * kMiB, 100000};
  std::vector<std::pair<std::string, uint64_t>> many_files;
  for (int i = 0; i < 1024; ++i)
    many_files.emplace_back("Kelvo.app/Contents/z" + std::to_string(i), 4 * kMiB);
  struct Case {
    const char* name;
    std::string archive;
    std::optional<UnpackLimits> limits;  // None: UnpackArchive's own.
    const char* log;
  };
  const Case kCases[] = {
      // 4 GiB from an 800 KB package: refused at the header that passes the total.
      {"xz bomb of many files", MakeZeroBomb(many_files), kSmall,
       "Archive expands to more than 8388608 bytes: Kelvo.app/Contents/z2"},
      {"xz bomb of one file", MakeZeroBomb({{"Kelvo.app/zeros", 3 * kGiB}}), std::nullopt,
       "Entry is larger than 2147483648 bytes: Kelvo.app/zeros"},
      // 1 TiB that would take 4 KB of disk: its declared size counts.
      {"sparse file", MakeSparseFile("Kelvo.app/sparse", int64_t{1} << 40), std::nullopt,
       "Entry is larger than 2147483648 bytes: Kelvo.app/sparse"},
      // The size is known only after the data: the writing itself stops at the limit.
      {"zip entry of unknown size", MakeStreamingZipOfZeros("zeros", 64), kSmall,
       "Entry is larger than 4194304 bytes: zeros"},
      {"AppleDouble bomb", MakeZeroBomb({{"Kelvo.app/._Info.plist", 5 * kGiB}}), std::nullopt,
       "AppleDouble entry is larger than 16777216 bytes: Kelvo.app/._Info.plist"},
      {"AppleDouble of unknown size", MakeStreamingZipOfZeros("._zeros", 32),
       std::nullopt, "AppleDouble entry is larger than 16777216 bytes: ._zeros"},
  };
  // What gets past a limit fails here instead of filling the disk.
  ScopedFileSizeLimit file_size_limit(256 * kMiB);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outside_);
    const uint64_t before_kb = ResetPeakResidentKb();
    bool result = true;
    std::string log = Unpack(c.archive, &result, c.limits);
    EXPECT_FALSE(result);
    EXPECT_NE(log.find(":ERROR:"), std::string::npos) << log;
    EXPECT_NE(log.find("] Unpack error -1: " + std::string(c.log)), std::string::npos) << log;
    // Only what fitted the limits was written; the refused entry left nothing of itself.
    EXPECT_LE(DiskUse(outside_), (c.limits ? c.limits->total_bytes : 0) + kMiB);
    EXPECT_LE(PeakResidentGrowthKb(before_kb), 64 * kMiB / 1024);
    EXPECT_EQ(Outside(), std::vector<std::string>{});
    for (const auto& e : std::filesystem::directory_iterator(target_))
      EXPECT_FALSE(e.path().filename().string().starts_with(".Kelvo.")) << "temporary file left";
  }
}

// Folders, empty files and links hold no data, yet each takes an inode and a folder a block:
// a package of a few hundred kilobytes could make hundreds of thousands of them. Each entry
// costs at least a block against the bytes, and their number is bounded.
TEST_F(UnpackTest, CountlessEmptyEntriesFailAtTheirBound) {
  constexpr uint64_t kMiB = 1 << 20;
  auto many = [](const std::string& stem, mode_t type, int count) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i)
      entries.emplace_back(stem + std::to_string(i) + (type == AE_IFDIR ? "/" : ""), type,
                           type == AE_IFLNK ? "target" : "");
    return MakeArchive(entries);
  };
  struct Case {
    const char* name;
    std::string archive;
    UnpackLimits limits;
    const char* log;
    size_t made;  // How many entries the target holds afterwards, at most.
  };
  const Case kCases[] = {
      {"empty folders past the number", many("d", AE_IFDIR, 1500), {kMiB << 10, kMiB, 1000},
       "Archive holds more than 1000 entries: d1000/", 1000},
      {"links past the number", many("l", AE_IFLNK, 1500), {kMiB << 10, kMiB, 1000},
       "Archive holds more than 1000 entries: l1000", 1000},
      // 256 blocks fill a mebibyte: the 257th entry passes it.
      {"empty files past the bytes", many("f", AE_IFREG, 1000), {kMiB, kMiB, 100000},
       "Archive expands to more than 1048576 bytes: f256", 256},
      {"empty folders past the bytes", many("d", AE_IFDIR, 1000), {kMiB, kMiB, 100000},
       "Archive expands to more than 1048576 bytes: d256/", 256},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outside_);
    bool result = true;
    std::string log = Unpack(c.archive, &result, c.limits);
    EXPECT_FALSE(result);
    EXPECT_NE(log.find("] Unpack error -1: " + std::string(c.log)), std::string::npos) << log;
    size_t made = 0;
    for (auto it = std::filesystem::directory_iterator(target_);
         it != std::filesystem::directory_iterator(); ++it) {
      ++made;
    }
    EXPECT_EQ(made, c.made);
  }
}

// The installer unpacks into the folder where it saved the package and the other downloads,
// each checked: no entry may replace one of them, write into it, link to it or give it
// attributes, however it names it. Folders the archive made itself are entered as always.
TEST_F(UnpackTest, EntriesNeverReachFilesThatWereInTheTargetBefore) {
  const std::map<std::string, std::string> kSaved = {
      {"kelvo_package.tar.xz", ""}, {"second.crx", "checked extension"},
      {"custom_partner_content.json", "{}"}};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* refused;  // The entry the log line names.
  };
  const std::string apple_double = MakeAppleDouble({{"k", "v"}});
  const Case kCases[] = {
      {"named like the package", {{"kelvo_package.tar.xz", AE_IFREG, "replaced"}},
       "kelvo_package.tar.xz"},
      {"named like an extension, after the bundle",
       {{"Kelvo.app/", AE_IFDIR}, {"Kelvo.app/x", AE_IFREG, "x"}, {"second.crx", AE_IFREG, "x"}},
       "second.crx"},
      {"through a dot", {{"./second.crx", AE_IFREG, "x"}}, "./second.crx"},
      {"a link in its place", {{"custom_partner_content.json", AE_IFLNK, "/etc/passwd"}},
       "custom_partner_content.json"},
      {"a folder in its place", {{"second.crx/", AE_IFDIR}}, "second.crx/"},
      {"into it", {{"second.crx/inner", AE_IFREG, "x"}}, "second.crx/inner"},
      {"a hard link to it",
       {{"Kelvo.app/", AE_IFDIR}, {"Kelvo.app/extension", 0, "second.crx"}},
       "Kelvo.app/extension"},
      {"its attributes", {{"._second.crx", AE_IFREG, apple_double}}, "._second.crx"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(outside_);
    ASSERT_TRUE(base::CreateDirectories(target_));
    const std::string archive = MakeArchive(c.entries);
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, contents] : kSaved) {
      // The package is the archive itself.
      ASSERT_TRUE(base::WriteFile(target_ / name, name == "kelvo_package.tar.xz" ? archive
                                                                              : contents));
      struct stat info;
      ASSERT_EQ(lstat((target_ / name).c_str(), &info), 0);
      inodes[name] = info.st_ino;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(UnpackArchive(target_ / "kelvo_package.tar.xz", target_));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(":ERROR:"), std::string::npos) << log;
    EXPECT_NE(log.find("] Unpack error -1: Entry reaches a file that was in the target before: " +
                       std::string(c.refused) + "\n"),
              std::string::npos)
        << log;
    for (const auto& [name, contents] : kSaved) {
      const std::filesystem::path saved = target_ / name;
      struct stat info;
      ASSERT_EQ(lstat(saved.c_str(), &info), 0) << name;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
      EXPECT_EQ(info.st_ino, inodes[name]) << name;
      EXPECT_EQ(info.st_nlink, 1u) << name;
      std::string now;
      ASSERT_TRUE(base::ReadFileToString(saved, &now));
      EXPECT_EQ(now, name == "kelvo_package.tar.xz" ? archive : contents) << name;
      EXPECT_EQ(Attribute(saved, "k"), "<none>") << name;
    }
  }
}

TEST_F(UnpackTest, AppleDoubleEntriesBecomeAttributes) {
  if (!AttributesSupported())
    GTEST_SKIP() << "no user extended attributes here";
  std::string apple_double = MakeAppleDouble({{"com.example.tag", "red"}, {"k", "v"}});
  std::string archive = MakeArchive({
      {"Kelvo.app/", AE_IFDIR, "", 1500000000},
      {"Kelvo.app/Contents/", AE_IFDIR},
      {"Kelvo.app/Contents/Info.plist", AE_IFREG, "plist", 1500000001},
      {"Kelvo.app/Contents/._Info.plist", AE_IFREG, apple_double},
      {"Kelvo.app/._", AE_IFREG, MakeAppleDouble({{"dir", "self"}})},
  });
  bool result = false;
  EXPECT_EQ(Unpack(archive, &result), "");
  EXPECT_TRUE(result);
  std::filesystem::path plist = target_ / "Kelvo.app" / "Contents" / "Info.plist";
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(plist, &contents));
  EXPECT_EQ(contents, "plist");
  struct stat info;
  ASSERT_EQ(stat(plist.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1500000001);
  EXPECT_EQ(Attribute(plist, "com.example.tag"), "red");
  EXPECT_EQ(Attribute(plist, "k"), "v");
  EXPECT_EQ(Attribute(plist, unpack::kFinderInfoAttribute).substr(0, 1), "T");
  EXPECT_EQ(Attribute(target_ / "Kelvo.app" / "Contents", "dir"), "<none>");
  EXPECT_FALSE(std::filesystem::exists(target_ / "Kelvo.app" / "Contents" / "._Info.plist"));
  // "._" alone describes its own directory.
  EXPECT_EQ(Attribute(target_ / "Kelvo.app", "dir"), "self");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(target_))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Kelvo.app"}) << "temporary files removed";
}

TEST_F(UnpackTest, AppleDoubleCollectedBeforeAFailureIsStillApplied) {
  if (!AttributesSupported())
    GTEST_SKIP() << "no user extended attributes here";
  std::string archive = MakeArchive({{"f", AE_IFREG, "x"},
                                     {"._f", AE_IFREG, MakeAppleDouble({{"k", "v"}})},
                                     {"../evil", AE_IFREG, "x"}});
  bool result = true;
  Unpack(archive, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(Attribute(target_ / "f", "k"), "v");
  EXPECT_FALSE(std::filesystem::exists(target_ / "._f"));
}

// A user whose umask lets the group write unpacks a genuine package that was packed with group
// write in its modes (the signature does not cover those bits): the copy as root refuses any
// file or folder the group may write, so the unpack must not hand them that bit.
TEST_F(UnpackTest, GenuinePackageUnpackedUnderAGroupWritableUmaskPassesTheSignatureCheck) {
  std::unique_ptr<signing::TestPki> pki = signing::TestPki::Create();
  signing::LeafOptions leaf;
  leaf.organizational_unit = KELVO_TEAM_IDENTIFIER;
  const signing::Identity identity = pki->IssueLeaf(leaf);
  const std::filesystem::path anchors_file = dir_.GetPath() / "anchors.pem";
  ASSERT_TRUE(pki->WriteAnchors(anchors_file));
  security::ScopedCodeSigningAnchorsForTesting anchors(anchors_file);
  const std::filesystem::path source = dir_.GetPath() / "source" / "Kelvo.app";
  ASSERT_TRUE(base::CreateDirectories(source.parent_path()));
  fixtures::BrowserBundleOptions options;
  options.identity = &identity;
  ASSERT_TRUE(fixtures::CreateBrowserBundle(source, options));
  // As a build machine whose umask is 002 leaves the tree it packs.
  ASSERT_EQ(chmod(source.c_str(), PermissionsOf(source) | S_IWGRP), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(source)) {
    if (e.is_symlink())
      continue;
    ASSERT_EQ(chmod(e.path().c_str(), PermissionsOf(e.path()) | S_IWGRP), 0) << e.path();
  }
  const std::filesystem::path package = dir_.GetPath() / "package.tar.xz";
  ASSERT_TRUE(fixtures::BuildPackage(source, "Kelvo.app", package, 1));

  bool unpacked = false;
  {
    ScopedUmask user_umask(002);
    unpacked = UnpackArchive(package, target_);
  }
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(UnsafeModes(target_ / "Kelvo.app"), std::vector<std::string>{});
  EXPECT_TRUE(codesignature_checker::IsSignatureValid((target_ / "Kelvo.app").string(),
                                                      codesignature_checker::kVendorRequirement));
}

// Whatever the umask and whatever the archive claims, nothing the unpack makes carries set-id or
// sticky bits or lets the group or others write, folders it had to make for an entry included;
// the owner's bits stay as the archive has them.
TEST_F(UnpackTest, ModesLoseSetIdStickyAndGroupOrOtherWriteWhateverTheUmask) {
  const std::string archive = MakeArchive({
      {"Kelvo.app/", AE_IFDIR, "", 1600000000, 0777},
      // Contents and MacOS are not in the archive.
      {"Kelvo.app/Contents/MacOS/Kelvo", AE_IFREG, "#!/bin/sh\n", 1600000000, 06777},
      {"Kelvo.app/Contents/Resources/", AE_IFDIR, "", 1600000000, 01777},
      {"Kelvo.app/Contents/Resources/data", AE_IFREG, "data", 1600000000, 0666},
      {"Kelvo.app/Contents/Resources/hard", 0, "Kelvo.app/Contents/Resources/data"},
      {"Kelvo.app/Contents/Resources/link", AE_IFLNK, "data"},
  });
  const std::map<std::string, int> kExpected = {
      {"Kelvo.app", 0755},
      {"Kelvo.app/Contents", 0755},
      {"Kelvo.app/Contents/MacOS", 0755},
      {"Kelvo.app/Contents/MacOS/Kelvo", 0755},
      {"Kelvo.app/Contents/Resources", 0755},
      {"Kelvo.app/Contents/Resources/data", 0644},
  };
  for (mode_t mask : {0000, 0002}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    std::filesystem::remove_all(outside_);
    bool result = false;
    {
      ScopedUmask user_umask(mask);
      EXPECT_EQ(Unpack(archive, &result), "");
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(UnsafeModes(target_ / "Kelvo.app"), std::vector<std::string>{});
    for (const auto& [path, mode] : kExpected)
      EXPECT_EQ(PermissionsOf(target_ / path), mode) << path;
  }
}

TEST_F(UnpackTest, MissingArchiveFailsSilently) {
  std::filesystem::path before = std::filesystem::current_path();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(UnpackArchive(dir_.GetPath() / "missing.tar.xz", target_));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(AppleDoubleTest, OversizedDataIsRefusedUnread) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::filesystem::path target = dir.GetPath() / "target";
  std::filesystem::path apple_double = dir.GetPath() / "._target";
  ASSERT_TRUE(base::WriteFile(target, ""));
  // Well-formed data up front, then a sparse tail to 5 GiB: only its size can tell.
  ASSERT_TRUE(base::WriteFile(apple_double, MakeAppleDouble({{"k", "v"}})));
  ASSERT_EQ(truncate(apple_double.c_str(), off_t{5} << 30), 0);
  const uint64_t before_kb = ResetPeakResidentKb();
  EXPECT_FALSE(unpack::ApplyAppleDouble(apple_double, target));
  EXPECT_LE(PeakResidentGrowthKb(before_kb), uint64_t{64} << 10);
  EXPECT_EQ(Attribute(target, "k"), "<none>");
}

TEST(AppleDoubleTest, MalformedDataIsRefused) {
  std::string good = MakeAppleDouble({{"k", "v"}});
  std::vector<std::pair<std::string, std::string>> attributes;
  ASSERT_TRUE(unpack::ParseAppleDouble(good, &attributes));
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[1], (std::pair<std::string, std::string>("k", "v")));
  std::string bad_magic = good;
  bad_magic[3] = 0;
  std::string bad_attribute_length = good;
  bad_attribute_length[good.size() - 1 - 1 - 4 - 11 - 4] = 0x7f;  // Value offset of "k".
  for (const std::string& data :
       {std::string(), bad_magic, good.substr(0, 30), good.substr(0, good.size() - 1)}) {
    EXPECT_FALSE(unpack::ParseAppleDouble(data, &attributes)) << data.size();
  }
}

}  // namespace
