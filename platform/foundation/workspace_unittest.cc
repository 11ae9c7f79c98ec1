/*
 * Tests Workspace against bundles built in a fresh temporary folder. Each test points HOME and the
 * local applications folder into that folder and puts a private bin folder first on PATH,
 * restoring all of them afterwards. Test applications are shell scripts that write their arguments
 * into a record file. Tests poll for that file, since started programs are not waited for.
 * Application openings go through a helper that blocks on a semaphore for the completion and notes
 * the thread it ran on.
 */
#include "platform/foundation/workspace.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/semaphore.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/search_paths.h"

namespace foundation {
namespace {

// A bundle whose executable writes its arguments into |record|.
void MakeApplication(const std::filesystem::path& app, const std::string& identifier,
                     const std::filesystem::path& record) {
  // The identifier and the executable name "run" go into Contents/Info.plist, and the executable
  // itself into Contents/MacOS.
  ASSERT_TRUE(base::CreateDirectories(app / "Contents/MacOS"));
  PlistDictionary info;
  info["CFBundleIdentifier"] = PlistValue(identifier);
  info["CFBundleExecutable"] = PlistValue("run");
  ASSERT_TRUE(WriteBinaryPropertyListFile(PlistValue(info), (app / "Contents/Info.plist")));
  const std::filesystem::path exe = app / "Contents/MacOS/run";
  // The script writes to "<record>.part" and then renames it, so WaitForFile never reads a
  // half-written record. printf '%s\n' puts each argument on its own line; with no arguments it
  // prints one empty line, "\n".
  ASSERT_TRUE(base::WriteFile(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                       ".part' && mv '" + record.string() + ".part' '" +
                                       record.string() + "'\n"));
  // 0755 makes the script runnable; one test drops this to 0644 to make its launch fail.
  ASSERT_EQ(0, chmod(exe.c_str(), 0755));
}

// The contents of |path| once it appears, within a few seconds.
std::optional<std::string> WaitForFile(const std::filesystem::path& path) {
  // 500 tries 10 ms apart give about five seconds.
  for (int i = 0; i < 500; ++i) {
    std::string contents;
    if (base::ReadFileToString(path, &contents)) return contents;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// What one openApplicationAtURL reported, and on which thread.
struct Opening {
  ErrorRef error;
  std::thread::id thread;
};

// Opens |app| and waits for the completion.
std::optional<Opening> Open(const std::filesystem::path& app,
                            const WorkspaceOpenConfiguration& configuration = {}) {
  // Shared pointers keep the semaphore and the result alive should the wait time out and the
  // completion run later.
  auto done = std::make_shared<base::Semaphore>();
  auto opening = std::make_shared<Opening>();
  Workspace::openApplicationAtURL(app.string(), configuration, [done, opening](ErrorRef error) {
    opening->error = std::move(error);
    opening->thread = std::this_thread::get_id();
    done->Signal();
  });
  // Gives none after ten seconds, so a lost completion fails the test instead of hanging it.
  if (!done->TimedWait(base::Seconds(10))) return std::nullopt;
  return *opening;
}

class WorkspaceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    home_ = dir_.GetPath() / "home";
    local_ = dir_.GetPath() / "Applications";
    bin_ = dir_.GetPath() / "bin";
    ASSERT_TRUE(base::CreateDirectories(home_ / "Applications"));
    ASSERT_TRUE(base::CreateDirectories(local_));
    ASSERT_TRUE(base::CreateDirectories(bin_));
    Save("HOME", &old_home_);
    Save("PATH", &old_path_);
    setenv("HOME", home_.c_str(), 1);
    // bin_ comes first so that a fake xdg-open placed there is found before any other. Without an
    // old PATH, "/usr/bin:/bin" follows.
    setenv("PATH", (bin_.string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    // Redirects the local applications folder so that lookups see only bundles made by the test.
    SetLocalApplicationsDirectoryForTesting(local_.string());
  }
  void TearDown() override {
    SetLocalApplicationsDirectoryForTesting("");
    Restore("HOME", old_home_);
    Restore("PATH", old_path_);
  }

  // An unset variable leaves |value| empty, so Restore unsets it again instead of setting an empty
  // value.
  static void Save(const char* name, std::optional<std::string>* value) {
    const char* old = getenv(name);
    if (old) *value = old;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  base::ScopedTempDir dir_;
  std::filesystem::path home_, local_, bin_;
  std::optional<std::string> old_home_, old_path_;
};

TEST_F(WorkspaceTest, FilePackageIsADirectoryWithABundleExtension) {
  const std::filesystem::path root = dir_.GetPath();
  // The Contents subfolder later shows that a directory without a bundle extension is no package,
  // even inside one.
  ASSERT_TRUE(base::CreateDirectories(root / "Kelvo.app/Contents"));
  ASSERT_TRUE(base::CreateDirectories(root / "Kelvo Framework.framework"));
  ASSERT_TRUE(base::CreateDirectories(root / "Kelvo"));
  ASSERT_TRUE(base::WriteFile(root / "file.app", "not a directory"));
  // A symbolic link to a package counts, since the directory check follows links.
  std::filesystem::create_directory_symlink(root / "Kelvo.app", root / "Link.app");
  const struct {
    const char* name;
    bool is_package;
  } cases[] = {
      {"Kelvo.app", true},  {"Kelvo Framework.framework", true}, {"Link.app", true},
      {"Kelvo", false},     {"file.app", false},                 {"Missing.app", false},
      {"Kelvo.app/Contents", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.is_package, Workspace::isFilePackageAtPath((root / c.name).string())) << c.name;
  }
}

TEST_F(WorkspaceTest, ApplicationLookupPrefersTheUsersFolder) {
  const std::filesystem::path record = dir_.GetPath() / "record";
  // Both bundles are in the local folder. The one with another identifier must be skipped.
  ASSERT_NO_FATAL_FAILURE(MakeApplication(local_ / "Kelvo.app", "com.kelvo.zq", record));
  ASSERT_NO_FATAL_FAILURE(MakeApplication(local_ / "Other.app", "com.other", record));
  EXPECT_EQ((local_ / "Kelvo.app").string(),
            Workspace::URLForApplicationWithBundleIdentifier("com.kelvo.zq"));

  // The same identifier in the user's folder must win while the local copy is still there. The
  // space and parentheses in the name must not matter.
  ASSERT_NO_FATAL_FAILURE(
      MakeApplication(home_ / "Applications/Kelvo (1).app", "com.kelvo.zq", record));
  EXPECT_EQ((home_ / "Applications/Kelvo (1).app").string(),
            Workspace::URLForApplicationWithBundleIdentifier("com.kelvo.zq"));
  EXPECT_EQ("", Workspace::URLForApplicationWithBundleIdentifier("com.missing"));
  EXPECT_EQ("", Workspace::URLForApplicationWithBundleIdentifier(""));
}

TEST_F(WorkspaceTest, OpensTheUrlInTheNamedApplication) {
  const std::filesystem::path record = dir_.GetPath() / "browser-record";
  ASSERT_NO_FATAL_FAILURE(MakeApplication(local_ / "Browser.app", "com.example.browser", record));
  ASSERT_TRUE(Workspace::openURLWithApplication("https://www.kelvo.test/help/computer",
                                                "com.example.browser"));
  EXPECT_EQ("https://www.kelvo.test/help/computer\n", WaitForFile(record));
}

TEST_F(WorkspaceTest, UrlForAMissingApplicationGoesToXdgOpen) {
  const std::filesystem::path record = dir_.GetPath() / "xdg-record";
  ASSERT_NO_FATAL_FAILURE(MakeApplication(dir_.GetPath() / "Opener.app", "x", record));
  // The recording script becomes xdg-open on PATH, so the fallback's arguments land in the record.
  std::filesystem::copy_file(dir_.GetPath() / "Opener.app/Contents/MacOS/run", bin_ / "xdg-open");
  // Shell characters reach the opener as they are, in one argument.
  ASSERT_TRUE(Workspace::openURLWithApplication("https://www.kelvo.test/download/get/;$(id)",
                                                "com.apple.Safari"));
  std::optional<std::string> seen = WaitForFile(record);
  ASSERT_TRUE(seen);
  // rfind at position 0 checks for a prefix. No "uid=" in the record shows that "$(id)" was never
  // run by a shell.
  EXPECT_EQ(0u, seen->rfind("https://www.kelvo.test/download/get/;", 0)) << *seen;
  EXPECT_EQ(std::string::npos, seen->find("uid=")) << *seen;

  // An invalid URL is refused before any program is started.
  EXPECT_FALSE(Workspace::openURLWithApplication("not a url", "com.apple.Safari"));
}

TEST_F(WorkspaceTest, OpensAnApplicationAwayFromTheCaller) {
  const std::filesystem::path record = dir_.GetPath() / "record";
  ASSERT_NO_FATAL_FAILURE(MakeApplication(local_ / "Kelvo.app", "com.kelvo.zq", record));
  std::optional<Opening> opening = Open(local_ / "Kelvo.app");
  ASSERT_TRUE(opening);
  EXPECT_EQ(nullptr, opening->error);
  // The completion must run on a thread other than the test's own.
  EXPECT_NE(std::this_thread::get_id(), opening->thread);
  // Started without arguments.
  EXPECT_EQ("\n", WaitForFile(record));
}

TEST_F(WorkspaceTest, OpeningWhatIsNoApplicationReportsAnError) {
  const std::filesystem::path root = dir_.GetPath();
  // The bundles live in the temporary root, which is no applications folder; opening takes a path
  // and needs no lookup.
  ASSERT_NO_FATAL_FAILURE(MakeApplication(root / "Kelvo.app", "com.kelvo.zq", root / "record"));
  ASSERT_NO_FATAL_FAILURE(MakeApplication(root / "NoExecutable.app", "com.kelvo.x", root / "r"));
  // With its executable file removed, the test expects the no-executable code for this bundle.
  std::filesystem::remove(root / "NoExecutable.app/Contents/MacOS/run");
  ASSERT_NO_FATAL_FAILURE(MakeApplication(root / "NotRunnable.app", "com.kelvo.y", root / "r"));
  // 0644 drops execute permission, so the launch fails and the unknown code is expected.
  ASSERT_EQ(0, chmod((root / "NotRunnable.app/Contents/MacOS/run").c_str(), 0644));
  ASSERT_NO_FATAL_FAILURE(MakeApplication(root / "Kelvo.framework", "com.kelvo.z", root / "r"));
  // "Missing.app" does not exist, the framework is a package but not ".app", and "Contents" has no
  // bundle extension. All three give not-found.
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"Missing.app", kLSApplicationNotFoundErr},
      {"Kelvo.framework", kLSApplicationNotFoundErr},
      {"Kelvo.app/Contents", kLSApplicationNotFoundErr},
      {"NoExecutable.app", kLSNoExecutableErr},
      {"NotRunnable.app", kLSUnknownErr},
  };
  for (const auto& c : cases) {
    std::optional<Opening> opening = Open(root / c.name);
    ASSERT_TRUE(opening) << c.name;
    ASSERT_NE(nullptr, opening->error) << c.name;
    EXPECT_EQ(kOSStatusErrorDomain, opening->error->domain()) << c.name;
    EXPECT_EQ(c.code, opening->error->code()) << c.name;
  }
}

}  // namespace
}  // namespace foundation
