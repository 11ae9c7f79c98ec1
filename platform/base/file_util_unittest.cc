/*
 * Exercises the file helpers in a fresh folder per test. Results are checked by reading files
 * back, by their modes and by listing the folder, so a leftover temporary file shows up. The cases
 * cover binary data and refusing non-regular files without hanging. They also cover the atomic
 * write's exact mode and its cleanup after a failed write or rename, and recursive deletes that
 * must leave link targets untouched.
 */
#include "platform/base/file_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/scoped_temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat info;
  // lstat reads a link's own mode. EXPECT is used rather than ASSERT because gtest's ASSERT macros
  // only compile in functions returning void.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The names in |dir|, to see that nothing was left behind.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // directory_iterator has no set order, and sorting lets the listing be compared with a fixed
  // vector.
  std::sort(names.begin(), names.end());
  return names;
}

class FileUtilTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  const fs::path& dir() const { return temp_.GetPath(); }

  ScopedTempDir temp_;
};

TEST_F(FileUtilTest, WriteAndReadBackBinaryData) {
  // The explicit length of 12 keeps the embedded NUL and the bytes after it, which the C-string
  // constructor would cut off.
  const std::string data("line\n\0\xff tail", 12);
  const fs::path file = dir() / "f";
  ASSERT_TRUE(WriteFile(file, data));
  // Seeded so that the check shows the contents are replaced, not appended to.
  std::string read = "stale";
  ASSERT_TRUE(ReadFileToString(file, &read));
  EXPECT_EQ(read, data);

  ASSERT_TRUE(WriteFile(file, "x"));  // Truncates.
  ASSERT_TRUE(ReadFileToString(file, &read));
  EXPECT_EQ(read, "x");

  EXPECT_FALSE(ReadFileToString(dir() / "missing", &read));
  // A failed read leaves |contents| as it was.
  EXPECT_EQ(read, "x");
  // Missing parents are not created, so the open fails.
  EXPECT_FALSE(WriteFile(dir() / "no" / "such" / "dir", "x"));
}

// A file expected to be regular may be swapped for a FIFO (whose open or read waits for a writer
// for ever) or a device that never ends (/dev/zero): each is refused at once, nothing read.
TEST_F(FileUtilTest, ReadingRefusesWhatIsNotARegularFileWithoutBlocking) {
  const fs::path fifo = dir() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with a writer that never writes: a blocking read would wait for ever.
  const fs::path held_fifo = dir() / "held-fifo";
  ASSERT_EQ(mkfifo(held_fifo.c_str(), 0600), 0);
  // O_RDWR makes the test itself that idle writer, and the open does not wait for a reader.
  int writer = open(held_fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const fs::path socket_path = dir() / "socket";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The comparison is strictly less, so strcpy's terminating NUL still fits in sun_path.
  ASSERT_LT(socket_path.string().size(), sizeof(address.sun_path));
  strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  // The test folder itself is in the list: a directory is refused like the others.
  for (const fs::path& path : {fifo, held_fifo, fs::path("/dev/zero"), dir(), socket_path}) {
    std::string read = "kept";
    EXPECT_FALSE(ReadFileToString(path, &read)) << path;
    EXPECT_EQ(read, "kept") << path;
  }
  close(writer);
  close(listener);
}

TEST_F(FileUtilTest, AtomicWriteReplacesWithExactModeAndLeavesNoTempFile) {
  const fs::path file = dir() / "prefs.plist";
  ASSERT_TRUE(WriteFile(file, "old contents"));
  // Under umask 077, a mode narrowed by the umask would come out as 0600, so expecting 0644 shows
  // the mode is set exactly. The umask is restored before any ASSERT can return.
  const mode_t old_umask = umask(077);
  const bool written = WriteFileAtomically(file, "new", 0644);
  umask(old_umask);
  ASSERT_TRUE(written);
  std::string read;
  ASSERT_TRUE(ReadFileToString(file, &read));
  EXPECT_EQ(read, "new");
  EXPECT_EQ(ModeOf(file), 0644u);
  // Only the target is listed, so no ".Kelvo." temporary file remains beside it.
  EXPECT_EQ(Entries(dir()), std::vector<std::string>{"prefs.plist"});

  ASSERT_TRUE(WriteFileAtomically(file, "newer", 0600));
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST_F(FileUtilTest, FailedAtomicWriteKeepsOldFileWholeAndRemovesTempFile) {
  const fs::path file = dir() / "state";
  ASSERT_TRUE(WriteFile(file, "0123456789"));
  // A file-size limit makes the write of the new contents fail half-way.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small_limit = old_limit;
  // A 16-byte cap leaves the old 10-byte file readable but stops the 4096-byte write part-way.
  // SIGXFSZ is ignored so that the write fails with an error instead of the signal ending the
  // process.
  small_limit.rlim_cur = 16;
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
  const bool written = WriteFileAtomically(file, std::string(4096, 'n'));
  // The cap and the handler are restored before the checks, so later writes in this process are
  // not limited.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  std::string read;
  ASSERT_TRUE(ReadFileToString(file, &read));
  EXPECT_EQ(read, "0123456789");
  EXPECT_EQ(Entries(dir()), std::vector<std::string>{"state"});
}

TEST_F(FileUtilTest, FailedRenameRemovesTempFile) {
  // A directory cannot be replaced by a file.
  ASSERT_TRUE(CreateDirectories(dir() / "target" / "child"));
  EXPECT_FALSE(WriteFileAtomically(dir() / "target", "data"));
  EXPECT_TRUE(DirectoryExists(dir() / "target" / "child"));
  // The temporary file made before the failing rename is unlinked, so only the folder is listed.
  EXPECT_EQ(Entries(dir()), std::vector<std::string>{"target"});
}

TEST_F(FileUtilTest, CreateDirectories) {
  const fs::path nested = dir() / "a" / "b" / "c";
  ASSERT_TRUE(CreateDirectories(nested));
  EXPECT_TRUE(DirectoryExists(nested));
  // EEXIST is accepted for every part, so a second call succeeds.
  EXPECT_TRUE(CreateDirectories(nested));  // Already there.

  ASSERT_TRUE(WriteFile(dir() / "file", ""));
  // mkdir reports EEXIST for the file, but the closing DirectoryExists check fails.
  EXPECT_FALSE(CreateDirectories(dir() / "file"));
  // Here mkdir fails with ENOTDIR, which is not tolerated.
  EXPECT_FALSE(CreateDirectories(dir() / "file" / "sub"));
  EXPECT_FALSE(CreateDirectories(fs::path()));
}

TEST_F(FileUtilTest, RecursiveDeleteNeverFollowsLinks) {
  // Outside the tree: a directory with a file, and a single file.
  const fs::path outside = dir() / "outside";
  ASSERT_TRUE(CreateDirectories(outside / "keep"));
  ASSERT_TRUE(WriteFile(outside / "keep" / "precious", "data"));
  ASSERT_TRUE(WriteFile(outside / "lone", "data"));

  const fs::path tree = dir() / "tree";
  ASSERT_TRUE(CreateDirectories(tree / "deep" / "deeper"));
  ASSERT_TRUE(WriteFile(tree / "deep" / "deeper" / "file", "x"));
  fs::create_directory_symlink(outside / "keep", tree / "dirlink");
  fs::create_directory_symlink(outside / "keep", tree / "deep" / "deeper" / "dirlink");
  fs::create_symlink(outside / "lone", tree / "deep" / "filelink");
  fs::create_symlink(dir() / "nothing-here", tree / "dangling");
  ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(tree / "unreadable", "x"));
  // Mode 0 does not stop the delete, because unlinking needs rights on the folder, not on the
  // file.
  ASSERT_EQ(chmod((tree / "unreadable").c_str(), 0), 0);

  // Links at two depths lead into |outside| and must be removed without touching their targets.
  // The dangling link and the FIFO go as plain entries.
  ASSERT_TRUE(DeletePathRecursively(tree));
  EXPECT_FALSE(PathExists(tree));
  EXPECT_FALSE(IsSymbolicLink(tree));
  std::string read;
  EXPECT_TRUE(ReadFileToString(outside / "keep" / "precious", &read));
  EXPECT_TRUE(ReadFileToString(outside / "lone", &read));
}

TEST_F(FileUtilTest, RecursiveDeleteOfALinkRemovesOnlyTheLink) {
  ASSERT_TRUE(CreateDirectories(dir() / "real"));
  ASSERT_TRUE(WriteFile(dir() / "real" / "file", "x"));
  fs::create_directory_symlink(dir() / "real", dir() / "link");

  ASSERT_TRUE(DeletePathRecursively(dir() / "link"));
  EXPECT_FALSE(IsSymbolicLink(dir() / "link"));
  EXPECT_TRUE(PathExists(dir() / "real" / "file"));

  EXPECT_TRUE(DeletePathRecursively(dir() / "never-was"));
  ASSERT_TRUE(DeletePathRecursively(dir() / "real" / "file"));
  EXPECT_FALSE(PathExists(dir() / "real" / "file"));
}

TEST_F(FileUtilTest, PathQueries) {
  ASSERT_TRUE(WriteFile(dir() / "file", ""));
  fs::create_symlink(dir() / "file", dir() / "link");
  fs::create_symlink(dir() / "missing", dir() / "dangling");
  struct Case {
    const char* name;
    bool exists;
    bool directory;
    bool link;
  } cases[] = {
      {"", true, true, false},          {"file", true, false, false},
      {"link", true, false, true},      {"dangling", false, false, true},
      {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    // An empty name stands for the test folder itself.
    const fs::path path = *c.name ? dir() / c.name : dir();
    // For the dangling link, PathExists follows it and finds nothing, while IsSymbolicLink looks
    // at the link itself.
    EXPECT_EQ(PathExists(path), c.exists) << c.name;
    EXPECT_EQ(DirectoryExists(path), c.directory) << c.name;
    EXPECT_EQ(IsSymbolicLink(path), c.link) << c.name;
  }
}

}  // namespace
}  // namespace base
