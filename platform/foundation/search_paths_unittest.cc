/*
 * Checks SearchPathForDirectoriesInDomains for the applications folder: which folders each domain
 * mask yields, how HOME and the tilde setting shape the user's folder, and that the testing hook
 * changes only the local folder. The fixture saves HOME before each test and restores it
 * afterwards, with the local folder reset, so tests may set both freely. Two tests need root. One
 * builds a layout of folders and links for each case and checks whether root keeps the user's
 * folder and what it logs. The other forks a child as another user and checks that the user's own
 * links are followed for reading and writing.
 */
#include "platform/foundation/search_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/file_util.h"
#include "platform/base/other_user_for_testing.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/user_defaults.h"

namespace foundation {
namespace {

// Puts back the process-wide state the tests change: HOME and the local applications folder.
class SearchPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Kept as an optional so that a HOME unset at the start is unset again afterwards, not set to
    // an empty string.
    if (const char* home = getenv("HOME")) home_ = home;
  }
  void TearDown() override {
    if (home_) {
      setenv("HOME", home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    // An empty path restores "/Applications", so a folder replaced in one test never reaches the
    // next.
    SetLocalApplicationsDirectoryForTesting("");
  }

  std::optional<std::string> home_;
};

TEST_F(SearchPathsTest, ApplicationsFolderByDomain) {
  setenv("HOME", "/home/tester", 1);
  struct Case {
    unsigned mask;
    bool expand;
    std::vector<std::string> expected;
  } cases[] = {
      {kLocalDomainMask, true, {"/Applications"}},
      {kUserDomainMask, true, {"/home/tester/Applications"}},
      {kUserDomainMask, false, {"~/Applications"}},
      {kUserDomainMask | kLocalDomainMask, true, {"/home/tester/Applications", "/Applications"}},
      {0, true, {}},
  };
  for (const Case& c : cases) {
    // Streaming the mask and the expand flag names the failing row, since the rows share one
    // assertion.
    EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                                c.mask, c.expand),
              c.expected)
        << c.mask << " " << c.expand;
  }
  // With HOME at "/", the user's folder comes out as "/Applications", not "//Applications", so the
  // joining does not double the slash.
  setenv("HOME", "/", 1);
  EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                              kUserDomainMask, true),
            std::vector<std::string>{"/Applications"});
}

TEST_F(SearchPathsTest, TestsReplaceOnlyTheLocalFolder) {
  setenv("HOME", "/home/tester", 1);
  // Only the local entry changes; the user's folder still follows HOME.
  SetLocalApplicationsDirectoryForTesting("/tmp/apps");
  EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                              kUserDomainMask | kLocalDomainMask, true),
            (std::vector<std::string>{"/home/tester/Applications", "/tmp/apps"}));
  SetLocalApplicationsDirectoryForTesting("");
  EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                              kLocalDomainMask, true),
            std::vector<std::string>{"/Applications"});
}

namespace fs = std::filesystem;

// A folder of |uid| with |mode|, made with its parents.
void MakeFolder(const fs::path& path, uid_t uid, mode_t mode) {
  // An ASSERT in a void helper returns only from the helper, so the row loop wraps lay_out in
  // ASSERT_NO_FATAL_FAILURE to stop the row.
  ASSERT_TRUE(base::CreateDirectories(path));
  // Owner and group are both set to |uid|.
  ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A link at |path| to |target|, owned by |uid|.
void MakeLink(const fs::path& path, const fs::path& target, uid_t uid) {
  // lchown changes the link itself, not its target; a relative target is stored as given and
  // resolves from the link's folder.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0);
}

// A process of root uses the user's applications folder only where nobody else can change what
// its name reaches: every folder and link on the way, links followed, is root's and shut to
// others. Each row lays out a HOME under a private folder of root; a place only root may write
// ("vault") is what another user would have root write into.
TEST_F(SearchPathsTest, RootUsesOnlyAUserFolderThatNobodyElseCanRedirect) {
  // Changing owners to another user, and the rule itself, apply only to a root process.
  if (geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  constexpr uid_t kRoot = 0;
  const uid_t other = base::kOtherUserId;
  struct Case {
    const char* name;
    // Receives HOME and the vault path; it may make HOME a link or leave Applications missing.
    std::function<void(const fs::path& home, const fs::path& vault)> lay_out;
    bool usable;
  } cases[] = {
      {"root's HOME, no applications folder yet",
       [&](const fs::path& home, const fs::path&) { MakeFolder(home, kRoot, 0755); }, true},
      {"root's HOME and applications folder",
       [&](const fs::path& home, const fs::path&) {
         MakeFolder(home / "Applications", kRoot, 0755);
       },
       true},
      {"root's own link to a folder of root's",
       [&](const fs::path& home, const fs::path& vault) {
         MakeFolder(home, kRoot, 0755);
         MakeLink(home / "Applications", vault, kRoot);
       },
       true},
      {"root's relative link that climbs out to a folder of root's",
       [&](const fs::path& home, const fs::path& vault) {
         MakeFolder(home, kRoot, 0755);
         // "../vault" resolved from inside home lands on the vault beside it in the same temp
         // folder.
         MakeLink(home / "Applications", fs::path("..") / vault.filename(), kRoot);
       },
       true},
      {"a sticky shared folder above a folder of root's",
       [&](const fs::path& home, const fs::path&) {
         // The shared folder is sticky and writable by all, but the home below it already exists,
         // so others cannot replace it.
         MakeFolder(home.parent_path() / "shared", kRoot, 01777);
         MakeFolder(home.parent_path() / "shared/home", kRoot, 0755);
         // HOME itself is a link, so the name passes through the shared folder once the link is
         // resolved.
         MakeLink(home, home.parent_path() / "shared/home", kRoot);
       },
       true},
      {"HOME of another user holding links to root's folder (the attack)",
       [&](const fs::path& home, const fs::path& vault) {
         MakeFolder(home, other, 0755);
         MakeLink(home / "Applications", vault, other);
       },
       false},
      {"HOME of another user, no link (they may add one at any time)",
       [&](const fs::path& home, const fs::path&) {
         MakeFolder(home / "Applications", kRoot, 0755);
         // Applications is root's, but HOME belongs to the other user, who could rename it and put
         // a link in its place.
         ASSERT_EQ(chown(home.c_str(), other, other), 0);
       },
       false},
      {"a link of another user in root's HOME",
       [&](const fs::path& home, const fs::path& vault) {
         MakeFolder(home, kRoot, 0755);
         // The target is root's, but the link belongs to the other user, which is enough to
         // refuse.
         MakeLink(home / "Applications", vault, other);
       },
       false},
      {"root's link into a folder of another user",
       [&](const fs::path& home, const fs::path&) {
         MakeFolder(home, kRoot, 0755);
         MakeFolder(home.parent_path() / "theirs", other, 0755);
         // The link's target need not exist; ownership of the folder holding it decides.
         MakeLink(home / "Applications", home.parent_path() / "theirs/Applications", kRoot);
       },
       false},
      {"root's relative link that climbs into a folder of another user",
       [&](const fs::path& home, const fs::path&) {
         MakeFolder(home / "inner", kRoot, 0755);
         MakeFolder(home.parent_path() / "theirs", other, 0755);
         // Resolved step by step, "inner/.." is home again and the next ".." leaves it, so the
         // link reaches the other user's "theirs".
         MakeLink(home / "Applications", "inner/../../theirs", kRoot);
       },
       false},
      {"HOME that others may write",
       [&](const fs::path& home, const fs::path&) { MakeFolder(home, kRoot, 0777); }, false},
      {"HOME that the group may write",
       [&](const fs::path& home, const fs::path&) { MakeFolder(home, kRoot, 0775); }, false},
      {"a missing folder in a sticky shared folder (others may make it first)",
       [&](const fs::path& home, const fs::path&) { MakeFolder(home, kRoot, 01777); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh temp folder, so links and owners from one row cannot affect another.
    base::ScopedTempDir root;
    ASSERT_TRUE(root.CreateUniqueTempDir());
    const fs::path home = root.GetPath() / "home";
    const fs::path vault = root.GetPath() / "vault";
    // The vault exists in every row, root's with mode 0700, so only root can write into it.
    MakeFolder(vault, kRoot, 0700);
    ASSERT_NO_FATAL_FAILURE(c.lay_out(home, vault));
    setenv("HOME", home.c_str(), 1);
    const std::string folder = home.string() + "/Applications";
    // Capturing only around the call means the log checked is the one about this folder.
    testing::internal::CaptureStderr();
    const std::vector<std::string> found = SearchPathForDirectoriesInDomains(
        SearchPathDirectory::kApplicationDirectory, kUserDomainMask, true);
    const std::string log = testing::internal::GetCapturedStderr();
    // A refused folder is left out entirely, so the list is empty rather than holding it.
    EXPECT_EQ(found, c.usable ? std::vector<std::string>{folder} : std::vector<std::string>{});
    if (c.usable) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(":ERROR:"), std::string::npos) << log;
      // The message must name the full expanded folder, after the log prefix's closing bracket.
      EXPECT_NE(log.find("] Not using the folder " + folder + ": "), std::string::npos) << log;
    }
    // Without the expansion there is no folder to judge.
    EXPECT_EQ(SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                                kUserDomainMask, false),
              std::vector<std::string>{"~/Applications"});
  }
}

// An ordinary user's own links in their own HOME keep working: their applications folder and
// preferences folder, both links to other folders of theirs, are used and written through.
TEST_F(SearchPathsTest, AnOrdinaryUsersOwnLinksKeepWorking) {
  // The child must run as another user, which only root can set up.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  base::ScopedTempDir root;
  ASSERT_TRUE(root.CreateUniqueTempDirUnderPath("/tmp"));
  // Mode 0755 lets the other user pass through the temp folder to reach HOME.
  ASSERT_EQ(chmod(root.GetPath().c_str(), 0755), 0);
  const uid_t user = base::kOtherUserId;
  const fs::path home = root.GetPath() / "home";
  MakeFolder(home, user, 0755);
  MakeFolder(home / "Library", user, 0755);
  MakeFolder(home / "elsewhere/apps", user, 0755);
  MakeFolder(home / "elsewhere/prefs", user, 0755);
  // A relative link, resolved from HOME; the Preferences link below is absolute.
  MakeLink(home / "Applications", "elsewhere/apps", user);
  MakeLink(home / "Library/Preferences", home / "elsewhere/prefs", user);
  setenv("HOME", home.c_str(), 1);
  const std::string applications = home.string() + "/Applications";

  // The child exits 0 only when both steps succeed: 1 means the folder list was not exactly the
  // expanded applications folder, 2 that the preferences write failed.
  pid_t child = base::ForkAsOtherUser([&applications] {
    if (SearchPathForDirectoriesInDomains(SearchPathDirectory::kApplicationDirectory,
                                          kUserDomainMask, true) !=
        std::vector<std::string>{applications}) {
      return 1;
    }
    PlistDictionary domain;
    domain.emplace("written", PlistValue(true));
    // Writing this domain goes through the Library/Preferences link.
    return UserDefaults().setPersistentDomain(domain, "com.example.own") ? 0 : 2;
  });
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status is read only after confirming the child ended normally and was not killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The file appearing at the link's target shows that the write followed the link.
  EXPECT_TRUE(base::PathExists(home / "elsewhere/prefs/com.example.own.plist"));
}

}  // namespace
}  // namespace foundation
