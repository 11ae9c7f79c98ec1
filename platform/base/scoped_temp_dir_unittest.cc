#include "platform/base/scoped_temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/file_util.h"
#include "platform/base/other_user_for_testing.h"
#include "platform/base/scoped_env_for_testing.h"
#include "platform/base/temp_root.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Whether |name| is |prefix| followed by exactly six letters or digits.
bool IsRandomName(const std::string& name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

struct stat StatOf(const fs::path& path) {
  struct stat info = {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

class ScopedTempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.CreateUniqueTempDirUnderPath(fs::temp_directory_path()));
  }

  ScopedTempDir root_;
};

TEST_F(ScopedTempDirTest, UniqueDirIsNamedAndPrivateInsideConfiguredRoot) {
  ScopedEnv env("MAC_CHROMIUM_TMPDIR", root_.GetPath().string());
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  EXPECT_TRUE(dir.IsValid());
  EXPECT_EQ(dir.GetPath().parent_path(), root_.GetPath());
  EXPECT_TRUE(IsRandomName(dir.GetPath().filename().string(), "Kelvo.scoped_dir."))
      << dir.GetPath();
  EXPECT_EQ(StatOf(dir.GetPath()).st_mode & 07777, 0700u);

  ScopedTempDir other;
  ASSERT_TRUE(other.CreateUniqueTempDir("pkg"));
  EXPECT_TRUE(IsRandomName(other.GetPath().filename().string(), "Kelvo.pkg."));
}

TEST_F(ScopedTempDirTest, EmptyVariableFallsBackToPrivatePerUserDirectory) {
  ScopedEnv env("MAC_CHROMIUM_TMPDIR", "");
  ScopedEnv tmpdir("TMPDIR", root_.GetPath().string());
  const fs::path temp = GetTempDir();
  EXPECT_EQ(temp, root_.GetPath() / ("kelvo-" + std::to_string(geteuid())));
  const struct stat info = StatOf(temp);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(GetTempDir(), temp);  // The same directory is used again.
}

TEST_F(ScopedTempDirTest, PerUserNameTakenByOthersIsNotUsed) {
  ScopedEnv env("MAC_CHROMIUM_TMPDIR", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", root_.GetPath().string());
  const fs::path user_dir = root_.GetPath() / ("kelvo-" + std::to_string(geteuid()));
  const fs::path elsewhere = root_.GetPath() / "elsewhere";
  ASSERT_TRUE(CreateDirectories(elsewhere));
  ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
  // A link planted at the name, even to a private directory, must not be followed.
  fs::create_directory_symlink(elsewhere, user_dir);
  const fs::path temp = GetTempDir();
  EXPECT_NE(temp, user_dir);
  EXPECT_NE(temp, elsewhere);
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(StatOf(temp).st_mode & 07777, 0700u);
  EXPECT_FALSE(IsSymbolicLink(temp));

  // A directory that others may enter is refused as well.
  ASSERT_TRUE(DeletePathRecursively(user_dir));
  ASSERT_TRUE(CreateDirectories(user_dir));
  ASSERT_EQ(chmod(user_dir.c_str(), 0777), 0);
  ResetTempRootForTesting();
  EXPECT_NE(GetTempDir(), user_dir);
}

// MAC_CHROMIUM_TMPDIR naming a folder that another user owns, that others can write without the
// sticky bit or that does not exist would let them swap or read what is made there; so would,
// for root, a path through another user's link or folder, or through a folder that anyone may
// write, a link as the last name and the way to its target included. Each is refused with a
// warning and the private per-user folder is used; nothing is made in the refused place, nor at
// a name that was missing. A link as the last name that passes the same rules is followed.
TEST_F(ScopedTempDirTest, ConfiguredRootThatOthersControlIsRefused) {
  ScopedEnv tmpdir("TMPDIR", root_.GetPath().string());
  const fs::path user_dir = root_.GetPath() / ("kelvo-" + std::to_string(geteuid()));
  const fs::path configured = root_.GetPath() / "configured";
  // Makes |path| a folder of |mode|, of the other user when |theirs|.
  auto folder = [](const fs::path& path, mode_t mode, bool theirs) {
    ASSERT_TRUE(CreateDirectories(path));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    if (theirs) {
      ASSERT_EQ(chown(path.c_str(), kOtherUserId, kOtherGroupId), 0);
    }
  };
  // A private folder of ours at |path|.
  auto ours = [&folder](const fs::path& path) { folder(path, 0700, false); };
  struct Case {
    const char* name;
    // Prepares what the variable is to name and returns that text.
    std::function<fs::path()> make;
    bool root_only;  // the other user's part needs root, or the rule holds for root only
    bool used;
  };
  const Case cases[] = {
      {"another user's folder", [&] { folder(configured, 0755, true); return configured; },
       true, false},
      {"another user's shared folder", [&] { folder(configured, 01777, true); return configured; },
       true, false},
      {"writable by all", [&] { folder(configured, 0777, false); return configured; }, false,
       false},
      {"writable by the group", [&] { folder(configured, 0770, false); return configured; },
       false, false},
      {"missing", [&] { ours(configured); return configured / "missing"; }, false, false},
      {"a link to a folder of ours",
       [&] {
         ours(root_.GetPath() / "target");
         fs::create_directory_symlink(root_.GetPath() / "target", configured);
         return configured;
       },
       false, true},
      {"root's link as the last name, to root's shared folder",
       [&] {
         folder(root_.GetPath() / "target", 01777, false);
         EXPECT_EQ(chown((root_.GetPath() / "target").c_str(), 0, 0), 0);
         fs::create_directory_symlink(root_.GetPath() / "target", configured);
         EXPECT_EQ(lchown(configured.c_str(), 0, 0), 0);
         return configured;
       },
       true, true},
      {"another user's link as the last name",
       [&] {
         ours(root_.GetPath() / "target");
         fs::create_directory_symlink(root_.GetPath() / "target", configured);
         EXPECT_EQ(lchown(configured.c_str(), kOtherUserId, kOtherGroupId), 0);
         return configured;
       },
       true, false},
      {"a last link into a folder anyone may write",
       [&] {
         folder(root_.GetPath() / "target", 0777, false);
         ours(root_.GetPath() / "target/inner");
         fs::create_directory_symlink(root_.GetPath() / "target/inner", configured);
         return configured;
       },
       true, false},
      {"inside another user's folder",
       [&] {
         folder(configured, 0755, true);
         ours(configured / "inner");
         return configured / "inner";
       },
       true, false},
      {"through another user's link",
       [&] {
         folder(root_.GetPath() / "target", 0755, false);
         ours(root_.GetPath() / "target/inner");
         fs::create_directory_symlink(root_.GetPath() / "target", configured);
         EXPECT_EQ(lchown(configured.c_str(), kOtherUserId, kOtherGroupId), 0);
         return configured / "inner";
       },
       true, false},
      {"inside a folder anyone may write",
       [&] {
         folder(configured, 0777, false);
         ours(configured / "inner");
         return configured / "inner";
       },
       true, false},
      {"shared with the sticky bit", [&] { folder(configured, 01777, false); return configured; },
       false, true},
      {"private", [&] { ours(configured); return configured; }, false, true},
      {"through a link of ours",
       [&] {
         ours(root_.GetPath() / "target");
         ours(root_.GetPath() / "target/inner");
         fs::create_directory_symlink(root_.GetPath() / "target", configured);
         return configured / "inner";
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && geteuid() != 0) continue;
    for (const fs::path& made : {configured, root_.GetPath() / "target"})
      ASSERT_TRUE(DeletePathRecursively(made));
    const fs::path named = c.make();
    const bool named_exists = fs::exists(fs::symlink_status(named));
    ScopedEnv env("MAC_CHROMIUM_TMPDIR", named.string());
    ResetTempRootForTesting();
    testing::internal::CaptureStderr();
    const fs::path temp = GetTempDir();
    ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.used) {
      // The walk's own path, free of links, names what is made.
      const fs::path resolved = fs::canonical(named);
      EXPECT_EQ(temp, resolved);
      EXPECT_EQ(dir.GetPath().parent_path(), resolved);
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(temp, user_dir);
    EXPECT_EQ(dir.GetPath().parent_path(), user_dir);
    if (!named_exists) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(named)));
    }
    for (const fs::path& place : {configured, root_.GetPath() / "target"}) {
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(place, error))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Kelvo.")) << entry.path();
    }
    EXPECT_NE(err.find(":WARNING:platform/base/file_util.cc:"), std::string::npos) << err;
    EXPECT_NE(err.find("] Not using MAC_CHROMIUM_TMPDIR: not a folder of this user that only its "
                       "owner can change: " +
                       named.string() + "\n"),
              std::string::npos)
        << err;
  }
}

// The root is held by descriptor: once chosen, renaming it away and putting another folder at
// its name changes nothing for what the run makes next, and its text is not read again.
TEST_F(ScopedTempDirTest, HeldRootIsNotResolvedAgain) {
  const fs::path configured = root_.GetPath() / "configured";
  ASSERT_TRUE(CreateDirectories(configured));
  ASSERT_EQ(chmod(configured.c_str(), 0700), 0);
  ScopedEnv env("MAC_CHROMIUM_TMPDIR", configured.string());
  ResetTempRootForTesting();
  std::shared_ptr<const TempRoot> root = GetTempRoot();
  ASSERT_TRUE(root);
  EXPECT_EQ(GetTempRoot(), root);  // chosen once for the same variables
  const fs::path moved = root_.GetPath() / "moved";
  ASSERT_EQ(rename(configured.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(CreateDirectories(configured));
  fs::path made;
  ASSERT_TRUE(root->CreateUniqueDirectory("Kelvo.x.", &made));
  EXPECT_TRUE(fs::is_empty(configured));
  EXPECT_TRUE(DirectoryExists(moved / made.filename()));
}

// An archive may hold folders of mode 0555 (or 0000): an ordinary user cannot remove what is
// inside them until the owner's write permission is back, and the package would stay behind.
TEST_F(ScopedTempDirTest, DeletesFoldersWhoseModesCloseThemToTheirOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the deletion as an ordinary user";
  ASSERT_EQ(chown(root_.GetPath().c_str(), kOtherUserId, kOtherGroupId), 0);
  const fs::path tree = root_.GetPath() / "Kelvo.scoped_dir.AbCdEf";
  const pid_t child = ForkAsOtherUser([&tree] {
    if (!CreateDirectories(tree / "Kelvo.app/Contents/Resources") ||
        !WriteFile(tree / "Kelvo.app/Contents/Resources/file", "x") ||
        !CreateDirectories(tree / "Kelvo.app/Contents/locked/inner") ||
        !WriteFile(tree / "Kelvo.app/Contents/locked/inner/file", "x") ||
        chmod((tree / "Kelvo.app/Contents/Resources").c_str(), 0555) != 0 ||
        chmod((tree / "Kelvo.app/Contents/locked/inner").c_str(), 0) != 0 ||
        chmod((tree / "Kelvo.app/Contents/locked").c_str(), 0) != 0 ||
        chmod((tree / "Kelvo.app").c_str(), 0555) != 0) {
      return 2;
    }
    ScopedTempDir temp;
    if (!temp.Set(tree)) return 3;
    if (!temp.Delete()) return 4;
    return PathExists(tree) ? 5 : 0;
  });
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(tree));
}

TEST_F(ScopedTempDirTest, DeletesContentsOnDestructionAndDelete) {
  fs::path path;
  {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDirUnderPath(root_.GetPath()));
    path = dir.GetPath();
    ASSERT_TRUE(CreateDirectories(path / "sub"));
    ASSERT_TRUE(WriteFile(path / "sub" / "file", "x"));
  }
  EXPECT_FALSE(PathExists(path));

  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDirUnderPath(root_.GetPath()));
  path = dir.GetPath();
  ASSERT_TRUE(dir.Delete());
  EXPECT_FALSE(dir.IsValid());
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(dir.Delete());  // Nothing owned any more.
}

TEST_F(ScopedTempDirTest, TakeAndSetTransferOwnership) {
  fs::path kept;
  {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDirUnderPath(root_.GetPath()));
    kept = dir.Take();
    EXPECT_FALSE(dir.IsValid());
  }
  EXPECT_TRUE(DirectoryExists(kept));

  const fs::path fresh = root_.GetPath() / "made" / "by" / "set";
  {
    ScopedTempDir first;
    ASSERT_TRUE(first.Set(kept));
    ScopedTempDir second;
    ASSERT_TRUE(second.Set(fresh));
    EXPECT_TRUE(DirectoryExists(fresh));
  }
  EXPECT_FALSE(PathExists(kept));
  EXPECT_FALSE(PathExists(fresh));
}

TEST_F(ScopedTempDirTest, MoveKeepsOneOwner) {
  ScopedTempDir a;
  ASSERT_TRUE(a.CreateUniqueTempDirUnderPath(root_.GetPath()));
  const fs::path first = a.GetPath();

  ScopedTempDir b(std::move(a));
  EXPECT_FALSE(a.IsValid());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.GetPath(), first);

  // Assigning over an owner deletes what it owned, as a reset does.
  ScopedTempDir c;
  ASSERT_TRUE(c.CreateUniqueTempDirUnderPath(root_.GetPath()));
  const fs::path second = c.GetPath();
  b = std::move(c);
  EXPECT_FALSE(PathExists(first));
  EXPECT_EQ(b.GetPath(), second);
  EXPECT_TRUE(DirectoryExists(second));
}

TEST_F(ScopedTempDirTest, CreationFailsInMissingBase) {
  ScopedTempDir dir;
  EXPECT_FALSE(dir.CreateUniqueTempDirUnderPath(root_.GetPath() / "missing"));
  EXPECT_FALSE(dir.IsValid());
}

TEST_F(ScopedTempDirTest, TemporaryFileAndDirNamesAndModes) {
  fs::path first;
  fs::path second;
  ASSERT_TRUE(CreateTemporaryFileInDir(root_.GetPath(), &first));
  ASSERT_TRUE(CreateTemporaryFileInDir(root_.GetPath(), &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), root_.GetPath());
  EXPECT_TRUE(IsRandomName(first.filename().string(), ".Kelvo.")) << first;
  EXPECT_EQ(StatOf(first).st_mode & 07777, 0600u);
  EXPECT_EQ(fs::file_size(first), 0u);

  fs::path new_dir;
  ASSERT_TRUE(CreateTemporaryDirInDir(root_.GetPath(), "unpack", &new_dir));
  EXPECT_EQ(new_dir.parent_path(), root_.GetPath());
  EXPECT_TRUE(IsRandomName(new_dir.filename().string(), "Kelvo.unpack.")) << new_dir;
  EXPECT_EQ(StatOf(new_dir).st_mode & 07777, 0700u);

  EXPECT_FALSE(CreateTemporaryFileInDir(root_.GetPath() / "missing", &first));
  EXPECT_FALSE(CreateTemporaryDirInDir(root_.GetPath() / "missing", "x", &new_dir));
}

}  // namespace
}  // namespace base
