// The installer bundle's resources as the build lays them out: the English strings hold a text
// for every key the installer looks up and no other, the documents and images are there.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/strings_file.h"

namespace {

// Each test opens the bundle at the path the build defines, and a null result fails the assertion.
std::unique_ptr<foundation::Bundle> InstallerBundle() {
  return foundation::Bundle::bundleWithPath(KELVO_INSTALLER_BUNDLE_PATH);
}

// Every key the installer looks up: the menu titles by item tag, the window title and controls,
// the promotional line and the three document links.
const char* const kKeys[] = {
    "IDS_BRING_ALL_TO_FRONT", "IDS_MINIMIZE", "IDS_KELVO_INSTALLER", "IDS_HIDE_KELVO_INSTALLER",
    "IDS_QUIT_KELVO_INSTALLER", "IDS_SHOW_ALL", "IDS_HELP", "IDS_WINDOW", "IDS_SERVICES",
    "IDS_HIDE_OTHERS", "IDS_KELVO_INSTALLER_HELP",
    "IDS_KELVO_INSTALLER_WINDOW_TITLE", "IDS_INSTALL_FOR_MY_USER", "IDS_INSTALL_FOR_ALL_USERS",
    "IDS_AUTHENTICATION_TRY_AGAIN", "IDS_COULD_NOT_INSTALL", "IDS_DEFAULT_BROWSER",
    "IDS_DESCRIPTION", "IDS_DOWNLOAD_FULL_INSTALLER", "IDS_DOWNLOADING", "IDS_ENABLE_STATS",
    "IDS_FAILED", "IDS_IMPORT_BROWSER_DATA", "IDS_INSTALL", "IDS_INSTALLING",
    "IDS_NEED_A_FEW_MOMENTS", "IDS_NETWORK_TRY_AGAIN", "IDS_NO_NETWORK", "IDS_OPTIONS",
    "IDS_PREPARING", "IDS_SEND_CRASH_REPORTS", "IDS_SOMETHING_WENT_WRONG",
    "IDS_TERMS_OF_SERVICE_AGREEMENT", "IDS_THANK_YOU", "IDS_TRY_AGAIN",
    "IDS_KELVO_SUBSTRING", "IDS_KELVO_DO_MORE",
    "IDS_EULA", "IDS_TERMS_OF_SERVICE", "IDS_PRIVACY_STATEMENT",
};

TEST(InstallerResourcesTest, EnglishStringsHoldEveryKeyAndNoOther) {
  std::unique_ptr<foundation::Bundle> bundle = InstallerBundle();
  ASSERT_TRUE(bundle);
  std::string data;
  ASSERT_TRUE(base::ReadFileToString(
      bundle->bundlePath() + "/Contents/Resources/en.lproj/Localizable.strings", &data));
  std::string error;
  std::optional<foundation::StringsTable> table = foundation::ParseStringsFile(data, &error);
  ASSERT_TRUE(table) << error;

  std::set<std::string> keys;
  for (const auto& [key, text] : *table) keys.insert(key);
  // Comparing whole sets catches a missing key and an extra key alike.
  EXPECT_EQ(std::set<std::string>(std::begin(kKeys), std::end(kKeys)), keys);
  for (const char* key : kKeys) {
    const std::string text = bundle->localizedStringForKey(key, "", "");
    // A lookup that finds no text is treated as having failed when it returns the key itself.
    EXPECT_NE(key, text);
    EXPECT_FALSE(text.empty()) << key;
  }
}

TEST(InstallerResourcesTest, PlaceholdersStandWhereTheTextsAreFilledIn) {
  std::unique_ptr<foundation::Bundle> bundle = InstallerBundle();
  ASSERT_TRUE(bundle);
  for (const char* key : kKeys) {
    const std::string text = bundle->localizedStringForKey(key, "", "");
    // Only the terms agreement carries numbered placeholders, 0 to 2, and only IDS_KELVO_DO_MORE
    // carries one unnumbered placeholder; all other texts must have none.
    const std::string expected = std::string(key) == "IDS_TERMS_OF_SERVICE_AGREEMENT" ? "%@0%@1%@2"
                                 : std::string(key) == "IDS_KELVO_DO_MORE"            ? "%@"
                                                                                      : "";
    // The placeholders in order of appearance, each once.
    std::string found;
    // Each "%@" is recorded with the single digit that follows it, if any. A text with "%@0",
    // "%@1" and "%@2" in that order yields "%@0%@1%@2", so a reordered, repeated or missing
    // placeholder differs from the expected string.
    for (size_t at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + 2)) {
      found += "%@";
      if (at + 2 < text.size() && text[at + 2] >= '0' && text[at + 2] <= '9') found += text[at + 2];
    }
    EXPECT_EQ(expected, found) << key << ": " << text;
  }
}

// The width and height in a PNG's header, or none when |data| is no PNG.
std::optional<std::pair<uint32_t, uint32_t>> PngSize(const std::string& data) {
  // The 24 bytes are the 8-byte signature, then the first chunk's 4-byte length and 4-byte type,
  // then the 4-byte width and 4-byte height.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0 ||
      data.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto read32 = [&](size_t at) {
    uint32_t value = 0;
    // PNG integers are big-endian, so each byte shifts in below the previous one.
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
  };
  return std::make_pair(read32(16), read32(20));
}

TEST(InstallerResourcesTest, DocumentsAndImagesAreInTheBundle) {
  std::unique_ptr<foundation::Bundle> bundle = InstallerBundle();
  ASSERT_TRUE(bundle);
  for (const char* document : {"eula_desktop", "tos", "policy"}) {
    std::string text;
    ASSERT_TRUE(base::ReadFileToString(bundle->pathForResource(document, "txt"), &text))
        << document;
    // Requiring more than 200 bytes refuses empty or stub documents.
    EXPECT_GT(text.size(), 200u) << document;
    EXPECT_TRUE(base::IsStringUTF8(text)) << document;
  }
  const struct {
    const char* name;
    uint32_t width, height;
  } images[] = {{"bg", 600, 400}, {"product_logo_32", 32, 32}};
  for (const auto& image : images) {
    std::string data;
    ASSERT_TRUE(base::ReadFileToString(bundle->pathForResource(image.name, "png"), &data))
        << image.name;
    EXPECT_EQ(std::make_pair(image.width, image.height), PngSize(data)) << image.name;
  }
}

}  // namespace
