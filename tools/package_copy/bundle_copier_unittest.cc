#include "tools/package_copy/bundle_copier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "authorization/authorization_util.h"
#include "build/build_settings.h"
#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"
#include "platform/base/file_util.h"
#include "platform/base/other_user_for_testing.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/xattr.h"
#include "platform/security/codesign/code_resources.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "testing/signing/code_signer.h"
#include "testing/signing/test_bundle.h"
#include "tools/package_copy/plain_run.h"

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
    ASSERT_NO_FATAL_FAILURE(MakeSignedSource(source_));
    applications_ = dir_.GetPath() / "Applications";
    ASSERT_TRUE(base::CreateDirectories(applications_));
    destination_ = applications_ / "Kelvo.app";
  }

  // A bundle signed by the team at |bundle|, with a script of its own and an attribute.
  static void MakeSignedSource(const fs::path& bundle) {
    ASSERT_TRUE(base::CreateDirectories(bundle.parent_path()));
    ASSERT_TRUE(signing::CreateTestBundle(bundle));
    ASSERT_TRUE(base::WriteFile(bundle / "Contents" / "Resources" / "tool.sh", "#!/bin/sh\n"));
    ASSERT_EQ(0, chmod((bundle / "Contents" / "Resources" / "tool.sh").c_str(), 0751));
    ASSERT_TRUE(base::SetExtendedAttribute(bundle / "Contents" / "Info.plist", "tag", "blue"));
    ASSERT_TRUE(signing::SignBundle(bundle, team_));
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

// What this process has read and written through read(), write() and their kin so far.
uint64_t IoCounter(const char* name) {
  std::string io;
  EXPECT_TRUE(base::ReadFileToString("/proc/self/io", &io));
  const size_t at = io.find(std::string(name) + ": ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + strlen(name) + 2));
}

// Makes |path| a sparse file of 1 TiB; false where the file system cannot.
bool MakeHugeSparseFile(const fs::path& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const bool made = fd >= 0 && ftruncate(fd, off_t{1} << 40) == 0;
  if (fd >= 0)
    close(fd);
  return made;
}

// What a user may change in the unpacked bundle between the installer's check and the root copy.
// The copy stops at the first entry that the seal does not allow, having written next to nothing
// of it, says why, and leaves nothing in the applications folder.
TEST_F(BundleCopierTest, SealedCopyStopsAtWhatTheSealDoesNotAllow) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& bundle);
    const char* message;
    const char* culprit;  // Under the bundle; empty: the message names the bundle.
  };
  const Case kCases[] = {
      {"unsealed 1 TiB sparse file",
       [](const fs::path& b) { ASSERT_TRUE(MakeHugeSparseFile(b / "Contents/Resources/huge")); },
       "Not sealed: ", "Contents/Resources/huge"},
      {"sealed file grown to 1 TiB",
       [](const fs::path& b) { ASSERT_TRUE(MakeHugeSparseFile(b / "Contents/Resources/tool.sh")); },
       "Larger than sealed: ", "Contents/Resources/tool.sh"},
      {"file in the signature folder",
       [](const fs::path& b) {
         ASSERT_TRUE(base::WriteFile(b / "Contents/_CodeSignature/payload", "x"));
       },
       "Not sealed: ", "Contents/_CodeSignature/payload"},
      {"file beside Contents",
       [](const fs::path& b) { ASSERT_TRUE(base::WriteFile(b / "payload", "x")); },
       "Not sealed: ", "payload"},
      {"FIFO for a sealed file",
       [](const fs::path& b) {
         ASSERT_TRUE(fs::remove(b / "Contents/Resources/tool.sh"));
         ASSERT_EQ(0, mkfifo((b / "Contents/Resources/tool.sh").c_str(), 0644));
       },
       "Not a file, directory or link: ", "Contents/Resources/tool.sh"},
      {"manifest rewritten to seal a 1 TiB file",
       [](const fs::path& b) {
         std::string text;
         security::ResourceManifest manifest;
         ASSERT_TRUE(base::ReadFileToString(b / security::kCodeResourcesPath, &text));
         ASSERT_TRUE(security::ParseResourceManifest(text, &manifest));
         manifest["Resources/huge"] = {security::ResourceType::kFile, 0644, uint64_t{1} << 40,
                                       std::string(32, '\0'), ""};
         ASSERT_TRUE(base::WriteFile(b / security::kCodeResourcesPath,
                                     security::SerializeResourceManifest(manifest)));
         ASSERT_TRUE(MakeHugeSparseFile(b / "Contents/Resources/huge"));
       },
       "Signature check of the copy failed: ", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = dir_.GetPath() / c.name / "Kelvo.app";
    ASSERT_NO_FATAL_FAILURE(MakeSignedSource(bundle));
    ASSERT_NO_FATAL_FAILURE(c.change(bundle));
    const uint64_t written = IoCounter("wchar");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CopyBundle(bundle, destination_, /*verify_signatures=*/true));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(IoCounter("wchar") - written, uint64_t{1} << 20);
    EXPECT_NE(std::string::npos, log.find(":ERROR:")) << log;
    const fs::path named = *c.culprit ? bundle / c.culprit : bundle;
    EXPECT_NE(std::string::npos, log.find("] " + std::string(c.message) + named.string() + "\n"))
        << log;
    EXPECT_TRUE(Listing().empty());
  }
}

// The root copy checks the seal while it copies: each byte of the bundle is read once.
TEST_F(BundleCopierTest, SealedCopyReadsTheBundleOnce) {
  constexpr size_t kSize = 16 << 20;
  ASSERT_TRUE(base::WriteFile(source_ / "Contents/Resources/big", std::string(kSize, 'k')));
  ASSERT_TRUE(signing::SignBundle(source_, team_));
  const uint64_t read_before = IoCounter("rchar");
  ASSERT_TRUE(CopyBundle(source_, destination_, /*verify_signatures=*/true));
  const uint64_t read = IoCounter("rchar") - read_before;
  EXPECT_GE(read, kSize);
  EXPECT_LT(read, kSize + kSize / 4);
  EXPECT_TRUE(codesignature_checker::IsSignatureValid(destination_,
                                                      codesignature_checker::kVendorRequirement));
}

// One run of the built tool: what it printed on standard output, how it ended, its pid.
struct ToolRun {
  std::string output;
  int exit_code = -1;
  pid_t pid = -1;
};

ToolRun RunTool(const std::vector<std::string>& arguments, base::LaunchOptions options) {
  ToolRun run;
  int read_fd = -1, write_fd = -1;
  EXPECT_TRUE(base::CreatePipe(&read_fd, &write_fd));
  options.stdout_fd = write_fd;
  std::vector<std::string> argv = {PACKAGE_COPY_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  base::Process tool = base::Process::Launch(argv, options);
  close(write_fd);
  EXPECT_TRUE(tool.IsValid());
  char buffer[256];
  ssize_t n;
  while ((n = read(read_fd, buffer, sizeof(buffer))) > 0)
    run.output.append(buffer, static_cast<size_t>(n));
  close(read_fd);
  EXPECT_TRUE(tool.WaitForExit(&run.exit_code));
  run.pid = tool.Pid();
  return run;
}

// The names of the extended attributes of |path| itself (a link is not followed).
std::vector<std::string> AttributeNames(const fs::path& path) {
  std::vector<std::string> names;
  ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size <= 0)
    return names;
  std::vector<char> buffer(static_cast<size_t>(size));
  size = llistxattr(path.c_str(), buffer.data(), buffer.size());
  for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(strlen(&buffer[i])) + 1)
    names.emplace_back(&buffer[i]);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Octal(mode_t mode) {
  std::ostringstream text;
  text << std::oct << mode;
  return text.str();
}

// The attack on the copy as root: between the installer's check and the copy the user makes the
// unpacked bundle's program set-id and its folders and files writable by anyone. The copy
// carries none of it, says so, and still verifies.
TEST_F(BundleCopierTest, UnsafeModesOfTheSourceAreNeverCarried) {
  struct Change {
    fs::path path;
    mode_t mode;
  };
  const Change changes[] = {
      {"Contents/MacOS/Kelvo", 06755}, {"Contents/Resources", 0777},
      {"Contents/MacOS", 01775},       {"Contents/Info.plist", 0666},
      {"", 0777},
  };
  for (const Change& change : changes)
    ASSERT_EQ(0, chmod((source_ / change.path).c_str(), change.mode)) << change.path;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(CopyBundle(source_, destination_, /*verify_signatures=*/true));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find(":WARNING:")) << log;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.path.string());
    struct stat info;
    ASSERT_EQ(0, lstat((destination_ / change.path).c_str(), &info));
    EXPECT_EQ(change.mode & ~security::kUnsafeModeBits, info.st_mode & 07777);
    EXPECT_NE(std::string::npos,
              log.find("] Mode bits not carried: " +
                       Octal(change.mode & security::kUnsafeModeBits) + " of " +
                       (change.path.empty() ? source_ : source_ / change.path).string() + "\n"))
        << log;
  }
  for (const auto& entry : fs::recursive_directory_iterator(destination_)) {
    struct stat info;
    ASSERT_EQ(0, lstat(entry.path().c_str(), &info));
    if (!S_ISLNK(info.st_mode)) {
      EXPECT_EQ(0u, info.st_mode & security::kUnsafeModeBits) << entry.path();
    }
  }
  EXPECT_EQ(std::vector<std::string>{"Kelvo.app"}, Listing());
}

// A copy that was killed left its staging folder; the next copy into the same folder removes it
// and nothing else: not another destination's, not a name of another pattern, not a link nor
// what it points to, not another user's folder, not the folder of a copy still at work.
TEST_F(BundleCopierTest, LeftoversOfAKilledCopyAreRemovedAndNothingElse) {
  const fs::path leftover = applications_ / "Kelvo.app.partial-Ab3dE9";
  ASSERT_TRUE(base::CreateDirectories(leftover / "Contents" / "MacOS"));
  ASSERT_TRUE(base::WriteFile(leftover / "Contents" / "MacOS" / "Kelvo", "half"));
  const fs::path outside = dir_.GetPath() / "outside";
  ASSERT_TRUE(base::CreateDirectories(outside));
  ASSERT_TRUE(base::WriteFile(outside / "keep", "x"));

  std::vector<std::string> kept = {"Other.app.partial-Ab3dE9", "Kelvo.app.partial-Ab3dE",
                                   "Kelvo.app.partial-Ab3d.9", "Kelvo.app.partial-Ab3dE9x",
                                   "Kelvo.app.partial-Live01"};
  for (const std::string& name : kept)
    ASSERT_TRUE(base::CreateDirectories(applications_ / name));
  fs::create_directory_symlink(outside, applications_ / "Kelvo.app.partial-LnK123");
  kept.push_back("Kelvo.app.partial-LnK123");
  if (geteuid() == 0) {
    ASSERT_TRUE(base::CreateDirectories(applications_ / "Kelvo.app.partial-Nb0dy1"));
    ASSERT_EQ(0, chown((applications_ / "Kelvo.app.partial-Nb0dy1").c_str(), 65534, 65534));
    kept.push_back("Kelvo.app.partial-Nb0dy1");
  }
  // A copy at work holds its staging folder locked.
  int live = open((applications_ / "Kelvo.app.partial-Live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(0, flock(live, LOCK_EX));

  testing::internal::CaptureStderr();
  ASSERT_TRUE(CopyBundle(source_, destination_, /*verify_signatures=*/false));
  const std::string log = testing::internal::GetCapturedStderr();
  close(live);

  EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
  EXPECT_NE(std::string::npos, log.find(":WARNING:")) << log;
  EXPECT_NE(std::string::npos,
            log.find("] Removing what a killed copy left: " + leftover.string() + "\n"))
      << log;
  kept.push_back("Kelvo.app");
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> listing = Listing();
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(kept, listing);
  EXPECT_TRUE(base::PathExists(outside / "keep"));
}

// The tool itself: as root its pid is the first and only line of standard output.
TEST_F(BundleCopierTest, ToolPrintsItsPidFirstAndOnly) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  // The tool's own anchors are not the test's: its verification fails, and it says so by its
  // exit status alone.
  ToolRun run = RunTool({source_.string(), destination_.string(), "data"}, {});
  EXPECT_EQ(std::to_string(run.pid) + "\n", run.output);
  EXPECT_EQ(1, run.exit_code);
  EXPECT_TRUE(Listing().empty());
}

// As root, the tool that the installer starts as a plain child leaves the installer's standard
// output alone and verifies the copy unless the installer skips its own signature checks; a run
// through the authorization path names its pid and verifies, whatever the environment of the one
// who starts it holds, the skipping value included.
TEST_F(BundleCopierTest, RootCopiesVerifyUnlessAPlainRunSkipsTheCheck) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  // The tool's own anchors are not the test's: every verification it makes fails.
  struct Case {
    const char* value;
    int exit_code;
    std::vector<std::string> listing;
  } cases[] = {
      {kPlainRunValue, 1, {}},
      {kPlainRunSkippingSignatureCheckValue, 0, {"Kelvo.app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    base::LaunchOptions plain;
    plain.environment[kPlainRunVariable] = c.value;
    ToolRun run = RunTool({source_.string(), destination_.string()}, plain);
    EXPECT_EQ("", run.output);
    EXPECT_EQ(c.exit_code, run.exit_code);
    EXPECT_EQ(c.listing, Listing());
  }

  ASSERT_EQ(0, setenv(kPlainRunVariable, kPlainRunSkippingSignatureCheckValue, 1));
  security::AuthorizationRef authorization = RequestAdminAuthorization(std::nullopt);
  ASSERT_TRUE(authorization);
  int status = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(security::errAuthorizationSuccess,
            RunPrivilegedToolAndWait(authorization, PACKAGE_COPY_PATH,
                                     security::kAuthorizationFlagDefaults,
                                     {source_.string(), (applications_ / "Other.app").string()},
                                     nullptr, &status));
  const std::string log = testing::internal::GetCapturedStderr();
  ReleaseAuthorization(authorization);
  unsetenv(kPlainRunVariable);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, log.find("Signature check of the copy failed: ")) << log;
  EXPECT_EQ(std::vector<std::string>{"Kelvo.app"}, Listing());
}

// The attack of the user who owns the source tree: access lists on its files and a default list
// on its folders would give that user write access to the installed copy and to every file made
// in it later. Only user attributes are carried, whether the copy is checked or not.
TEST_F(BundleCopierTest, AccessListsOfTheSourceAreNeverCarried) {
  const fs::path resources = source_ / "Contents" / "Resources";
  const std::string entry = "u:" + std::to_string(base::kOtherUserId) + ":rwx";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"setfacl", "-m", entry, (resources / "tool.sh").string()},
        std::vector<std::string>{"setfacl", "-m", entry, "-m", "d:" + entry, resources.string()}}) {
    base::Process setfacl = base::Process::Launch(argv, base::LaunchOptions());
    int exit_code = -1;
    ASSERT_TRUE(setfacl.IsValid() && setfacl.WaitForExit(&exit_code));
    ASSERT_EQ(0, exit_code) << argv.back();
  }
  ASSERT_EQ(AttributeNames(resources / "tool.sh"),
            (std::vector<std::string>{"system.posix_acl_access"}));
  for (bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "checked" : "unchecked");
    const fs::path copy = applications_ / (verify ? "Checked.app" : "Unchecked.app");
    ASSERT_TRUE(CopyBundle(source_, copy, verify));
    EXPECT_EQ(std::vector<std::string>(), AttributeNames(copy / "Contents/Resources"));
    for (const auto& item : fs::recursive_directory_iterator(copy)) {
      for (const std::string& name : AttributeNames(item.path()))
        EXPECT_TRUE(name.starts_with("user.")) << item.path() << " " << name;
    }
    std::string tag;
    EXPECT_TRUE(base::GetExtendedAttribute(copy / "Contents" / "Info.plist", "tag", &tag));
  }
}

}  // namespace
}  // namespace package_copy
