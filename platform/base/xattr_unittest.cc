/*
 * Tests the extended-attribute wrappers against a real file in a temporary directory, and skips
 * when that file system has no user attributes. One test round-trips plain, binary and empty
 * values and checks the "user." prefix; the other checks that reads follow a symbolic link and
 * writes and removals do not.
 */
#include "platform/base/xattr.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

class XattrTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    file_ = temp_.GetPath() / "bundle";
    ASSERT_TRUE(WriteFile(file_, "contents"));
    // A probe attribute tells whether the file system supports the user namespace; ENOTSUP means
    // the tests cannot run there.
    if (setxattr(file_.c_str(), "user.probe", "x", 1, 0) != 0 && errno == ENOTSUP) {
      GTEST_SKIP() << "no user extended attributes on " << temp_.GetPath();
    }
    // The probe is removed so that every test starts from a file with no attributes.
    ASSERT_EQ(removexattr(file_.c_str(), "user.probe"), 0);
  }

  ScopedTempDir temp_;
  fs::path file_;
};

TEST_F(XattrTest, SetGetRemoveUnderTheUserNamespace) {
  // The second value is 8 bytes with an embedded NUL and a high byte, so lengths, not terminators,
  // must be kept; the third is empty.
  const std::string values[] = {"blob", std::string("bin\0ary\xff", 8), ""};
  for (const std::string& value : values) {
    ASSERT_TRUE(SetExtendedAttribute(file_, "netinstaller_blob", value));
    // The output is pre-filled so that the check proves it is replaced rather than appended to.
    std::string read = "stale";
    ASSERT_TRUE(GetExtendedAttribute(file_, "netinstaller_blob", &read));
    EXPECT_EQ(read, value);
    // Stored with the prefix, where other tools see it.
    EXPECT_EQ(getxattr(file_.c_str(), "user.netinstaller_blob", nullptr, 0),
              static_cast<ssize_t>(value.size()));
  }
  ASSERT_TRUE(RemoveExtendedAttribute(file_, "netinstaller_blob"));
  // After removal the read fails and must leave "kept" in place.
  std::string read = "kept";
  EXPECT_FALSE(GetExtendedAttribute(file_, "netinstaller_blob", &read));
  EXPECT_EQ(read, "kept");
  // Removing an attribute that is already gone fails.
  EXPECT_FALSE(RemoveExtendedAttribute(file_, "netinstaller_blob"));
  EXPECT_FALSE(GetExtendedAttribute(temp_.GetPath() / "missing", "netinstaller_blob", &read));
  EXPECT_FALSE(SetExtendedAttribute(temp_.GetPath() / "missing", "netinstaller_blob", "x"));
}

TEST_F(XattrTest, ReadsFollowLinksWritesDoNot) {
  const fs::path link = temp_.GetPath() / "link";
  fs::create_symlink(file_, link);
  ASSERT_TRUE(SetExtendedAttribute(file_, "a", "target"));
  std::string read;
  ASSERT_TRUE(GetExtendedAttribute(link, "a", &read));
  EXPECT_EQ(read, "target");

  // Through the link, the write and the removal act on the link itself and fail, and the target
  // keeps "target".
  EXPECT_FALSE(SetExtendedAttribute(link, "a", "through link"));
  EXPECT_FALSE(RemoveExtendedAttribute(link, "a"));
  ASSERT_TRUE(GetExtendedAttribute(file_, "a", &read));
  EXPECT_EQ(read, "target");
}

}  // namespace
}  // namespace base
