#include "platform/appkit/geometry.h"

#include <gtest/gtest.h>

namespace appkit {
namespace {

// A 100 x 50 view at (20, 30) in a 600 x 400 superview that grows by 85 in height (and, for the
// width rows, by 60 in width).
TEST(AutoresizedFrameTest, EachMaskBitFollowsTheSuperview) {
  const Rect frame = MakeRect(20, 30, 100, 50);
  const struct {
    const char* name;
    uint64_t mask;
    Size new_size;
    Rect expected;
  } cases[] = {
      {"none", kViewNotSizable, {600, 485}, MakeRect(20, 30, 100, 50)},
      {"min y (sticks to the top)", kViewMinYMargin, {600, 485}, MakeRect(20, 115, 100, 50)},
      {"max y (sticks to the bottom)", kViewMaxYMargin, {600, 485}, MakeRect(20, 30, 100, 50)},
      {"height", kViewHeightSizable, {600, 485}, MakeRect(20, 30, 100, 135)},
      // Bottom margin 30, top margin 320: the 85 is shared 30:320.
      {"min and max y", kViewMinYMargin | kViewMaxYMargin, {600, 485},
       MakeRect(20, 30 + 85.0 * 30 / 350, 100, 50)},
      {"min y and height", kViewMinYMargin | kViewHeightSizable, {600, 485},
       MakeRect(20, 30 + 85.0 * 30 / 80, 100, 50 + 85.0 * 50 / 80)},
      {"x bits leave y alone", kViewMinXMargin | kViewWidthSizable | kViewMaxXMargin, {600, 485},
       MakeRect(20, 30, 100, 50)},
      {"min x", kViewMinXMargin, {660, 400}, MakeRect(80, 30, 100, 50)},
      {"width", kViewWidthSizable, {660, 400}, MakeRect(20, 30, 160, 50)},
      {"max x", kViewMaxXMargin, {660, 400}, MakeRect(20, 30, 100, 50)},
      // Left margin 20, width 100: the 60 is shared 20:100.
      {"min x and width", kViewMinXMargin | kViewWidthSizable, {660, 400},
       MakeRect(30, 30, 150, 50)},
      {"shrinking", kViewMinYMargin, {600, 315}, MakeRect(20, -55, 100, 50)},
  };
  for (const auto& c : cases) {
    const Rect got = AutoresizedFrame(frame, c.mask, Size{600, 400}, c.new_size);
    EXPECT_NEAR(got.origin.x, c.expected.origin.x, 1e-9) << c.name;
    EXPECT_NEAR(got.origin.y, c.expected.origin.y, 1e-9) << c.name;
    EXPECT_NEAR(got.size.width, c.expected.size.width, 1e-9) << c.name;
    EXPECT_NEAR(got.size.height, c.expected.size.height, 1e-9) << c.name;
  }
}

TEST(AutoresizedFrameTest, FlexiblePartsOfNoLengthShareEvenly) {
  // A view of zero height at the very top: bottom margin 400, height 0, top margin 0. With only
  // the height and top margin flexible (both zero), the change is split between them.
  const Rect got = AutoresizedFrame(MakeRect(0, 400, 10, 0), kViewHeightSizable | kViewMaxYMargin,
                                    Size{600, 400}, Size{600, 500});
  EXPECT_EQ(got, MakeRect(0, 400, 10, 50));
}

TEST(FlippedRectTest, BottomLeftBecomesTopLeft) {
  EXPECT_EQ(FlippedRect(MakeRect(20, 30, 100, 50), 400), MakeRect(20, 320, 100, 50));
  EXPECT_EQ(FlippedRect(MakeRect(0, 0, 600, 400), 400), MakeRect(0, 0, 600, 400));
}

}  // namespace
}  // namespace appkit
