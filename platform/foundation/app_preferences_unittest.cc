/*
 * Tests the preferences functions against a real file by pointing HOME at a fresh temporary
 * directory for each test. Each test sets values, synchronises and reads the file back through
 * Stored(). The tests check three things: set calls alone leave the file untouched, a sync merges
 * the waiting changes with keys already in the file, and a failed sync keeps the changes waiting
 * for a later one.
 */
#include "platform/foundation/app_preferences.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/property_list.h"

namespace foundation {
namespace {

constexpr char kApp[] = "com.kelvo.zq";

class AppPreferencesTest : public testing::Test {
 protected:
  // The preferences file lives under $HOME, so HOME is swapped before any call. The old value is
  // kept so TearDown can put it back.
  void SetUp() override {
    ASSERT_TRUE(home_.CreateUniqueTempDir());
    const char* old = getenv("HOME");
    if (old) old_home_ = old;
    setenv("HOME", home_.GetPath().c_str(), 1);
    // Where a sync of kApp is expected to write: <temp>/Library/Preferences/<kApp>.plist.
    file_ = (home_.GetPath() / "Library/Preferences" / (std::string(kApp) + ".plist")).string();
  }
  // When HOME was unset before the test, it is unset again, so later tests see the environment
  // they started with.
  void TearDown() override {
    if (old_home_)
      setenv("HOME", old_home_->c_str(), 1);
    else
      unsetenv("HOME");
  }

  // A missing or non-dictionary file fails the test and yields an empty dictionary, so the
  // comparisons after it still run.
  PlistDictionary Stored() {
    std::optional<PlistValue> value = ReadPropertyListFile(file_);
    EXPECT_TRUE(value && value->is_dictionary());
    return value && value->is_dictionary() ? *value->GetIfDictionary() : PlistDictionary();
  }

  base::ScopedTempDir home_;
  std::optional<std::string> old_home_;
  std::string file_;
};

TEST_F(AppPreferencesTest, ValuesWaitForSyncThenMergeWithTheFile) {
  PlistDictionary theirs;
  theirs["theirs"] = PlistValue("kept");
  theirs["welcome-url"] = PlistValue("https://old.kelvo.test/");
  ASSERT_TRUE(base::CreateDirectories(home_.GetPath() / "Library/Preferences"));
  ASSERT_TRUE(WriteBinaryPropertyListFile(PlistValue(theirs), file_));

  CFPreferencesSetAppValue("enable_stats", PlistValue(true), kApp);
  CFPreferencesSetAppValue("country", PlistValue("PL"), kApp);
  // A none value removes the key; here it is one the file already holds.
  CFPreferencesSetAppValue("welcome-url", std::nullopt, kApp);
  EXPECT_EQ(theirs, Stored()) << "written before the sync";

  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  PlistDictionary expected;
  expected["theirs"] = PlistValue("kept");
  expected["enable_stats"] = PlistValue(true);
  expected["country"] = PlistValue("PL");
  EXPECT_EQ(expected, Stored());
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(file_, &bytes));
  // rfind at position 0 matches only a prefix, so this checks that the file starts with the binary
  // property list header.
  EXPECT_EQ(0u, bytes.rfind("bplist00", 0)) << "not the binary form";

  // A later change to one key leaves the others; a sync with nothing waiting changes nothing.
  CFPreferencesSetAppValue("enable_stats", PlistValue(false), kApp);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  // Nothing waits now, so this sync must still succeed and leave the file as it is.
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  expected["enable_stats"] = PlistValue(false);
  EXPECT_EQ(expected, Stored());
}

TEST_F(AppPreferencesTest, FirstSyncCreatesTheFolderAndFile) {
  CFPreferencesSetAppValue("make-default-browser", PlistValue(true), kApp);
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  PlistDictionary expected;
  expected["make-default-browser"] = PlistValue(true);
  EXPECT_EQ(expected, Stored());
}

TEST_F(AppPreferencesTest, UnparsableFileIsKeptAndTheChangesWait) {
  ASSERT_TRUE(base::CreateDirectories(home_.GetPath() / "Library/Preferences"));
  ASSERT_TRUE(base::WriteFile(file_, "not a property list"));
  CFPreferencesSetAppValue("country", PlistValue("DE"), kApp);
  EXPECT_FALSE(CFPreferencesAppSynchronize(kApp));
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(file_, &bytes));
  EXPECT_EQ("not a property list", bytes);

  // Once the file is readable again the waiting change lands.
  ASSERT_TRUE(base::DeletePathRecursively(file_));
  // The change set before the failed sync still waits, so this sync writes it into a new file.
  ASSERT_TRUE(CFPreferencesAppSynchronize(kApp));
  PlistDictionary expected;
  expected["country"] = PlistValue("DE");
  EXPECT_EQ(expected, Stored());
}

TEST_F(AppPreferencesTest, IdentifierThatIsNotAFileNameWritesNothing) {
  CFPreferencesSetAppValue("country", PlistValue("DE"), "../escape");
  EXPECT_FALSE(CFPreferencesAppSynchronize("../escape"));
  // This is where the identifier would lead if it were joined to the folder unchecked:
  // Preferences/../escape.plist.
  EXPECT_FALSE(base::PathExists(home_.GetPath() / "Library/escape.plist"));
}

}  // namespace
}  // namespace foundation
