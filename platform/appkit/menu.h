// Menu and MenuItem: the application's main menu tree (items with titles, 64-bit tags, actions,
// key equivalents, submenus and separators), drawn as the menu bar of the window that shows it.
// An item's key equivalent chooses it, exactly as a click does, from anywhere in that window.
#ifndef PLATFORM_APPKIT_MENU_H_
#define PLATFORM_APPKIT_MENU_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/object.h"

class QAction;
class QMenu;

namespace appkit {

class MenuItem;

class Menu : public Object {
 public:
  explicit Menu(const std::string& title);
  ~Menu() override;

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  const std::vector<std::unique_ptr<MenuItem>>& itemArray() const { return items_; }
  MenuItem* addItem(std::unique_ptr<MenuItem> item);
  int64_t numberOfItems() const { return static_cast<int64_t>(items_.size()); }

  QMenu* qtMenu() const { return menu_.get(); }

 private:
  std::string title_;
  std::unique_ptr<QMenu> menu_;
  std::vector<std::unique_ptr<MenuItem>> items_;
};

class MenuItem : public Object {
 public:
  // An item with |title|; |action| runs when it is chosen (none: the item is disabled).
  explicit MenuItem(const std::string& title);
  // A separator line.
  static std::unique_ptr<MenuItem> separatorItem();
  ~MenuItem() override;

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  bool isSeparatorItem() const { return separator_; }
  bool hasSubmenu() const { return submenu_ != nullptr; }
  Menu* submenu() const { return submenu_.get(); }
  void setSubmenu(std::unique_ptr<Menu> submenu);
  void setAction(Action action);
  // The key that chooses the item with the modifier mask held: a character ("q"; an upper-case
  // letter adds Shift), none when empty. The mask is Command until set.
  const std::string& keyEquivalent() const { return key_equivalent_; }
  void setKeyEquivalent(const std::string& key);
  uint64_t keyEquivalentModifierMask() const { return key_modifiers_; }
  void setKeyEquivalentModifierMask(uint64_t mask);
  // Chooses the item, as a click does.
  void performAction();

  QAction* qtAction() const { return action_.get(); }

 private:
  std::string title_;
  int64_t tag_ = 0;
  bool separator_ = false;
  std::unique_ptr<Menu> submenu_;
  void ApplyKeyEquivalent();
  Action on_choose_;
  std::string key_equivalent_;
  uint64_t key_modifiers_;
  std::unique_ptr<QAction> action_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_MENU_H_
