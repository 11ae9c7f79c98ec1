// A folder held open by descriptor, such as the temporary-files root of a run. What is made in
// it is made relative to the descriptor (openat, mkdirat), never through the text that named
// it, so that no later change to that text (a link flipped, a folder renamed) sends it
// elsewhere. Open() walks the text one component at a time and follows links itself, the last
// component's as well: when the process runs as root every folder and link on the way, up to
// and into the folder a last link leads to, must belong to root or to the effective user, with
// no folder that others may write but a sticky one, so that no other user can change what
// path() names either; path() is the walk's own, free of links. What it cannot
// promise: for an ordinary user the folders above it are the user's own choice. Move-only; the
// descriptor is closed on destruction.
#ifndef PLATFORM_BASE_TEMP_ROOT_H_
#define PLATFORM_BASE_TEMP_ROOT_H_

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace base {

class TempRoot {
 public:
  TempRoot();
  TempRoot(TempRoot&& other) noexcept;
  TempRoot& operator=(TempRoot&& other) noexcept;
  ~TempRoot();

  // Opens the folder at |path| (relative to the working directory when not absolute) by the
  // walk described above; false, with errno set, when it is refused. Fatal when already open.
  [[nodiscard]] bool Open(const std::filesystem::path& path);
  // Opens the folder |name| directly inside |parent|, never through a link. Fatal when open.
  [[nodiscard]] bool OpenIn(const TempRoot& parent, std::string_view name);
  // Creates a new folder "<stem>XXXXXX" (six random characters, mode 0700) inside this one;
  // |new_dir| gets its path under path().
  [[nodiscard]] bool CreateUniqueDirectory(std::string_view stem,
                                           std::filesystem::path* new_dir) const;

  // Whether the folder may hold the files of a run: the effective user's, or root's with the
  // sticky bit (as the system's shared folder), and writable by others only with that bit.
  bool MayHoldFilesOfARun() const;
  // Whether the folder is the effective user's and closed to everyone else.
  bool IsPrivate() const;

  // The open descriptor (O_PATH); -1 when nothing is open.
  int fd() const { return fd_; }
  // The path the walk resolved, free of links; empty when nothing is open.
  const std::filesystem::path& path() const { return path_; }
  // Whether a folder is open.
  bool IsValid() const { return fd_ >= 0; }

 private:
  // Takes |fd| and |path| as the open folder, with the owner and modes of |fd|.
  [[nodiscard]] bool Hold(int fd, std::filesystem::path path);
  void Close();

  int fd_ = -1;
  std::filesystem::path path_;
  struct stat info_ = {};
};

}  // namespace base

#endif  // PLATFORM_BASE_TEMP_ROOT_H_
