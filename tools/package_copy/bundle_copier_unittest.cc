#include "tools/package_copy/bundle_copier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "build/build_settings.h"
#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/xattr.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "testing/signing/code_signer.h"
#include "testing/signing/test_bundle.h"

namespace package_copy {
namespace {

namespace fs = std::filesystem;

class BundleCopierTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = signing::TestPki::Create().release();
    signing::LeafOptions options;
    options.organizational_unit = KELVO_TEAM_IDENTIFIER;
    team_ = new signing::Identity(pki_->IssueLeaf(options));
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(pki_->WriteAnchors(dir_.GetPath() / "anchors.pem"));
    anchors_.emplace(dir_.GetPath() / "anchors.pem");
    source_ = dir_.GetPath() / "source" / "Kelvo.app";
    ASSERT_TRUE(base::CreateDirectories(source_.parent_path()));
    ASSERT_TRUE(signing::CreateTestBundle(source_));
    ASSERT_TRUE(base::WriteFile(source_ / "Contents" / "Resources" / "tool.sh", "#!/bin/sh\n"));
    ASSERT_EQ(0, chmod((source_ / "Contents" / "Resources" / "tool.sh").c_str(), 0751));
    ASSERT_TRUE(base::SetExtendedAttribute(source_ / "Contents" / "Info.plist", "tag", "blue"));
    ASSERT_TRUE(signing::SignBundle(source_, team_));
    applications_ = dir_.GetPath() / "Applications";
    ASSERT_TRUE(base::CreateDirectories(applications_));
    destination_ = applications_ / "Kelvo.app";
  }

  // Everything in the applications folder, by name.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(applications_))
      names.push_back(entry.path().filename());
    return names;
  }

  static signing::TestPki* pki_;
  static signing::Identity* team_;
  base::ScopedTempDir dir_;
  std::optional<security::ScopedCodeSigningAnchorsForTesting> anchors_;
  fs::path source_;
  fs::path applications_;
  fs::path destination_;
};

signing::TestPki* BundleCopierTest::pki_ = nullptr;
signing::Identity* BundleCopierTest::team_ = nullptr;

TEST_F(BundleCopierTest, CopyKeepsModesLinksAndAttributes) {
  ASSERT_TRUE(CopyBundle(source_, destination_, /*verify_signatures=*/true));
  EXPECT_EQ(std::vector<std::string>{"Kelvo.app"}, Listing());
  for (const auto& entry : fs::recursive_directory_iterator(source_)) {
    fs::path copy = destination_ / entry.path().lexically_relative(source_);
    SCOPED_TRACE(copy.string());
    struct stat from, to;
    ASSERT_EQ(0, lstat(entry.path().c_str(), &from));
    ASSERT_EQ(0, lstat(copy.c_str(), &to));
    EXPECT_EQ(from.st_mode, to.st_mode);
    if (S_ISLNK(from.st_mode)) {
      EXPECT_EQ(fs::read_symlink(entry.path()), fs::read_symlink(copy));
    } else if (S_ISREG(from.st_mode)) {
      std::string a, b;
      ASSERT_TRUE(base::ReadFileToString(entry.path(), &a));
      ASSERT_TRUE(base::ReadFileToString(copy, &b));
      EXPECT_EQ(a, b);
    }
  }
  std::string tag;
  ASSERT_TRUE(base::GetExtendedAttribute(destination_ / "Contents" / "Info.plist", "tag", &tag));
  EXPECT_EQ("blue", tag);
}

TEST_F(BundleCopierTest, ReplacesAnExistingBundleWhole) {
  ASSERT_TRUE(base::CreateDirectories(destination_ / "Contents" / "Old"));
  ASSERT_TRUE(base::WriteFile(destination_ / "Contents" / "Old" / "stale", "x"));
  ASSERT_TRUE(CopyBundle(source_, destination_, true));
  EXPECT_FALSE(base::PathExists(destination_ / "Contents" / "Old"));
  EXPECT_TRUE(base::PathExists(destination_ / "Contents" / "Info.plist"));
  EXPECT_EQ(std::vector<std::string>{"Kelvo.app"}, Listing());
}

// A fresh home has no Applications folder yet; the copy makes it.
TEST_F(BundleCopierTest, CreatesAMissingApplicationsFolder) {
  ASSERT_TRUE(base::CreateDirectories(dir_.GetPath() / "home"));
  fs::path fresh = dir_.GetPath() / "home" / "Applications" / "Kelvo.app";
  ASSERT_FALSE(base::PathExists(fresh.parent_path()));
  ASSERT_TRUE(CopyBundle(source_, fresh, true));
  EXPECT_TRUE(base::PathExists(fresh / "Contents" / "Info.plist"));
  struct stat info;
  ASSERT_EQ(0, stat(fresh.parent_path().c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 07777);
}

// A failed copy leaves the destination as it was and no staging directory behind.
TEST_F(BundleCopierTest, FailuresLeaveTheDestinationAlone) {
  ASSERT_TRUE(base::CreateDirectories(destination_));
  ASSERT_TRUE(base::WriteFile(destination_ / "old", "old"));

  // A resource changed after signing.
  ASSERT_TRUE(base::WriteFile(source_ / "Contents" / "Resources" / "tool.sh", "#!/bin/sh\nrm\n"));
  EXPECT_FALSE(CopyBundle(source_, destination_, true));
  // Not verified (an unprivileged copy), the same bundle is copied.
  struct Case {
    const char* name;
    fs::path source;
    fs::path destination;
  };
  const Case cases[] = {
      {"missing source", dir_.GetPath() / "none.app", destination_},
      {"relative source", "Kelvo.app", destination_},
      {"source is a link", dir_.GetPath() / "link.app", destination_},
      {"missing destination path", source_, applications_ / "none" / "deeper" / "Kelvo.app"},
  };
  fs::create_directory_symlink(source_, dir_.GetPath() / "link.app");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CopyBundle(c.source, c.destination, false));
  }
  EXPECT_EQ(std::vector<std::string>{"Kelvo.app"}, Listing());
  std::string old;
  ASSERT_TRUE(base::ReadFileToString(destination_ / "old", &old));
  EXPECT_EQ("old", old);

  EXPECT_TRUE(CopyBundle(source_, destination_, false));
  EXPECT_FALSE(base::PathExists(destination_ / "old"));
}

// The tool itself: as root its pid is the first and only line of standard output.
TEST_F(BundleCopierTest, ToolPrintsItsPidFirstAndOnly) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  int read_fd = -1, write_fd = -1;
  ASSERT_TRUE(base::CreatePipe(&read_fd, &write_fd));
  base::LaunchOptions options;
  options.stdout_fd = write_fd;
  // The tool's own anchors are not the test's: its verification fails, and it says so by its
  // exit status alone.
  base::Process tool = base::Process::Launch(
      {PACKAGE_COPY_PATH, source_.string(), destination_.string(), "data"}, options);
  close(write_fd);
  ASSERT_TRUE(tool.IsValid());
  std::string output;
  char buffer[256];
  ssize_t n;
  while ((n = read(read_fd, buffer, sizeof(buffer))) > 0)
    output.append(buffer, static_cast<size_t>(n));
  close(read_fd);
  int exit_code = 0;
  ASSERT_TRUE(tool.WaitForExit(&exit_code));
  EXPECT_EQ(std::to_string(tool.Pid()) + "\n", output);
  EXPECT_EQ(1, exit_code);
  EXPECT_TRUE(Listing().empty());
}

}  // namespace
}  // namespace package_copy
