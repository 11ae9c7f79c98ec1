// Menus as toolkit menus and actions; titles are plain text ("&" is no shortcut mark).
#include "platform/appkit/menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <utility>

#include "platform/appkit/qt_conversions.h"

namespace appkit {

// title_ keeps the text as given; only the toolkit menu gets the escaped form.
Menu::Menu(const std::string& title) : title_(title), menu_(std::make_unique<QMenu>()) {
  menu_->setTitle(EscapedMnemonic(title));
}

Menu::~Menu() {
  // The items' actions go first, while the menu that shows them still exists.
  items_.clear();
}

void Menu::setTitle(const std::string& title) {
  title_ = title;
  menu_->setTitle(EscapedMnemonic(title));
}

MenuItem* Menu::addItem(std::unique_ptr<MenuItem> item) {
  // The pointer is taken before the move. It stays valid as long as the menu owns the item.
  MenuItem* added = item.get();
  // The item's action is appended, so items show in the order they were added.
  menu_->addAction(added->qtAction());
  items_.push_back(std::move(item));
  return added;
}

MenuItem::MenuItem(const std::string& title)
    : title_(title),
      key_modifiers_(kEventModifierFlagCommand),
      action_(std::make_unique<QAction>(EscapedMnemonic(title))) {
  // An item starts disabled; it is enabled only once it has an action or a submenu.
  action_->setEnabled(false);
  // The connection captures |this|, and the QAction it listens to is owned by the item, so both go
  // together.
  QObject::connect(action_.get(), &QAction::triggered, [this] { performAction(); });
}

// static
std::unique_ptr<MenuItem> MenuItem::separatorItem() {
  // A separator has an empty title and no action, so it stays disabled.
  auto item = std::make_unique<MenuItem>(std::string());
  item->separator_ = true;
  item->action_->setSeparator(true);
  return item;
}

MenuItem::~MenuItem() = default;

void MenuItem::setTitle(const std::string& title) {
  title_ = title;
  action_->setText(EscapedMnemonic(title));
}

void MenuItem::setSubmenu(std::unique_ptr<Menu> submenu) {
  submenu_ = std::move(submenu);
  action_->setMenu(submenu_ ? submenu_->qtMenu() : nullptr);
  // Either a submenu or an action keeps the item enabled; clearing the one that remains disables
  // it.
  action_->setEnabled(submenu_ != nullptr || on_choose_ != nullptr);
}

void MenuItem::setAction(Action action) {
  on_choose_ = std::move(action);
  action_->setEnabled(on_choose_ != nullptr || submenu_ != nullptr);
}

void MenuItem::setKeyEquivalent(const std::string& key) {
  key_equivalent_ = key;
  ApplyKeyEquivalent();
}

void MenuItem::setKeyEquivalentModifierMask(uint64_t mask) {
  key_modifiers_ = mask;
  ApplyKeyEquivalent();
}

void MenuItem::ApplyKeyEquivalent() {
  // An empty key removes the shortcut whatever the mask is.
  if (key_equivalent_.empty()) {
    action_->setShortcut(QKeySequence());
    return;
  }
  const QString key = ToQString(key_equivalent_);
  QString sequence;
  // Command maps to Ctrl and Option to Alt: "q" with the default mask gives "Ctrl+Q".
  if (key_modifiers_ & kEventModifierFlagCommand) sequence += "Ctrl+";
  if (key_modifiers_ & kEventModifierFlagOption) sequence += "Alt+";
  // A single upper-case letter adds Shift even when the mask lacks it, so "Q" with Command gives
  // "Ctrl+Shift+Q". The key is upper-cased in every case, so "q" and "Q" differ only by Shift.
  const bool upper = key.size() == 1 && key[0].isLetter() && key[0].isUpper();
  if ((key_modifiers_ & kEventModifierFlagShift) || upper) sequence += "Shift+";
  sequence += key.toUpper();
  action_->setShortcut(QKeySequence(sequence, QKeySequence::PortableText));
  // The menu bar's window holds the shortcut; it is not the focused widget's alone.
  action_->setShortcutContext(Qt::WindowShortcut);
}

void MenuItem::performAction() {
  // With no action set, choosing the item does nothing.
  if (on_choose_) on_choose_(this);
}

}  // namespace appkit
