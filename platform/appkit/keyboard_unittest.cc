// The keyboard in the layer's windows: menu key equivalents with Command on Ctrl, the focus
// moving with Tab, Space pressing the focused button and Return the default one.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/button.h"
#include "platform/appkit/event.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"

namespace appkit {
namespace {

// How long a test waits for the toolkit's answer before it takes the answer for lost.
constexpr int kEventLimitMillis = 60000;

class KeyboardTest : public WindowTest {
 protected:
  KeyboardTest() : WindowTest(MakeRect(100, 100, 600, 300)) {}

  // Shows the window and waits until it has the keyboard.
  void ShowActive() {
    window_.makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.qtWidget(), kEventLimitMillis));
  }

  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.qtWidget();
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  }
};

TEST_F(KeyboardTest, MenuKeyEquivalentsChooseTheirItemWithCommandOnCtrl) {
  const struct {
    const char* key;
    uint64_t modifiers;
    const char* shortcut;
    int qt_key;
    Qt::KeyboardModifiers qt_modifiers;
  } cases[] = {
      {"q", kEventModifierFlagCommand, "Ctrl+Q", Qt::Key_Q, Qt::ControlModifier},
      {"m", kEventModifierFlagCommand, "Ctrl+M", Qt::Key_M, Qt::ControlModifier},
      {"h", kEventModifierFlagOption | kEventModifierFlagCommand, "Ctrl+Alt+H", Qt::Key_H,
       Qt::ControlModifier | Qt::AltModifier},
      // An upper-case letter holds Shift.
      {"Z", kEventModifierFlagCommand, "Ctrl+Shift+Z", Qt::Key_Z,
       Qt::ControlModifier | Qt::ShiftModifier},
  };
  Menu main("Main Menu");
  auto app_item = std::make_unique<MenuItem>("Kelvo Installer");
  auto submenu = std::make_unique<Menu>("Kelvo Installer");
  std::vector<MenuItem*> items;
  std::vector<int> chosen(std::size(cases), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    MenuItem* item = submenu->addItem(std::make_unique<MenuItem>(std::string("Item ") + cases[i].key));
    item->setKeyEquivalent(cases[i].key);
    if (cases[i].modifiers != kEventModifierFlagCommand)
      item->setKeyEquivalentModifierMask(cases[i].modifiers);
    item->setAction([&chosen, i](Object*) { ++chosen[i]; });
    items.push_back(item);
  }
  // An item without a key equivalent has no shortcut.
  MenuItem* plain = submenu->addItem(std::make_unique<MenuItem>("Show All"));
  app_item->setSubmenu(std::move(submenu));
  main.addItem(std::move(app_item));
  window_.setShowsMenu(&main);
  ASSERT_NO_FATAL_FAILURE(ShowActive());

  EXPECT_TRUE(plain->qtAction()->shortcut().isEmpty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(items[i]->qtAction()->shortcut().toString(QKeySequence::PortableText).toStdString(),
              cases[i].shortcut);
    Press(cases[i].qt_key, cases[i].qt_modifiers);
    std::vector<int> expected(std::size(cases), 0);
    for (size_t j = 0; j <= i; ++j) expected[j] = 1;
    EXPECT_EQ(chosen, expected) << cases[i].shortcut << " chooses its item, and only it";
  }
  // Without Ctrl the letter is a letter.
  Press(Qt::Key_Q);
  EXPECT_EQ(chosen[0], 1);
}

TEST_F(KeyboardTest, TabMovesThroughTheControlsSpacePressesTheFocusedOneReturnTheDefault) {
  Button* disclosure = Add<Button>(MakeRect(12, 240, 20, 20), ButtonType::kDisclosure);
  disclosure->setTitle("Options");
  Button* label = Add<Button>(MakeRect(32, 240, 120, 20), ButtonType::kLabel);
  label->setTitle("Options");
  Button* check = Add<Button>(MakeRect(15, 200, 300, 18), ButtonType::kSwitch);
  check->setTitle("Send crash reports");
  Matrix* radios =
      Add<Matrix>(MakeRect(15, 130, 360, 60), std::vector<std::string>{"For me", "For all"});
  TextView* terms = Add<TextView>(MakeRect(15, 60, 440, 60));
  terms->setString("By installing, you accept the licence.");
  Button* other = Add<Button>(MakeRect(300, 12, 150, 32), ButtonType::kPush);
  other->setTitle("Download Full Installer");
  Button* install = Add<Button>(MakeRect(470, 12, 115, 32), ButtonType::kPush);
  install->setTitle("Install");
  install->setKeyEquivalent("\r");
  int installs = 0;
  int others = 0;
  install->setAction([&](Object*) { ++installs; });
  other->setAction([&](Object*) { ++others; });
  ASSERT_NO_FATAL_FAILURE(ShowActive());

  // Tab visits every control once, in the order they stand, and comes round again.
  std::vector<QWidget*> visited;
  window_.makeFirstResponder(disclosure);
  for (int i = 0; i < 8; ++i) {
    visited.push_back(QApplication::focusWidget());
    Press(Qt::Key_Tab);
  }
  const std::vector<QWidget*> order = {disclosure->qtWidget(), label->qtWidget(),
                                       check->qtWidget(),      radios->qtWidget()->findChildren<QWidget*>()[0],
                                       terms->qtWidget(),      other->qtWidget(),
                                       install->qtWidget(),    disclosure->qtWidget()};
  EXPECT_EQ(visited, order);

  // Space presses the focused button, whichever it is; Return the default button, from
  // anywhere in the window.
  window_.makeFirstResponder(check);
  Press(Qt::Key_Space);
  EXPECT_EQ(check->state(), kControlStateValueOn);
  window_.makeFirstResponder(other);
  Press(Qt::Key_Space);
  EXPECT_EQ(others, 1);
  Press(Qt::Key_Return);
  EXPECT_EQ(installs, 1);
  window_.makeFirstResponder(terms);
  Press(Qt::Key_Enter);
  EXPECT_EQ(installs, 2);
  EXPECT_EQ(others, 1);

  // A hidden or disabled default button is not pressed; Return then does nothing.
  install->setHidden(true);
  Press(Qt::Key_Return);
  install->setHidden(false);
  install->setEnabled(false);
  Press(Qt::Key_Return);
  EXPECT_EQ(installs, 2);
  EXPECT_EQ(others, 1);
}

}  // namespace
}  // namespace appkit
