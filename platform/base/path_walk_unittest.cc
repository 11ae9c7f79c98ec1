#include "platform/base/path_walk.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// What a walk met, step by step, with the path of each entry relative to |top|; ends with the
// last step.
std::vector<std::string> Walk(const fs::path& path, const fs::path& top, bool follow = true) {
  std::vector<std::string> steps;
  PathWalk walk;
  EXPECT_TRUE(walk.Start(path));
  for (;;) {
    const PathWalk::Step step = walk.Next();
    const std::string where = walk.path().lexically_relative(top).string();
    switch (step) {
      case PathWalk::Step::kFolder:
        // The folders down to |top| are the machine's.
        if (walk.path() != top && walk.path().string().rfind(top.string(), 0) == 0)
          steps.push_back("folder " + where);
        continue;
      case PathWalk::Step::kLink:
        steps.push_back("link " + where);
        if (!follow) return steps;
        if (!walk.Follow()) {
          steps.push_back(errno == ELOOP ? "too many links" : "unreadable link");
          return steps;
        }
        continue;
      case PathWalk::Step::kOther:
        steps.push_back("other " + where);
        continue;
      case PathWalk::Step::kMissing:
        steps.push_back("missing " + where);
        return steps;
      case PathWalk::Step::kError:
        steps.push_back("error " + where + (errno == ENOTDIR ? " (not a folder)" : ""));
        return steps;
      case PathWalk::Step::kEnd: {
        fs::path held;
        const int fd = walk.TakeFolder(&held);
        EXPECT_GE(fd, 0);
        close(fd);
        steps.push_back("end in " + held.lexically_relative(top).string());
        return steps;
      }
    }
  }
}

TEST(PathWalkTest, FollowsLinksItselfAndEndsInTheFolderWithoutThem) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // The walk compares paths without links: the test folder's own path may hold some.
  const fs::path top = fs::canonical(dir.GetPath());
  fs::create_directories(top / "a/b");
  ASSERT_TRUE(WriteFile(top / "a/file", ""));
  fs::create_symlink("a/b", top / "rel");
  fs::create_symlink(top / "a", top / "a/b/abs");
  fs::create_symlink("loop", top / "loop");

  const struct {
    std::string path;
    std::vector<std::string> steps;
  } cases[] = {
      {"a/./b/..", {"folder a", "folder a/b", "end in a"}},
      {"rel/abs/b", {"link rel", "folder a", "folder a/b", "link a/b/abs", "folder a",
                     "folder a/b", "end in a/b"}},
      {"a/file/../b", {"folder a", "other a/file", "folder a/b", "end in a/b"}},
      {"a/file/x", {"folder a", "other a/file", "error a/file/x (not a folder)"}},
      {"a/none/b", {"folder a", "missing a/none"}},
      {"loop", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> steps = Walk(top / c.path, top);
    if (c.path == "loop") {
      // Every link counts: 40 followed, as the kernel does, and the walk gives up at the next.
      EXPECT_EQ(steps.back(), "too many links");
      EXPECT_EQ(steps.size(), 42u);
      continue;
    }
    EXPECT_EQ(steps, c.steps) << c.path;
  }
}

}  // namespace
}  // namespace base
