/*
 * Owns one directory by its path and deletes it with all its contents when destroyed or assigned
 * over, only logging a failed delete. Take hands the path out, so that nothing is deleted.
 */
#include "platform/base/scoped_temp_dir.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/base/temp_root.h"

namespace base {

ScopedTempDir::ScopedTempDir() = default;

// Take empties |other|, so only this object deletes the directory.
ScopedTempDir::ScopedTempDir(ScopedTempDir&& other) noexcept : path_(other.Take()) {}

ScopedTempDir& ScopedTempDir::operator=(ScopedTempDir&& other) noexcept {
  if (this != &other) {
    if (IsValid() && !Delete()) LOG(WARNING) << "Could not delete temp dir " << path_;
    path_ = other.Take();
  }
  return *this;
}

ScopedTempDir::~ScopedTempDir() {
  if (IsValid() && !Delete()) LOG(WARNING) << "Could not delete temp dir " << path_;
}

bool ScopedTempDir::CreateUniqueTempDir(std::string_view prefix) {
  CHECK(!IsValid());
  // Made through the root's descriptor: the root's text is not resolved again.
  std::shared_ptr<const TempRoot> root = GetTempRoot();
  return root && root->CreateUniqueDirectory("Kelvo." + std::string(prefix) + ".", &path_);
}

bool ScopedTempDir::CreateUniqueTempDirUnderPath(const std::filesystem::path& base,
                                                 std::string_view prefix) {
  CHECK(!IsValid());
  return CreateTemporaryDirInDir(base, prefix, &path_);
}

bool ScopedTempDir::Set(const std::filesystem::path& path) {
  CHECK(!IsValid());
  // An existing directory is taken as it is, and is later deleted recursively with everything in
  // it.
  if (!DirectoryExists(path) && !CreateDirectories(path)) return false;
  path_ = path;
  return true;
}

bool ScopedTempDir::Delete() {
  if (!IsValid()) return true;
  // On failure path_ is kept, so the object still owns the directory and the destructor tries
  // again.
  if (!DeletePathRecursively(path_)) return false;
  path_.clear();
  return true;
}

std::filesystem::path ScopedTempDir::Take() { return std::exchange(path_, {}); }

}  // namespace base
