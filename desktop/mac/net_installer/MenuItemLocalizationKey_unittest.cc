/*
 * Pins every boundary of MenuItemLocalizationKey's range chain by checking each exact tag, the
 * tags just beside it on both sides, and both int64_t extremes. A change to any threshold or exact
 * tag breaks one of these cases.
 */
#include "desktop/mac/net_installer/MenuItemLocalizationKey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(MenuItemLocalizationKeyTest, ExactTagsAndTheRangesAroundThem) {
  const struct {
    int64_t tag;
    const char* key;
  } cases[] = {
      {5, "IDS_BRING_ALL_TO_FRONT"},
      {23, "IDS_MINIMIZE"},
      {56, "IDS_KELVO_INSTALLER"},
      {134, "IDS_HIDE_KELVO_INSTALLER"},
      {136, "IDS_QUIT_KELVO_INSTALLER"},
      {150, "IDS_SHOW_ALL"},
      {490, "IDS_HELP"},
      {0, "IDS_WINDOW"},
      {4, "IDS_WINDOW"},
      {6, "IDS_WINDOW"},
      {22, "IDS_WINDOW"},
      {-1, "IDS_WINDOW"},
      {std::numeric_limits<int64_t>::min(), "IDS_WINDOW"},
      {24, "IDS_SERVICES"},
      {133, "IDS_SERVICES"},
      {135, "IDS_HIDE_OTHERS"},
      {137, "IDS_HIDE_OTHERS"},
      {149, "IDS_HIDE_OTHERS"},
      {151, "IDS_KELVO_INSTALLER_HELP"},
      {489, "IDS_KELVO_INSTALLER_HELP"},
      {491, "IDS_KELVO_INSTALLER_HELP"},
      {std::numeric_limits<int64_t>::max(), "IDS_KELVO_INSTALLER_HELP"},
  };
  // The key is turned into std::string so EXPECT_EQ compares text rather than pointers, and the
  // streamed tag names the failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(MenuItemLocalizationKey(c.tag)), c.key) << "tag " << c.tag;
  }
}

}  // namespace
