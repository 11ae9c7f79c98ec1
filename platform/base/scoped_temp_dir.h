// An owner of one temporary directory. It creates a new unique directory (or takes one it is
// given) and deletes it, with everything inside, when Delete() is called, when it is reset by
// assignment and when it is destroyed. Deletion in the destructor cannot report failure: call
// Delete() where the outcome matters. Move-only; a moved-from object owns nothing.
#ifndef PLATFORM_BASE_SCOPED_TEMP_DIR_H_
#define PLATFORM_BASE_SCOPED_TEMP_DIR_H_

#include <filesystem>
#include <string_view>

namespace base {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ScopedTempDir(ScopedTempDir&& other) noexcept;
  ScopedTempDir& operator=(ScopedTempDir&& other) noexcept;
  ~ScopedTempDir();

  // Creates "Kelvo.<prefix>.XXXXXX" (mode 0700) in the temporary-files root, through its held
  // descriptor. Fatal when this object already owns a directory.
  [[nodiscard]] bool CreateUniqueTempDir(std::string_view prefix = "scoped_dir");
  // As CreateUniqueTempDir, inside |base| instead of the temporary-files root.
  [[nodiscard]] bool CreateUniqueTempDirUnderPath(const std::filesystem::path& base,
                                                  std::string_view prefix = "scoped_dir");
  // Takes ownership of |path|, created when it does not exist.
  [[nodiscard]] bool Set(const std::filesystem::path& path);
  // Deletes the directory and its contents now; true when it is gone (or nothing was owned).
  // On failure the directory stays owned.
  [[nodiscard]] bool Delete();
  // Gives up ownership without deleting; returns the path.
  std::filesystem::path Take();
  // The owned directory; empty when none.
  const std::filesystem::path& GetPath() const { return path_; }
  // Whether a directory is owned.
  bool IsValid() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

}  // namespace base

#endif  // PLATFORM_BASE_SCOPED_TEMP_DIR_H_
