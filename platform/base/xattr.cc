/*
 * Reads, writes and removes extended attributes, storing each name under the "user." namespace.
 * Reading asks the system for the size first and then reads into a buffer of that size; writing
 * and removing use the l-variants, which act on a symbolic link itself rather than on what it
 * names.
 */
#include "platform/base/xattr.h"

#include <sys/xattr.h>

#include "platform/base/logging.h"

namespace base {
namespace {

// The caller's name is appended after the "user." prefix unchanged.
std::string AttributeName(std::string_view name) { return "user." + std::string(name); }

}  // namespace

bool GetExtendedAttribute(const std::filesystem::path& path, std::string_view name,
                          std::string* value) {
  CHECK(value);
  const std::string full_name = AttributeName(name);
  // With a null buffer and size 0 the call returns only the value's length.
  ssize_t size = getxattr(path.c_str(), full_name.c_str(), nullptr, 0);
  // A negative size covers both a missing file and a missing attribute.
  if (size < 0) return false;
  // For an empty value the size is 0, the second call also returns 0, and the read succeeds with
  // an empty string.
  std::string buffer(static_cast<size_t>(size), '\0');
  // A value that changed size between the two calls is not trusted.
  if (getxattr(path.c_str(), full_name.c_str(), buffer.data(), buffer.size()) != size) {
    return false;
  }
  *value = std::move(buffer);
  return true;
}

bool SetExtendedAttribute(const std::filesystem::path& path, std::string_view name,
                          std::string_view value) {
  // Flags 0 create the attribute or replace an existing value.
  return lsetxattr(path.c_str(), AttributeName(name).c_str(), value.data(), value.size(), 0) == 0;
}

bool RemoveExtendedAttribute(const std::filesystem::path& path, std::string_view name) {
  return lremovexattr(path.c_str(), AttributeName(name).c_str()) == 0;
}

}  // namespace base
