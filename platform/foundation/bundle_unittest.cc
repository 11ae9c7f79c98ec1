#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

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
