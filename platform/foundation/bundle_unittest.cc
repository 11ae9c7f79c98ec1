#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/user_defaults.h"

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
  ASSERT_TRUE(base::WriteFile(app + "/Contents/MacOS/Kelvo", ""));
  ASSERT_TRUE(base::WriteFile(app + "/Contents/Resources/product_logo_32.png", ""));

  std::unique_ptr<Bundle> bundle = Bundle::bundleWithPath(app + "/");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(app, bundle->bundlePath());
  EXPECT_EQ("com.kelvo.zq", bundle->bundleIdentifier());
  EXPECT_EQ(app + "/Contents/MacOS/Kelvo", bundle->executablePath());
  EXPECT_EQ(app + "/Contents/Resources/product_logo_32.png",
            bundle->pathForResource("product_logo_32", "png"));
  EXPECT_EQ("", bundle->pathForResource("missing", "png"));
  EXPECT_EQ("", bundle->pathForResource("../MacOS/Kelvo", ""));
  EXPECT_EQ("", bundle->pathForAuxiliaryExecutable("package_copy"));
  EXPECT_EQ(nullptr, bundle->objectForInfoDictionaryKey("NSUserActivityTypes"));

  // A directory without an information property list is a bundle with none; a file is not.
  std::unique_ptr<Bundle> plain = Bundle::bundleWithPath(dir.GetPath().string());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->infoDictionary().empty());
  EXPECT_FALSE(Bundle::bundleWithPath(app + "/Contents/MacOS/Kelvo"));
  EXPECT_FALSE(Bundle::bundleWithPath(""));
}

TEST(BundleTest, BundlePathForExecutable) {
  EXPECT_EQ("/x/Kelvo Installer.app",
            Bundle::BundlePathForExecutable("/x/Kelvo Installer.app/Contents/MacOS/installer"));
  EXPECT_EQ("/build/tools", Bundle::BundlePathForExecutable("/build/tools/package_copy"));
  EXPECT_EQ("/", Bundle::BundlePathForExecutable("/init"));
}

// A bundle at |dir|/Test.app with the strings files |files| (path below Resources, text).
std::unique_ptr<Bundle> BundleWithStrings(
    const base::ScopedTempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string app = (dir.GetPath() / "Test.app").string();
  for (const auto& [name, text] : files) {
    const std::string path = app + "/Contents/Resources/" + name;
    EXPECT_TRUE(base::CreateDirectories(path.substr(0, path.rfind('/'))));
    EXPECT_TRUE(base::WriteFile(path, text));
  }
  EXPECT_TRUE(base::CreateDirectories(app));
  return Bundle::bundleWithPath(app);
}

TEST(BundleTest, LocalizedStringLookup) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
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
  for (const auto& c : cases) {
    base::ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    std::unique_ptr<Bundle> bundle = BundleWithStrings(dir, c.files);
    ASSERT_TRUE(bundle);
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
  testing::internal::CaptureStderr();
  EXPECT_EQ("Title", bundle->localizedStringForKey("IDS_A", "Title", ""));
  EXPECT_EQ("IDS_B", bundle->localizedStringForKey("IDS_B", "", ""));
  EXPECT_EQ("Title", bundle->localizedStringForKey("IDS_A", "Title", "Localizable"));
  const std::string logged = testing::internal::GetCapturedStderr();
  const std::string message = "Cannot parse the strings table " + bundle->bundlePath() +
                              "/Contents/Resources/en.lproj/Localizable.strings: line 3:";
  const size_t first = logged.find(message);
  EXPECT_NE(std::string::npos, first) << logged;
  EXPECT_EQ(std::string::npos, logged.find("Cannot parse", first + 1)) << logged;
}

TEST(UserDefaultsTest, DomainNamesStayInThePreferencesFolder) {
  UserDefaults defaults;
  for (const char* name : {"", ".", "..", "../x", "a/b", "a\nb"})
    EXPECT_EQ("", defaults.PathForDomain(name)) << name;
  EXPECT_TRUE(defaults.PathForDomain("com.apple.dock").ends_with(
      "/Library/Preferences/com.apple.dock.plist"));
  EXPECT_FALSE(defaults.setPersistentDomain(PlistDictionary(), "../evil"));
}

}  // namespace
}  // namespace foundation
