/*
 * Tests AddIconToDock against a real Dock defaults domain kept under a temporary HOME. Each test
 * seeds the "persistent-apps" list, or a broken or hostile file, calls the function, and reads the
 * domain back. It checks where the new tile lands, that other keys and old tiles come through
 * unchanged, and that a failure or an already-present tile leaves the file byte for byte as it
 * was. The fixture points HOME at a fresh directory before UserDefaults resolves the domain path,
 * and restores it afterwards. A member lookup answers -1 by default; tests that watch the Dock's
 * restart install their own lookup.
 */
#include "dock/dock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/base/file_util.h"
#include "platform/base/launchd.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/hostile_property_lists_for_testing.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/url_property_list.h"
#include "platform/foundation/user_defaults.h"

namespace dock {
namespace {

using foundation::PlistArray;
using foundation::PlistDictionary;
using foundation::PlistValue;

// insert_or_assign means a key given twice keeps its last value.
PlistValue Dict(std::initializer_list<std::pair<const char*, PlistValue>> items) {
  PlistDictionary dictionary;
  for (const auto& [key, value] : items)
    dictionary.insert_or_assign(key, value);
  return PlistValue(std::move(dictionary));
}

// A tile as the Dock writes one, with a key of its own beside "tile-data".
PlistValue Tile(const std::string& path) {
  // The extra "file-label" and "tile-type" keys let the tests prove that AddIconToDock keeps
  // unknown keys of existing tiles: they compare old tiles against Tile(path) afterwards.
  return Dict({{"tile-data",
                Dict({{"file-data", PlistValue(*foundation::FileURLPropertyList(path, true))},
                      {"file-label", PlistValue(path)}})},
               {"tile-type", PlistValue("file-tile")}});
}

// The path of a tile, "" when it has no "file-data".
std::string PathOf(const PlistValue& tile) {
  // Called only on tiles built here, which are dictionaries holding a "tile-data" dictionary, so
  // these lookups are dereferenced without checks.
  const PlistValue* data = foundation::FindPlistKey(*tile.GetIfDictionary(), "tile-data");
  const PlistValue* file =
      foundation::FindPlistKey(*data->GetIfDictionary(), "file-data");
  if (!file)
    return "";
  // A tile whose "file-data" is present is expected to hold a readable URL; the insertion tests
  // only build such tiles.
  return foundation::URLFromPropertyList(*file->GetIfDictionary())->path;
}

class DockTest : public testing::Test {
 protected:
  void SetUp() override {
    // The HOME swap must come before PathForDomain, so that domain_file_ names the file inside the
    // temporary directory and no test touches the real user's Dock.
    ASSERT_TRUE(home_.CreateUniqueTempDir());
    // getenv may return null; old_home_ then stays empty and TearDown unsets HOME instead of
    // restoring it.
    const char* old = getenv("HOME");
    if (old)
      old_home_ = old;
    setenv("HOME", home_.GetPath().c_str(), 1);
    domain_file_ = foundation::UserDefaults().PathForDomain("com.apple.dock");
  }
  void TearDown() override {
    if (old_home_)
      setenv("HOME", old_home_->c_str(), 1);
    else
      unsetenv("HOME");
  }

  // Creates only the bundle's Info.plist. A browser declares the NSUserActivityTypeBrowsingWeb
  // activity type, and that is what the insertion cases treat as a browser.
  std::string App(const std::string& name, bool browser) {
    std::string path = home_.GetPath().string() + "/" + name;
    EXPECT_TRUE(base::CreateDirectories(path + "/Contents"));
    PlistDictionary info;
    if (browser) {
      info.emplace("NSUserActivityTypes",
                   PlistValue(PlistArray{PlistValue("NSUserActivityTypeBrowsingWeb")}));
    }
    EXPECT_TRUE(foundation::WriteBinaryPropertyListFile(PlistValue(info),
                                                        path + "/Contents/Info.plist"));
    return path;
  }

  // Three keys sit beside the list: a small int, a 64-bit int (1 << 40 needs more than 32 bits),
  // and raw data bytes. Each case checks that all three survive the rewrite.
  void WriteDomain(PlistArray tiles) {
    PlistDictionary domain;
    domain.emplace("persistent-apps", PlistValue(std::move(tiles)));
    domain.emplace("tilesize", PlistValue(48));
    domain.emplace("mod-count", PlistValue(int64_t{1} << 40));
    domain.emplace("blob", PlistValue(foundation::PlistData{std::string("\0\1\xff", 3)}));
    ASSERT_TRUE(foundation::UserDefaults().setPersistentDomain(domain, "com.apple.dock"));
  }

  std::optional<PlistDictionary> ReadDomain() {
    return foundation::UserDefaults().persistentDomainForName("com.apple.dock");
  }

  // Expects a domain holding an array under "persistent-apps". A tile without "file-data" shows up
  // as "".
  std::vector<std::string> DockPaths() {
    std::vector<std::string> paths;
    std::optional<PlistDictionary> domain = ReadDomain();
    for (const PlistValue& tile :
         *foundation::FindPlistKey(*domain, "persistent-apps")->GetIfArray())
      paths.push_back(PathOf(tile));
    return paths;
  }

  base::ScopedTempDir home_;
  std::optional<std::string> old_home_;
  std::string domain_file_;
  std::vector<std::string> signalled_;
  // Answers -1 to every job lookup, so a test that does not install its own lookup never gets a
  // real process to signal.
  base::ScopedJobLookupForTesting no_dock_{[](const std::string&) { return pid_t{-1}; }};
};

TEST_F(DockTest, InsertionPositions) {
  std::string finder = App("Finder.app", false);
  std::string mail = App("Mail.app", false);
  std::string browser_a = App("Web.app", true);
  std::string browser_b = App("Other Web.app", true);
  std::string old_kelvo = App("Old/Kelvo.app", false);
  // This bundle is never created on disk, so the tile is added from its path alone.
  std::string kelvo = home_.GetPath().string() + "/Applications/Kelvo.app";
  std::string replaced = App("Replaced.app", false);
  PlistValue no_file_data = Dict({{"tile-data", Dict({})}});

  struct Case {
    const char* name;
    std::vector<std::string> before;  // "" stands for a tile without "file-data"
    std::optional<std::string> replaced;
    int result;
    std::vector<std::string> after;
  };
  // Worked example for "after the last of two browsers": browser_b sits at index 6 of eight tiles,
  // so the new tile goes to index 7, in front of the final mail. In "same name", old_kelvo at
  // index 5 shares the last path component, so the new tile takes index 5, even though a browser
  // stands at index 1. In the last case the tile is already present, yet the result is 1 and not
  // 2, because removing the replaced tile still changes the list.
  const std::vector<Case> cases = {
      {"after the browser", {finder, browser_a, mail}, std::nullopt, 1,
       {finder, browser_a, kelvo, mail}},
      {"after the last of two browsers",
       {finder, mail, browser_a, finder, mail, finder, browser_b, mail}, std::nullopt, 1,
       {finder, mail, browser_a, finder, mail, finder, browser_b, kelvo, mail}},
      {"in front of the same name, before any browser rule",
       {finder, browser_a, mail, finder, mail, old_kelvo, mail}, std::nullopt, 1,
       {finder, browser_a, mail, finder, mail, kelvo, old_kelvo, mail}},
      {"at the end without browsers", {finder, mail}, std::nullopt, 1, {finder, mail, kelvo}},
      {"empty list", {}, std::nullopt, 1, {kelvo}},
      {"tile without file-data keeps its place", {"", browser_a, ""}, std::nullopt, 1,
       {"", browser_a, kelvo, ""}},
      {"replaced tile gives its place", {finder, mail, browser_a, replaced, mail}, replaced, 1,
       {finder, mail, browser_a, kelvo, mail}},
      {"replaced tile goes when the new one is there", {replaced, kelvo, mail}, replaced, 1,
       {kelvo, mail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlistArray tiles;
    for (const std::string& path : c.before)
      tiles.push_back(path.empty() ? no_file_data : Tile(path));
    // Each case overwrites the whole domain, so no state carries over from the case before.
    WriteDomain(std::move(tiles));
    EXPECT_EQ(c.result, AddIconToDock(kelvo, c.replaced));
    EXPECT_EQ(c.after, DockPaths());
    // Other keys of the domain and of old tiles pass through unchanged.
    std::optional<PlistDictionary> domain = ReadDomain();
    EXPECT_EQ(PlistValue(48), *foundation::FindPlistKey(*domain, "tilesize"));
    EXPECT_EQ(PlistValue(int64_t{1} << 40), *foundation::FindPlistKey(*domain, "mod-count"));
    EXPECT_EQ(PlistValue(foundation::PlistData{std::string("\0\1\xff", 3)}),
              *foundation::FindPlistKey(*domain, "blob"));
    const PlistArray& written = *foundation::FindPlistKey(*domain, "persistent-apps")->GetIfArray();
    for (size_t i = 0; i < written.size(); ++i) {
      // The kelvo entry counts as new only when the list did not hold it before. In the last case
      // the existing kelvo tile must keep its full Tile form.
      bool is_new = c.after[i] == kelvo &&
                    std::find(c.before.begin(), c.before.end(), kelvo) == c.before.end();
      if (is_new) {
        // The new tile holds exactly "tile-data" -> "file-data".
        EXPECT_EQ(Dict({{"tile-data",
                         Dict({{"file-data",
                                PlistValue(*foundation::FileURLPropertyList(kelvo, true))}})}}),
                  written[i]);
      } else if (!c.after[i].empty()) {
        // Old tiles must equal their original dictionaries, extra keys included. Entries without
        // "file-data" are skipped here because they carry no path to rebuild.
        EXPECT_EQ(Tile(c.after[i]), written[i]);
      }
    }
  }
}

// With a fresh HOME no domain exists yet. Both missing levels are logged and treated as an empty
// list, and the call still adds the tile with result 1.
TEST_F(DockTest, MissingDomainOrListIsEmpty) {
  std::string kelvo = "/Applications/Kelvo.app";
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, AddIconToDock(kelvo, std::nullopt));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("dock_plist is not an NSDictionary"));
  EXPECT_NE(std::string::npos, log.find("persistent_apps is not an NSArray"));
  EXPECT_EQ(std::vector<std::string>{kelvo}, DockPaths());

  // A "persistent-apps" value that is not an array is replaced by a one-tile list, while unrelated
  // keys such as "orientation" are kept.
  PlistDictionary no_list;
  no_list.emplace("persistent-apps", PlistValue("not a list"));
  no_list.emplace("orientation", PlistValue("left"));
  ASSERT_TRUE(foundation::UserDefaults().setPersistentDomain(no_list, "com.apple.dock"));
  EXPECT_EQ(1, AddIconToDock(kelvo, std::nullopt));
  EXPECT_EQ(std::vector<std::string>{kelvo}, DockPaths());
  EXPECT_EQ(PlistValue("left"), *foundation::FindPlistKey(*ReadDomain(), "orientation"));
}

// Every call here must leave the domain file exactly as it was.
TEST_F(DockTest, NothingWrittenOnFailureOrWhenPresent) {
  std::string kelvo = "/Applications/Kelvo.app";
  // "file-data" is a dictionary without any URL keys.
  PlistValue not_a_url = Dict({{"tile-data", Dict({{"file-data", Dict({})}})}});
  PlistValue http_url = Dict(
      {{"tile-data",
        Dict({{"file-data", Dict({{"_CFURLString", PlistValue("https://example.test/")},
                                  {"_CFURLStringType", PlistValue(15)}})}})}});
  struct Case {
    const char* name;
    PlistArray tiles;
    int result;
    const char* log;
  };
  // One malformed tile anywhere fails the whole call with result 0; the tile is not skipped.
  const std::vector<Case> cases = {
      {"already present", {Tile("/Applications/Mail.app"), Tile(kelvo)}, 2, nullptr},
      {"plain text tile", {Tile("/Applications/Mail.app"), PlistValue("text")}, 0,
       "app not NSDictionary"},
      {"tile-data not a dictionary", {Dict({{"tile-data", PlistValue(1)}})}, 0,
       "tile_data not NSDictionary"},
      {"file-data without a URL", {not_a_url}, 0, "no URL"},
      {"non-file URL", {http_url}, 0, "non-file URL"},
  };
  // Counts job lookups. Zero at the end shows that no restart was attempted after a failure or an
  // already-present tile.
  int signals = 0;
  base::ScopedJobLookupForTesting lookup([&](const std::string&) {
    ++signals;
    return pid_t{-1};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDomain(c.tiles);
    std::string before;
    // The domain is compared as raw bytes, not reparsed, so even an equal rewrite of the file
    // would fail the test.
    ASSERT_TRUE(base::ReadFileToString(domain_file_, &before));
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.result, AddIconToDock(kelvo, std::nullopt));
    std::string log = testing::internal::GetCapturedStderr();
    if (c.log) {
      EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
    std::string after;
    ASSERT_TRUE(base::ReadFileToString(domain_file_, &after));
    EXPECT_EQ(before, after);
  }
  EXPECT_EQ(0, signals);

  // A domain file that exists but cannot be parsed is never replaced by a one-tile Dock.
  ASSERT_TRUE(base::WriteFile(domain_file_, "bplist00 broken"));
  EXPECT_EQ(0, AddIconToDock(kelvo, std::nullopt));
  std::string after;
  ASSERT_TRUE(base::ReadFileToString(domain_file_, &after));
  EXPECT_EQ("bplist00 broken", after);
  EXPECT_EQ(0, signals);
}

// A Dock domain that is a FIFO nobody writes to, a link to a device that never ends, or a list
// nested deep enough to crash a recursive parser: the call fails at once with an ERROR line, the
// file stays as it was and the Dock is not restarted.
TEST_F(DockTest, HostileDomainFileFailsWithoutWritingOrHanging) {
  const std::string kelvo = "/Applications/Kelvo.app";
  int signals = 0;
  base::ScopedJobLookupForTesting lookup([&](const std::string&) {
    ++signals;
    return pid_t{-1};
  });
  // The fresh HOME lacks the domain file's directory, and mkfifo and create_symlink both need it
  // to exist.
  ASSERT_TRUE(base::CreateDirectories(std::filesystem::path(domain_file_).parent_path()));
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(0, mkfifo(domain_file_.c_str(), 0600)); }},
      {"link to /dev/zero",
       [&] { std::filesystem::create_symlink("/dev/zero", domain_file_); }},
      {"xml nested 200000 deep",
       [&] { ASSERT_TRUE(base::WriteFile(domain_file_, foundation::DeepXmlPropertyList(200000))); }},
      {"binary nested 200000 deep",
       [&] {
         ASSERT_TRUE(
             base::WriteFile(domain_file_, foundation::ChainedBinaryPropertyList(200000)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes whatever the previous case planted, because mkfifo and create_symlink fail when the
    // path is taken.
    ASSERT_TRUE(base::DeletePathRecursively(domain_file_));
    c.plant();
    // symlink_status does not follow the link, so the link itself is compared, not /dev/zero. The
    // size is taken only for regular files; the FIFO and the link keep 0 and are checked by type
    // alone.
    const std::filesystem::file_status before = std::filesystem::symlink_status(domain_file_);
    const auto before_size = std::filesystem::is_regular_file(before)
                                 ? std::filesystem::file_size(domain_file_)
                                 : 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, AddIconToDock(kelvo, std::nullopt));
    const std::string log = testing::internal::GetCapturedStderr();
    // Both the ERROR severity and the source file are required in the log line, as well as the
    // message text.
    EXPECT_NE(std::string::npos, log.find(":ERROR:dock/dock.cc:")) << log;
    EXPECT_NE(std::string::npos, log.find("] dock_plist cannot be read\n")) << log;
    const std::filesystem::file_status after = std::filesystem::symlink_status(domain_file_);
    EXPECT_EQ(before.type(), after.type());
    if (std::filesystem::is_regular_file(after)) {
      EXPECT_EQ(before_size, std::filesystem::file_size(domain_file_));
    }
  }
  EXPECT_EQ(0, signals);
}

TEST_F(DockTest, DockJobIsSignalledAfterTheWrite) {
  // The child sleeps in pause() until a signal ends it. Its exit status then tells which signal
  // the call sent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  std::string kelvo = "/Applications/Kelvo.app";
  std::vector<std::string> at_lookup;
  base::ScopedJobLookupForTesting lookup([&](const std::string& label) {
    EXPECT_EQ("com.apple.Dock.agent", label);
    // The list is read inside the lookup to show that the new tile is already written when the
    // Dock job is looked up.
    at_lookup = DockPaths();
    return child;
  });
  EXPECT_EQ(1, AddIconToDock(kelvo, std::nullopt));
  // Ends the child also when no SIGTERM came; a SIGTERM sent first is what the status shows.
  kill(child, SIGKILL);
  EXPECT_EQ(std::vector<std::string>{kelvo}, at_lookup);
  int status = 0;
  // waitpid reaps the child. WTERMSIG reports the first signal that ended it, so a SIGTERM from
  // the call shows even though SIGKILL followed.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

}  // namespace
}  // namespace dock
