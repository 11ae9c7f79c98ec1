// The interface files of the graphical program: JSON files of our own that describe windows,
// views, controls, the main menu and the program's own objects, with their AppKit frames,
// autoresizing masks, texts, tags, outlets and actions.
//
// The loader makes every object, checks every class, outlet and action name against the
// classes registered with it, connects the outlets and actions, and then calls awakeFromNib on
// every object in file order. A file that names anything unknown loads nothing and gives an
// error naming the file, the object and the missing name.
//
// Format: {"mainMenu": id, "ownerOutlets": {outlet: id}, "objects": [object...]}. An object has
// "class" and "id" (an id is unique in the file; "owner" is the application), "outlets"
// ({outlet: id}) and, for controls, cells and menu items, "target" (an id) and "action". Windows
// have "title", "contentRect" [x, y, width, height] on the screen, "styleMask", "level",
// "centered", "visibleAtLaunch", "showsMainMenu" and "subviews"; views have "frame",
// "autoresizingMask", "hidden" and "subviews", and their kinds' own keys (see the loader). Menu
// items have "title", "tag", "separator", "submenu", "keyEquivalent" (a character) and
// "keyEquivalentModifierMask" (names among "shift", "option", "command"; Command alone when
// absent); a push button's "keyEquivalent" "\r" makes it its window's default button.
#ifndef PLATFORM_APPKIT_INTERFACE_LOADER_H_
#define PLATFORM_APPKIT_INTERFACE_LOADER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/object.h"
#include "platform/base/callback.h"

namespace appkit {

class Application;
class Window;

// What the loader knows of a class: how to make one (classes of the program's own; the layer's
// classes are built from their description in the file), its outlets and its actions.
class ClassDescription {
 public:
  using Factory = base::RepeatingCallback<std::unique_ptr<Object>()>;
  // Connects |value| to the outlet of |self|; false when |value| is of the wrong kind.
  using OutletSetter = base::RepeatingCallback<bool(Object* self, Object* value)>;
  using ActionMethod = base::RepeatingCallback<void(Object* self, Object* sender)>;

  ClassDescription(std::string name, Factory factory);

  // An outlet set through |setter|, which takes a V.
  template <typename T, typename V>
  ClassDescription& addOutlet(const std::string& name, void (T::*setter)(V*)) {
    outlets_[name] = [setter](Object* self, Object* value) {
      V* typed = dynamic_cast<V*>(value);
      if (value && !typed) return false;
      (dynamic_cast<T*>(self)->*setter)(typed);
      return true;
    };
    return *this;
  }
  // An outlet or an action given as a callable.
  ClassDescription& addOutlet(const std::string& name, OutletSetter setter) {
    outlets_[name] = std::move(setter);
    return *this;
  }
  ClassDescription& addAction(const std::string& name, ActionMethod method) {
    actions_[name] = std::move(method);
    return *this;
  }
  // An action method.
  template <typename T>
  ClassDescription& addAction(const std::string& name, void (T::*method)(Object*)) {
    actions_[name] = [method](Object* self, Object* sender) {
      (dynamic_cast<T*>(self)->*method)(sender);
    };
    return *this;
  }

  const std::string& name() const { return name_; }
  const Factory& factory() const { return factory_; }
  const OutletSetter* FindOutlet(const std::string& name) const;
  const ActionMethod* FindAction(const std::string& name) const;
  // The names, sorted.
  std::vector<std::string> outletNames() const;
  std::vector<std::string> actionNames() const;

 private:
  std::string name_;
  Factory factory_;
  std::map<std::string, OutletSetter> outlets_;
  std::map<std::string, ActionMethod> actions_;
};

class ClassRegistry {
 public:
  // A registry that knows the layer's own classes.
  ClassRegistry();
  // The registry of the running program.
  static ClassRegistry& shared();

  // Adds (or replaces) a class.
  void registerClass(ClassDescription description);
  const ClassDescription* find(const std::string& name) const;

 private:
  std::map<std::string, ClassDescription> classes_;
};

// The objects of one loaded file: it owns the top-level ones (windows own their views, menus
// their items), and finds every object by its id.
class InterfaceObjects {
 public:
  InterfaceObjects();
  InterfaceObjects(const InterfaceObjects&) = delete;
  InterfaceObjects& operator=(const InterfaceObjects&) = delete;
  ~InterfaceObjects();

  // The object with |id|, or null.
  Object* objectWithID(const std::string& id) const;
  // The class name the file gave the object |id|.
  std::string classOfObject(const std::string& id) const;
  // Shows the windows marked visible at launch, in file order.
  void showWindowsVisibleAtLaunch();

 private:
  friend class InterfaceLoader;

  std::vector<std::unique_ptr<Object>> top_level_;
  std::map<std::string, Object*> by_id_;
  std::map<std::string, std::string> class_by_id_;
  std::vector<Window*> visible_at_launch_;
};

// Loads the file at |path| with |owner| as the file's owner ("owner"); null with |error| set
// when the file cannot be read or parsed or names anything |registry| does not know.
std::unique_ptr<InterfaceObjects> LoadInterfaceFile(const std::string& path, Application* owner,
                                                    const ClassRegistry& registry,
                                                    std::string* error);

}  // namespace appkit

#endif  // PLATFORM_APPKIT_INTERFACE_LOADER_H_
