/*
 * Checks that ContentViewController builds its view hierarchy lazily on the first setText: a
 * container view, a scroll view and a read-only text view placed inside the scroll view's insets.
 * Later setText calls keep that single hierarchy, and a resized container carries both inner views
 * along through their autoresizing masks.
 */
#include "desktop/mac/net_installer/ContentViewController.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_view.h"

namespace {

using appkit::MakeRect;

using ContentViewControllerTest = appkit::AppKitTest;

TEST_F(ContentViewControllerTest, SetTextBuildsTheHierarchyThenReplacesTheWholeText) {
  ContentViewController controller;
  ASSERT_FALSE(controller.isViewLoaded());
  controller.setText("First document.\n");
  ASSERT_TRUE(controller.isViewLoaded());

  appkit::View* view = controller.view();
  EXPECT_EQ(view->frame(), MakeRect(0, 0, 100, 100));
  ASSERT_EQ(view->subviews().size(), 1u);
  auto* scroll = dynamic_cast<appkit::ScrollView*>(view->subviews()[0].get());
  ASSERT_TRUE(scroll);
  // The scroll view is created from the container's bounds, so it shares loadView's placeholder
  // 100 by 100 rect.
  EXPECT_EQ(scroll->frame(), MakeRect(0, 0, 100, 100));
  EXPECT_EQ(scroll->autoresizingMask(), appkit::kViewWidthSizable | appkit::kViewHeightSizable);
  auto* text_view = dynamic_cast<appkit::TextView*>(scroll->documentView());
  ASSERT_TRUE(text_view);
  // Inside the insets: 10 at the top, 5 at the other sides.
  EXPECT_EQ(text_view->frame(), MakeRect(5, 5, 90, 85));
  EXPECT_FALSE(text_view->isEditable());
  EXPECT_EQ(text_view->string(), "First document.\n");

  controller.setText("Second.");
  EXPECT_EQ(view->subviews().size(), 1u) << "the hierarchy is built once";
  EXPECT_EQ(text_view->string(), "Second.");

  // The text follows the controller's view when the popover sizes it.
  view->setFrameSize(appkit::Size{400, 300});
  EXPECT_EQ(scroll->frame(), MakeRect(0, 0, 400, 300));
  // The insets stay fixed while the size grows: 390 = 400 − 5 − 5 and 285 = 300 − 10 − 5.
  EXPECT_EQ(text_view->frame(), MakeRect(5, 5, 390, 285));
}

}  // namespace
