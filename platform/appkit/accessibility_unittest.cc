// What a screen reader finds of the layer's controls, read through the toolkit's accessibility
// interfaces as its bridge to the desktop's screen readers reads them.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/button.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view_controller.h"
#include "platform/appkit/window.h"

namespace appkit {
namespace {

using Node = AccessibleNode;

class AccessibilityTest : public WindowTest {
 protected:
  // The dark appearance is set before any control is built.
  AccessibilityTest() : WindowTest(MakeRect(100, 100, 600, 300)) {
    application()->setAppearance(*Appearance::appearanceNamed(Appearance::kDarkAqua));
  }

  // Making the window key and draining events lets the controls be laid out before the accessible
  // tree is read.
  void Show() {
    window_.makeKeyAndOrderFront(nullptr);
    ProcessEvents();
  }
};

TEST_F(AccessibilityTest, ControlsHaveTheRoleAndTheNameOfTheirTitle) {
  Add<Button>(MakeRect(10, 10, 200, 18), ButtonType::kSwitch)->setTitle("Send crash reports");
  Button* ticked = Add<Button>(MakeRect(10, 30, 200, 18), ButtonType::kSwitch);
  // Bolding the first 10 characters checks that attributes do not change the accessible name,
  // which stays the plain text.
  AttributedString title("Statistics - Help make it better");
  title.addFont(Font::boldSystemFontOfSize(12), Range{0, 10});
  ticked->setAttributedTitle(title);
  ticked->setState(kControlStateValueOn);
  // A disclosure button is expected to read as a check box and a label button as a plain button
  // (see expected below).
  Add<Button>(MakeRect(10, 60, 20, 20), ButtonType::kDisclosure)->setTitle("Options");
  Add<Button>(MakeRect(30, 60, 100, 20), ButtonType::kLabel)->setTitle("Options & more");
  Add<Button>(MakeRect(470, 12, 115, 32), ButtonType::kPush)->setTitle("Install");
  // Each cell of the matrix is expected as its own radio button, named by its string.
  Add<Matrix>(MakeRect(10, 90, 300, 40),
              std::vector<std::string>{"Install for me only", "Install for all users"});
  Show();

  const std::vector<Node> tree = AccessibleTree(window_.qtWidget());
  const struct {
    QAccessible::Role role;
    const char* name;
  } expected[] = {
      {QAccessible::CheckBox, "Send crash reports"},
      {QAccessible::CheckBox, "Statistics - Help make it better"},
      {QAccessible::CheckBox, "Options"},
      {QAccessible::Button, "Options & more"},
      {QAccessible::Button, "Install"},
      {QAccessible::RadioButton, "Install for me only"},
      {QAccessible::RadioButton, "Install for all users"},
  };
  for (const auto& control : expected) {
    EXPECT_TRUE(FindAccessible(tree, control.role, control.name)) << control.name << " (role " << control.role << ")";
  }
  // Apart from the listed names, no check box, button or radio button in the whole tree may be
  // left without a name.
  for (const Node& node : tree) {
    if (node.role == QAccessible::CheckBox || node.role == QAccessible::Button ||
        node.role == QAccessible::RadioButton) {
      EXPECT_FALSE(node.name.empty()) << "a control of role " << node.role << " has no name";
    }
  }
}

TEST_F(AccessibilityTest, ShownTextsAreLabelsWithTheirTextAndHiddenOnesAreNotThere) {
  TextField* shown = Add<TextField>(MakeRect(10, 10, 300, 20));
  shown->setStringValue("No internet connection");
  TextField* hidden = Add<TextField>(MakeRect(10, 40, 300, 20));
  hidden->setStringValue("Installation failed");
  // Hidden controls must be absent from the tree altogether, not merely marked as hidden.
  hidden->setHidden(true);
  Button* hidden_button = Add<Button>(MakeRect(10, 70, 100, 32), ButtonType::kPush);
  hidden_button->setTitle("Try Again");
  hidden_button->setHidden(true);
  Show();

  std::vector<Node> tree = AccessibleTree(window_.qtWidget());
  const Node* label = FindAccessible(tree, QAccessible::StaticText, "No internet connection");
  EXPECT_TRUE(label);
  for (const Node& node : tree) {
    EXPECT_NE(node.name, "Installation failed");
    EXPECT_NE(node.name, "Try Again");
  }

  // The tree follows the page: a text put in or shown is there at once, a hidden one goes.
  shown->setStringValue("Check your internet connection and try again");
  hidden->setHidden(false);
  hidden_button->setHidden(false);
  ProcessEvents();
  tree = AccessibleTree(window_.qtWidget());
  EXPECT_TRUE(FindAccessible(tree, QAccessible::StaticText, "Check your internet connection and try again"));
  EXPECT_TRUE(FindAccessible(tree, QAccessible::StaticText, "Installation failed"));
  EXPECT_TRUE(FindAccessible(tree, QAccessible::Button, "Try Again"));
  // The old text must be gone, not kept beside the new one.
  EXPECT_FALSE(FindAccessible(tree, QAccessible::StaticText, "No internet connection"));
}

TEST_F(AccessibilityTest, ProgressBarsCarryTheirValueAndSpinnersAreBusy) {
  ProgressIndicator* bar = Add<ProgressIndicator>(MakeRect(150, 130, 300, 20));
  bar->setIndeterminate(false);
  bar->setDoubleValue(40);
  ProgressIndicator* spinner = Add<ProgressIndicator>(MakeRect(10, 10, 16, 16));
  spinner->setStyle(ProgressIndicatorStyle::kSpinning);
  Show();

  // Builds a fresh tree on each call and keeps only the progress bar nodes, in tree order.
  auto indicators = [this] {
    std::vector<Node> found;
    for (const Node& node : AccessibleTree(window_.qtWidget())) {
      if (node.role == QAccessible::ProgressBar) found.push_back(node);
    }
    return found;
  };
  std::vector<Node> tree = indicators();
  // An idle spinner is reported invisible, and the container node drops invisible children, so
  // only the bar is found.
  ASSERT_EQ(tree.size(), 1u) << "a spinner at rest is not drawn, nor read";
  EXPECT_EQ(tree[0].role, QAccessible::ProgressBar);
  EXPECT_TRUE(tree[0].has_value);
  EXPECT_EQ(tree[0].value, 40);
  // The expected maximum of 100 is never set here; it comes from the indicator as built.
  EXPECT_EQ(tree[0].maximum, 100);
  EXPECT_FALSE(tree[0].busy);

  bar->setDoubleValue(75);
  spinner->startAnimation(nullptr);
  tree = indicators();
  ASSERT_EQ(tree.size(), 2u);
  // The bar stays first because it was added first; the spinner, now animating, appears after it.
  EXPECT_EQ(tree[0].value, 75);
  EXPECT_EQ(tree[1].role, QAccessible::ProgressBar);
  EXPECT_TRUE(tree[1].busy);
  EXPECT_FALSE(tree[1].has_value) << "a spinner tells no progress";
  spinner->stopAnimation(nullptr);
}

// A controller whose view is a text view holding a document.
class DocumentController : public ViewController {
 protected:
  void loadView() override {
    auto text = std::make_unique<TextView>(MakeRect(0, 0, 300, 200));
    text->setString("Licence: you may use this browser.");
    setView(std::move(text));
  }
};

TEST_F(AccessibilityTest, AShownPopoverIsAWindowHoldingItsDocumentsText) {
  Button* anchor = Add<Button>(MakeRect(10, 10, 100, 32), ButtonType::kPush);
  anchor->setTitle("Licence");
  Show();
  std::shared_ptr<Popover> popover = Popover::create();
  popover->setBehavior(PopoverBehavior::kTransient);
  popover->setContentViewController(std::make_unique<DocumentController>());
  popover->showRelativeToRect(anchor->bounds(), anchor, RectEdge::kMaxY);
  ProcessEvents();

  // Walks the application's top-level accessible windows other than the test's own window and
  // gathers their texts. A popover is found only if its node has the Window role that a top-level
  // container receives.
  auto popover_windows = [this] {
    std::vector<std::string> texts;
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i) {
      QAccessibleInterface* top = app->child(i);
      if (top->role() != QAccessible::Window || top->object() == window_.qtWidget()) continue;
      for (const Node& node : AccessibleTree(top)) {
        if (!node.text.empty()) texts.push_back(node.text);
      }
    }
    return texts;
  };
  // Exactly one text is expected: the document's, with nothing from the anchor window.
  EXPECT_EQ(popover_windows(), std::vector<std::string>{"Licence: you may use this browser."});
  popover->close();
  ProcessEvents();
  // Closing the popover must remove its window from the application's accessible children.
  EXPECT_TRUE(popover_windows().empty());
}

}  // namespace
}  // namespace appkit
