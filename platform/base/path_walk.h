// A walk of a path from the root folder, one name at a time, that follows links itself instead
// of leaving that to the kernel, so that each folder and link on the way can be judged before
// what it leads to is used. Every entry is opened without following it and folders are entered
// by descriptor: the folder that was judged is the one the walk goes on from, whatever happens
// to the names meanwhile.
#ifndef PLATFORM_BASE_PATH_WALK_H_
#define PLATFORM_BASE_PATH_WALK_H_

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace base {

class PathWalk {
 public:
  // What Next() met.
  enum class Step {
    kFolder,   // a folder, now entered
    kLink,     // a link, not followed: Follow() does
    kOther,    // neither: nothing lies below it, and a name after it is an error (ENOTDIR)
    kMissing,  // no entry of that name in the current folder
    kError,    // the name could not be looked at; errno tells why
    kEnd,      // every name has been walked
  };

  PathWalk() = default;
  PathWalk(const PathWalk&) = delete;
  PathWalk& operator=(const PathWalk&) = delete;
  ~PathWalk();

  // Stands in "/" with the names of |path| (made absolute against the working folder) to go;
  // false, with errno set, when "/" cannot be opened or the working folder is unknown.
  [[nodiscard]] bool Start(const std::filesystem::path& path);

  // Looks at the next name; "." and ".." are taken care of on the way.
  Step Next();

  // The entry Next() last looked at: its path without links, and what lstat tells of it.
  const std::filesystem::path& path() const { return path_; }
  const struct stat& info() const { return info_; }

  // The folder the walk stands in, and what was told of it when it was entered.
  const struct stat& folderInfo() const { return folders_.back().info; }

  // Follows the link Next() has just met: the names of its target come next, from "/" when it
  // is absolute. False with ELOOP past the kernel's limit of links in one path, with ENOENT
  // when the target cannot be read.
  [[nodiscard]] bool Follow();

  // Gives up the descriptor (O_PATH) of the folder the walk stands in; its path without links
  // goes to |path|. The walk is over then.
  int TakeFolder(std::filesystem::path* path);

 private:
  struct Folder {
    int fd;
    struct stat info;
  };

  void Queue(const std::filesystem::path& names);
  void CloseLink();

  std::vector<Folder> folders_;
  std::filesystem::path folder_path_;
  std::deque<std::string> pending_;
  std::filesystem::path path_;
  struct stat info_ {};
  int link_fd_ = -1;
  bool blocked_ = false;
  int links_ = 0;
};

}  // namespace base

#endif  // PLATFORM_BASE_PATH_WALK_H_
