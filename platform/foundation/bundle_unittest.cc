/*
 * Tests Bundle against bundles laid out in temporary directories. It covers path and information
 * queries, the rule that finds a bundle from an executable path, strings lookup and its fallbacks,
 * and the refusal of contained reads that leave the bundle or pass the 1 MiB bound. Each refusal
 * test builds a case table, lays out files and links through one lambda per case, then checks the
 * result, the ERROR text captured from stderr and the growth of peak resident memory. A last test
 * checks that UserDefaults keeps domain names inside the Preferences folder.
 */
#include "platform/foundation/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/user_defaults.h"
#include "testing/helpers/peak_resident.h"

namespace foundation {
namespace {

TEST(BundleTest, InfoExecutableAndResources) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string app = (dir.GetPath() / "Kelvo.app").string();
  ASSERT_TRUE(base::CreateDirectories(app + "/Contents/MacOS"));
  ASSERT_TRUE(base::CreateDirectories(app + "/Contents/Resources"));
  PlistDictionary info;
  info.emplace("CFBundleIdentifier", PlistValue("com.kelvo.zq"));
  info.emplace("CFBundleExecutable", PlistValue("Kelvo"));
  ASSERT_TRUE(WriteBinaryPropertyListFile(PlistValue(info), app + "/Contents/Info.plist"));
  // The executable and resource files only need to exist, so they are written empty.
  ASSERT_TRUE(base::WriteFile(app + "/Contents/MacOS/Kelvo", ""));
  ASSERT_TRUE(base::WriteFile(app + "/Contents/Resources/product_logo_32.png", ""));

  // The trailing slash is stripped, so bundlePath compares equal to app without it.
  std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath(app + "/");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(app, bundle->bundlePath());
  EXPECT_EQ("com.kelvo.zq", bundle->bundleIdentifier());
  EXPECT_EQ(app + "/Contents/MacOS/Kelvo", bundle->executablePath());
  EXPECT_EQ(app + "/Contents/Resources/product_logo_32.png",
            bundle->pathForResource("product_logo_32", "png"));
  EXPECT_EQ("", bundle->pathForResource("missing", "png"));
  // Refused for its slashes, although the file it names exists.
  EXPECT_EQ("", bundle->pathForResource("../MacOS/Kelvo", ""));
  // There is no such file in Contents/MacOS, so the result is empty.
  EXPECT_EQ("", bundle->pathForAuxiliaryExecutable("package_copy"));
  EXPECT_EQ(nullptr, bundle->objectForInfoDictionaryKey("NSUserActivityTypes"));

  // A directory without an information property list is a bundle with none; a file is not.
  std::unique_ptr<Bundle> plain = Bundle::bundleWithPath(dir.GetPath().string());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->infoDictionary().empty());
  // A regular file is not a directory, so it gives no bundle.
  EXPECT_FALSE(Bundle::bundleWithPath(app + "/Contents/MacOS/Kelvo"));
  EXPECT_FALSE(Bundle::bundleWithPath(""));
}

TEST(BundleTest, BundlePathForExecutable) {
  // The executable sits in Contents/MacOS, so the bundle is two levels up; the space in the path
  // passes through unchanged.
  EXPECT_EQ("/x/Kelvo Installer.app",
            Bundle::BundlePathForExecutable("/x/Kelvo Installer.app/Contents/MacOS/installer"));
  // Outside an app layout, the bundle is the executable's own directory.
  EXPECT_EQ("/build/tools", Bundle::BundlePathForExecutable("/build/tools/package_copy"));
  // A file at the root leaves an empty directory, which becomes "/".
  EXPECT_EQ("/", Bundle::BundlePathForExecutable("/init"));
}

// A bundle at |dir|/Test.app with the strings files |files| (path below Resources, text).
std::unique_ptr<Bundle> BundleWithStrings(
    const base::ScopedTempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string app = (dir.GetPath() / "Test.app").string();
  for (const auto& [name, text] : files) {
    const std::string path = app + "/Contents/Resources/" + name;
    // Creates the file's parent, such as Resources/en.lproj.
    EXPECT_TRUE(base::CreateDirectories(path.substr(0, path.rfind('/'))));
    EXPECT_TRUE(base::WriteFile(path, text));
  }
  // Also creates the app folder when files is empty.
  EXPECT_TRUE(base::CreateDirectories(app));
  return Bundle::bundleWithPath(app);
}

TEST(BundleTest, LocalizedStringLookup) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Two tables in en.lproj: the default one, with an empty text for IDS_EMPTY, and Menu, which
  // gives IDS_INSTALL another text.
  std::unique_ptr<Bundle> bundle = BundleWithStrings(
      dir, {{"en.lproj/Localizable.strings", R"("IDS_INSTALL" = "Install"; "IDS_EMPTY" = "";)"},
            {"en.lproj/Menu.strings", R"("IDS_INSTALL" = "Install Now";)"}});
  ASSERT_TRUE(bundle);
  const struct {
    const char* key;
    const char* value;
    const char* table;
    const char* expected;
  } cases[] = {
      {"IDS_INSTALL", "Button", "", "Install"},
      {"IDS_INSTALL", "", "Localizable", "Install"},
      {"IDS_INSTALL", "Button", "Menu", "Install Now"},
      {"IDS_EMPTY", "Button", "", ""},
      {"IDS_MISSING", "Button", "", "Button"},
      {"IDS_MISSING", "", "", "IDS_MISSING"},
      {"IDS_INSTALL", "Button", "Missing", "Button"},
      {"IDS_INSTALL", "", "../en.lproj/Localizable", "IDS_INSTALL"},
  };
  // A key found with empty text gives "", not the value. A missing table gives the value. A table
  // name containing a slash is refused and gives the key.
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, bundle->localizedStringForKey(c.key, c.value, c.table))
        << c.key << " " << c.table;
  }
}

TEST(BundleTest, StringsComeFromTheEnglishLocalization) {
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    const char* expected;
  } cases[] = {
      {{{"en.lproj/Localizable.strings", "k = en;"},
        {"English.lproj/Localizable.strings", "k = English;"},
        {"Base.lproj/Localizable.strings", "k = Base;"}},
       "en"},
      {{{"English.lproj/Localizable.strings", "k = English;"},
        {"Base.lproj/Localizable.strings", "k = Base;"}},
       "English"},
      {{{"fr.lproj/Localizable.strings", "k = fr;"}, {"Base.lproj/Localizable.strings", "k = Base;"}},
       "Base"},
      {{{"fr.lproj/Localizable.strings", "k = fr;"}, {"Localizable.strings", "k = none;"}}, "k"},
  };
  // Each case gets a fresh directory and bundle, since a bundle caches every table it has looked
  // up.
  for (const auto& c : cases) {
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    std::unique_ptr<Bundle> bundle = BundleWithStrings(dir, c.files);
    ASSERT_TRUE(bundle);
    // An empty value makes a missing key return "k". That is what the last case expects, since
    // none of en.lproj, English.lproj or Base.lproj exists there and the table directly in
    // Resources is never read.
    EXPECT_EQ(c.expected, bundle->localizedStringForKey("k", "", "")) << c.expected;
  }
}

TEST(BundleTest, AStringsFileThatCannotBeParsedIsEmptyAndLoggedOnce) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // The first entry is fine; the second lacks its ';', which spoils the whole table.
  std::unique_ptr<Bundle> bundle = BundleWithStrings(
      dir, {{"en.lproj/Localizable.strings", "\"IDS_A\" = \"A\";\n\"IDS_B\" = \"B\"\n"},
            {"Base.lproj/Localizable.strings", R"("IDS_A" = "Base A";)"}});
  ASSERT_TRUE(bundle);
  // All three lookups hit the same table, so only one ERROR is expected in the captured stderr.
  testing::internal::CaptureStderr();
  // The table counts as empty, so even IDS_A, whose entry parsed, gives the value, and Base.lproj
  // is not used.
  EXPECT_EQ("Title", bundle->localizedStringForKey("IDS_A", "Title", ""));
  EXPECT_EQ("IDS_B", bundle->localizedStringForKey("IDS_B", "", ""));
  EXPECT_EQ("Title", bundle->localizedStringForKey("IDS_A", "Title", "Localizable"));
  const std::string logged = testing::internal::GetCapturedStderr();
  const std::string message = "Cannot parse the strings table " + bundle->bundlePath() +
                              "/Contents/Resources/en.lproj/Localizable.strings: line 3:";
  const size_t first = logged.find(message);
  EXPECT_NE(std::string::npos, first) << logged;
  // Searching from one past the first message must find no second one.
  EXPECT_EQ(std::string::npos, logged.find("Cannot parse", first + 1)) << logged;
}

// A file of |size| bytes that starts with |head|, the rest a hole that takes no disk.
void WriteSparseFile(const std::filesystem::path& path, const std::string& head, off_t size) {
  ASSERT_TRUE(base::WriteFile(path, head));
  // truncate extends the file with a hole, so the claimed size costs no disk blocks.
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Whoever can write into the installer bundle must neither have it read a file elsewhere (a
// process of root would read a root-only file) nor make it hold a huge table: a strings table
// that lies outside the bundle once links are resolved, or holds more than 1 MiB, is refused
// with an ERROR and counts as empty, and nothing past the bound is read.
TEST(BundleTest, StringsTablesOutsideTheBundleOrOverTheBoundAreRefused) {
  namespace fs = std::filesystem;
  constexpr size_t kBound = size_t{1} << 20;
  // "k = inside;" is 11 bytes, so the padding brings fits to exactly kBound bytes, and fits plus
  // one space is kBound + 1.
  const std::string fits = "k = inside;" + std::string(kBound - 11, ' ');
  const struct {
    const char* name;
    std::function<void(const fs::path& resources, const fs::path& outside)> lay_out;
    const char* expected;
    const char* refusal;  // The start of the ERROR, or none.
  } cases[] = {
      {"a link to a root-only file outside",
       [](const fs::path& resources, const fs::path& outside) {
         ASSERT_TRUE(base::WriteFile(outside / "secret.strings", "k = secret;"));
         // The test process owns the file and can still read it, so a refusal here comes from
         // containment, not from permissions.
         ASSERT_EQ(chmod((outside / "secret.strings").c_str(), 0600), 0);
         ASSERT_EQ(symlink((outside / "secret.strings").c_str(),
                           (resources / "en.lproj/Localizable.strings").c_str()),
                   0);
       },
       "k", "Not reading a file that lies outside the bundle: "},
      {"a localization folder that is a link out",
       [](const fs::path& resources, const fs::path& outside) {
         ASSERT_TRUE(base::CreateDirectories(outside / "lproj"));
         ASSERT_TRUE(base::WriteFile(outside / "lproj/Localizable.strings", "k = secret;"));
         ASSERT_TRUE(base::DeletePathRecursively(resources / "en.lproj"));
         // The table's own path looks inside the bundle; only resolving the folder link shows that
         // it lies outside.
         ASSERT_EQ(symlink((outside / "lproj").c_str(), (resources / "en.lproj").c_str()), 0);
       },
       "k", "Not reading a file that lies outside the bundle: "},
      {"a link to another file of the bundle",
       [](const fs::path& resources, const fs::path&) {
         ASSERT_TRUE(base::WriteFile(resources / "shared.strings", "k = inside;"));
         // The relative link resolves to Resources/shared.strings, inside the bundle, so it is
         // read without an ERROR.
         ASSERT_EQ(symlink("../shared.strings",
                           (resources / "en.lproj/Localizable.strings").c_str()),
                   0);
       },
       "inside", nullptr},
      {"a table of exactly the bound",
       [&fits](const fs::path& resources, const fs::path&) {
         ASSERT_TRUE(base::WriteFile(resources / "en.lproj/Localizable.strings", fits));
       },
       "inside", nullptr},
      {"a table one byte over the bound",
       [&fits](const fs::path& resources, const fs::path&) {
         ASSERT_TRUE(base::WriteFile(resources / "en.lproj/Localizable.strings", fits + " "));
       },
       "k", "Not reading a file larger than 1048576 bytes: "},
      {"a sparse table of a gigabyte",
       [](const fs::path& resources, const fs::path&) {
         // Only bound + 1 bytes may be read; reading the whole gigabyte would break the memory
         // check below.
         WriteSparseFile(resources / "en.lproj/Localizable.strings", "k = huge;", off_t{1} << 30);
       },
       "k", "Not reading a file larger than 1048576 bytes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    const fs::path resources = dir.GetPath() / "Test.app/Contents/Resources";
    const fs::path outside = dir.GetPath() / "outside";
    ASSERT_TRUE(base::CreateDirectories(resources / "en.lproj"));
    ASSERT_TRUE(base::CreateDirectories(outside));
    // What a lookup would fall back to if the refused table did not count as empty.
    ASSERT_TRUE(base::CreateDirectories(resources / "Base.lproj"));
    ASSERT_TRUE(base::WriteFile(resources / "Base.lproj/Localizable.strings", "k = base;"));
    // ASSERT failures inside the lambda only return from it, so this wrapper stops the case when
    // its layout failed.
    ASSERT_NO_FATAL_FAILURE(c.lay_out(resources, outside));
    std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath((dir.GetPath() / "Test.app").string());
    ASSERT_TRUE(bundle);

    const uint64_t before_kb = ResetPeakResidentKb();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.expected, bundle->localizedStringForKey("k", "", ""));
    const std::string logged = testing::internal::GetCapturedStderr();
    // 64 << 10 KB is 64 MiB: far below the sizes the sparse cases claim, well above the 1 MiB
    // bound.
    EXPECT_LT(PeakResidentGrowthKb(before_kb), uint64_t{64} << 10);
    if (c.refusal) {
      EXPECT_NE(std::string::npos, logged.find(":ERROR:")) << logged;
      // The ERROR ends with the table path and a newline, so it must name exactly the refused
      // file.
      EXPECT_NE(std::string::npos,
                logged.find(std::string(c.refusal) + resources.string() +
                            "/en.lproj/Localizable.strings\n"))
          << logged;
    } else {
      EXPECT_EQ("", logged);
    }
  }
}

// The downloaded browser's information property list is read, as root in an installation for
// all users, before any of its signatures is checked: one that lies outside the bundle once links
// are resolved (a link to a file of the kernel's that never ends, or to a file of someone else's)
// or holds more than 1 MiB is refused with an ERROR, nothing past the bound is read, and the
// bundle has no information at all.
TEST(BundleTest, InformationPropertyListOutsideTheBundleOrOverTheBoundIsRefused) {
  namespace fs = std::filesystem;
  constexpr size_t kBound = size_t{1} << 20;
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.kelvo.zq</string><key>pad</key><string>";
  const std::string tail = "</string></dict></plist>\n";
  // head, padding and tail add up to exactly kBound bytes; the padding sits inside a string value,
  // so the file still parses.
  const std::string fits = head + std::string(kBound - head.size() - tail.size(), 'x') + tail;
  const struct {
    const char* name;
    std::function<void(const fs::path& contents, const fs::path& outside)> lay_out;
    const char* identifier;
    const char* refusal;  // The start of the ERROR, or none.
  } cases[] = {
      {"a link to a kernel file that never ends",
       [](const fs::path& contents, const fs::path&) {
         // The link target is a kernel file outside the bundle, refused by its resolved path
         // before any byte is read.
         ASSERT_EQ(symlink("/proc/self/pagemap", (contents / "Info.plist").c_str()), 0);
       },
       "", "Not reading a file that lies outside the bundle: "},
      {"a link to a file outside",
       [&fits](const fs::path& contents, const fs::path& outside) {
         ASSERT_TRUE(base::WriteFile(outside / "Info.plist", fits));
         ASSERT_EQ(symlink((outside / "Info.plist").c_str(), (contents / "Info.plist").c_str()),
                   0);
       },
       "", "Not reading a file that lies outside the bundle: "},
      {"a link to another file of the bundle",
       [&fits](const fs::path& contents, const fs::path&) {
         ASSERT_TRUE(base::WriteFile(contents / "Resources/Info.plist", fits));
         // A relative link from Contents to Resources/Info.plist stays inside the bundle, so the
         // identifier is read.
         ASSERT_EQ(symlink("Resources/Info.plist", (contents / "Info.plist").c_str()), 0);
       },
       "com.kelvo.zq", nullptr},
      {"exactly the bound",
       [&fits](const fs::path& contents, const fs::path&) {
         ASSERT_TRUE(base::WriteFile(contents / "Info.plist", fits));
       },
       "com.kelvo.zq", nullptr},
      {"one byte over the bound",
       [&fits](const fs::path& contents, const fs::path&) {
         ASSERT_TRUE(base::WriteFile(contents / "Info.plist", fits + "\n"));
       },
       "", "Not reading a file larger than 1048576 bytes: "},
      {"two gibibytes",
       [&fits](const fs::path& contents, const fs::path&) {
         // fits is the start of a 2 GiB sparse file, so only the size beyond the bound gets it
         // refused.
         WriteSparseFile(contents / "Info.plist", fits, off_t{2} << 30);
       },
       "", "Not reading a file larger than 1048576 bytes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    const fs::path contents = dir.GetPath() / "Kelvo.app/Contents";
    const fs::path outside = dir.GetPath() / "outside";
    ASSERT_TRUE(base::CreateDirectories(contents / "Resources"));
    ASSERT_TRUE(base::CreateDirectories(outside));
    ASSERT_NO_FATAL_FAILURE(c.lay_out(contents, outside));

    const uint64_t before_kb = ResetPeakResidentKb();
    testing::internal::CaptureStderr();
    // The information property list is read while the bundle is opened, so stderr is captured
    // around bundleWithPath.
    std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath((dir.GetPath() / "Kelvo.app").string());
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_LT(PeakResidentGrowthKb(before_kb), uint64_t{64} << 10);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(c.identifier, bundle->bundleIdentifier());
    if (c.refusal) {
      // A refusal drops the whole file: the dictionary is empty, not partly filled.
      EXPECT_TRUE(bundle->infoDictionary().empty());
      EXPECT_NE(std::string::npos, logged.find(":ERROR:")) << logged;
      EXPECT_NE(std::string::npos,
                logged.find(std::string(c.refusal) + contents.string() + "/Info.plist\n"))
          << logged;
    } else {
      EXPECT_EQ("", logged);
    }
  }
}

TEST(UserDefaultsTest, DomainNamesStayInThePreferencesFolder) {
  UserDefaults defaults;
  // Empty and dot names, names with a slash and names with a newline all map to no path.
  for (const char* name : {"", ".", "..", "../x", "a/b", "a\nb"})
    EXPECT_EQ("", defaults.PathForDomain(name)) << name;
  // An ordinary reverse-domain name maps into Library/Preferences.
  EXPECT_TRUE(defaults.PathForDomain("com.apple.dock").ends_with(
      "/Library/Preferences/com.apple.dock.plist"));
  // Writing a whole domain under a climbing name fails.
  EXPECT_FALSE(defaults.setPersistentDomain(PlistDictionary(), "../evil"));
}

}  // namespace
}  // namespace foundation
