/*
 * Turns AppleDouble data into attribute name/value pairs and writes them onto a target file.
 * ReadBoundedFile loads the companion file up to kMaxAppleDoubleSize. ParseAppleDouble then walks
 * the big-endian entry table, taking the resource fork and Finder information, and ParseAttributes
 * reads the attribute block placed after the Finder information. ApplyAppleDouble opens the target
 * through OpenWithoutFollowing and sets each pair with a "user." prefix. Pairs are gathered in a
 * local vector, so the caller's output changes only when the whole parse succeeds.
 */
#include "desktop/mac/unpack/apple_double.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>


namespace unpack {

namespace {

constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleDoubleVersion = 0x00020000;
// Magic 4, version 4, filler 16 and entry count 2 make 26, so the count is read at offset 24.
constexpr size_t kHeaderLength = 26;
// Each entry is an id, an offset and a length, four bytes each.
constexpr size_t kEntryLength = 12;
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;
constexpr size_t kFinderInfoLength = 32;
// The attribute header follows the Finder information and two bytes of padding.
constexpr size_t kAttributeHeaderOffset = kFinderInfoLength + 2;
constexpr uint32_t kAttributeMagic = 0x41545452;  // "ATTR"
// The attribute count sits in the last two bytes of this header, at offset 34 from its start.
constexpr size_t kAttributeHeaderLength = 36;
// Offset 4, length 4, two skipped bytes and a name length of 1 make 11, and the name follows.
constexpr size_t kAttributeEntryLength = 11;

// Reads 1 to 4 bytes big-endian, so bytes 01 02 give 0x0102. The bounds check uses subtraction so
// that offset plus bytes cannot overflow.
bool ReadUint(std::string_view data, size_t offset, size_t bytes, uint32_t* value) {
  if (offset > data.size() || data.size() - offset < bytes)
    return false;
  uint32_t result = 0;
  for (size_t i = 0; i < bytes; ++i)
    result = (result << 8) | static_cast<unsigned char>(data[offset + i]);
  *value = result;
  return true;
}

// At offset == size, a zero length gives an empty view, and any larger length fails.
bool Slice(std::string_view data, uint32_t offset, uint32_t length, std::string_view* out) {
  if (offset > data.size() || data.size() - offset < length)
    return false;
  *out = data.substr(offset, length);
  return true;
}

// The attributes stored after the Finder information, at absolute offsets of |data|.
bool ParseAttributes(std::string_view data, size_t header,
                     std::vector<std::pair<std::string, std::string>>* attributes) {
  uint32_t magic = 0;
  uint32_t count = 0;
  if (!ReadUint(data, header, 4, &magic) || magic != kAttributeMagic ||
      !ReadUint(data, header + kAttributeHeaderLength - 2, 2, &count)) {
    return false;
  }
  size_t entry = header + kAttributeHeaderLength;
  // The count comes from two bytes, so it is at most 65535. Entries past the end of the data make
  // ReadUint fail.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t name_length = 0;
    std::string_view name;
    std::string_view value;
    if (!ReadUint(data, entry, 4, &offset) || !ReadUint(data, entry + 4, 4, &length) ||
        !ReadUint(data, entry + 10, 1, &name_length) || name_length == 0 ||
        !Slice(data, static_cast<uint32_t>(entry + kAttributeEntryLength), name_length, &name) ||
        !Slice(data, offset, length, &value)) {
      return false;
    }
    // The name is cut at its first NUL, so a name made only of NULs fails.
    name = name.substr(0, name.find('\0'));
    if (name.empty())
      return false;
    attributes->emplace_back(std::string(name), std::string(value));
    // The next entry is aligned to 4 bytes. With entry 70 and a name length of 10: 70+11+10+3=94,
    // and 94 & ~3 gives 92.
    entry = (entry + kAttributeEntryLength + name_length + 3) & ~size_t{3};
  }
  return true;
}

// An open descriptor of |target| reached one component at a time, never through a link.
int OpenWithoutFollowing(const std::filesystem::path& target) {
  // Each component is opened relative to the previous descriptor with O_NOFOLLOW, and only the
  // last component may be a non-directory. O_NONBLOCK stops a FIFO from blocking the open. An
  // empty target returns the working directory itself.
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return -1;
  std::vector<std::filesystem::path> parts(target.begin(), target.end());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".")
      continue;
    if (parts[i] == "..") {
      close(dir);
      return -1;
    }
    bool last = i + 1 == parts.size();
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
    int next = openat(dir, parts[i].c_str(), flags);
    close(dir);
    if (next < 0)
      return -1;
    dir = next;
  }
  return dir;
}

// The contents of the regular file |path| of at most kMaxAppleDoubleSize bytes, read in pieces
// so that a file that grows meanwhile cannot take more.
bool ReadBoundedFile(const std::filesystem::path& path, std::string* contents) {
  // O_NOFOLLOW refuses a link at the last component, and fstat checks the descriptor that was
  // actually opened.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= kMaxAppleDoubleSize;
  std::string data;
  char buffer[16384];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // The total is checked after every read, so a file that grows past the limit after fstat
    // fails. At most one buffer is appended past the limit before the loop stops.
    ok = data.size() + static_cast<size_t>(n) <= kMaxAppleDoubleSize;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (ok)
    *contents = std::move(data);
  return ok;
}

}  // namespace

// Entry i is read at 26+12i, so entry 2 sits at 50. Entries with other ids are ignored.
bool ParseAppleDouble(std::string_view data,
                      std::vector<std::pair<std::string, std::string>>* attributes) {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t count = 0;
  if (!ReadUint(data, 0, 4, &magic) || magic != kAppleDoubleMagic ||
      !ReadUint(data, 4, 4, &version) || version != kAppleDoubleVersion ||
      !ReadUint(data, kHeaderLength - 2, 2, &count)) {
    return false;
  }
  std::vector<std::pair<std::string, std::string>> result;
  for (uint32_t i = 0; i < count; ++i) {
    size_t entry = kHeaderLength + i * kEntryLength;
    uint32_t id = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    std::string_view contents;
    if (!ReadUint(data, entry, 4, &id) || !ReadUint(data, entry + 4, 4, &offset) ||
        !ReadUint(data, entry + 8, 4, &length) || !Slice(data, offset, length, &contents)) {
      return false;
    }
    if (id == kResourceForkId && length > 0) {
      result.emplace_back(kResourceForkAttribute, std::string(contents));
    } else if (id == kFinderInfoId && length >= kFinderInfoLength) {
      // Only the first 32 bytes are kept, and an all-zero block adds no attribute.
      std::string_view finder_info = contents.substr(0, kFinderInfoLength);
      if (finder_info.find_first_not_of('\0') != std::string_view::npos)
        result.emplace_back(kFinderInfoAttribute, std::string(finder_info));
      // The attribute block starts 34 bytes into the Finder entry, at absolute offset offset+34 in
      // the data.
      if (length > kAttributeHeaderOffset &&
          !ParseAttributes(data, offset + kAttributeHeaderOffset, &result)) {
        return false;
      }
    }
  }
  *attributes = std::move(result);
  return true;
}

bool ApplyAppleDouble(const std::filesystem::path& apple_double,
                      const std::filesystem::path& target) {
  std::string data;
  std::vector<std::pair<std::string, std::string>> attributes;
  if (!ReadBoundedFile(apple_double, &data) || !ParseAppleDouble(data, &attributes))
    return false;
  int fd = OpenWithoutFollowing(target);
  if (fd < 0)
    return false;
  struct stat info;
  bool applied = false;
  // Only regular files and directories get attributes. Each attribute is set independently, and
  // the result is true if at least one was applied.
  if (fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    for (const auto& [name, value] : attributes) {
      std::string full_name = "user." + name;
      if (fsetxattr(fd, full_name.c_str(), value.data(), value.size(), 0) == 0)
        applied = true;
    }
  }
  close(fd);
  return applied;
}

}  // namespace unpack
