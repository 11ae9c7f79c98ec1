// Reading, checking and connecting interface files.
#include "platform/appkit/interface_loader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/appkit/application.h"
#include "platform/appkit/box.h"
#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/base/file_util.h"
#include "platform/base/json_reader.h"
#include "platform/base/values.h"

namespace appkit {
namespace {

// This is the id the owner application is registered under, so outlets and targets in a file can
// name "owner" to reach it.
constexpr char kOwnerID[] = "owner";
// This is the class recorded for the owner, so the owner's outlets and actions are looked up in
// the Application description.
constexpr char kApplicationClass[] = "Application";

// The layer's classes that the file describes and the loader builds.
constexpr const char* kViewClasses[] = {"View",      "TextField",         "Button", "Matrix",
                                        "ImageView", "ProgressIndicator", "Box",    "TextView"};

bool IsViewClass(const std::string& name) {
  for (const char* view_class : kViewClasses) {
    if (name == view_class) return true;
  }
  return false;
}

// A number that may be written as an integer or not.
std::optional<double> NumberAt(const base::DictValue& dict, const char* key) {
  // A missing key or any type other than an integer or double gives nullopt, so callers fall back
  // to their value_or default. A string "12" also takes the default rather than failing.
  const base::Value* value = dict.Find(key);
  if (!value) return std::nullopt;
  if (value->is_int()) return value->GetInt();
  if (value->is_double()) return value->GetDouble();
  return std::nullopt;
}

}  // namespace

// A null factory means LoadTopLevel cannot create the class itself, so it is accepted at the top
// level only if it is Window or Menu.
ClassDescription::ClassDescription(std::string name, Factory factory)
    : name_(std::move(name)), factory_(std::move(factory)) {}

// This returns a pointer into outlets_, or null when the class has no outlet of that name.
const ClassDescription::OutletSetter* ClassDescription::FindOutlet(const std::string& name) const {
  auto it = outlets_.find(name);
  return it == outlets_.end() ? nullptr : &it->second;
}

const ClassDescription::ActionMethod* ClassDescription::FindAction(const std::string& name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : &it->second;
}

std::vector<std::string> ClassDescription::outletNames() const {
  std::vector<std::string> names;
  for (const auto& [name, setter] : outlets_) names.push_back(name);
  return names;
}

std::vector<std::string> ClassDescription::actionNames() const {
  std::vector<std::string> names;
  for (const auto& [name, method] : actions_) names.push_back(name);
  return names;
}

// These are the built-in descriptions. Application has the delegate outlet and terminate:, Window
// has performClose: and performMiniaturize:, and Menu and each view class have neither outlets nor
// actions. None of them has a factory.
ClassRegistry::ClassRegistry() {
  ClassDescription application(kApplicationClass, nullptr);
  application.addOutlet<Application, ApplicationDelegate>("delegate", &Application::setDelegate)
      .addAction("terminate:", &Application::terminate);
  registerClass(std::move(application));
  ClassDescription window("Window", nullptr);
  window.addAction("performClose:", &Window::performClose)
      .addAction("performMiniaturize:", &Window::performMiniaturize);
  registerClass(std::move(window));
  registerClass(ClassDescription("Menu", nullptr));
  for (const char* view_class : kViewClasses) registerClass(ClassDescription(view_class, nullptr));
}

// static
ClassRegistry& ClassRegistry::shared() {
  // The registry is allocated once and never freed, so it stays usable during static destruction.
  static ClassRegistry* registry = new ClassRegistry();
  return *registry;
}

void ClassRegistry::registerClass(ClassDescription description) {
  const std::string name = description.name();
  // The name is copied before the description is moved. Registering a name again replaces the
  // earlier description, including a built-in one.
  classes_.insert_or_assign(name, std::move(description));
}

const ClassDescription* ClassRegistry::find(const std::string& name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : &it->second;
}

InterfaceObjects::InterfaceObjects() = default;

InterfaceObjects::~InterfaceObjects() {
  // Last made first: the program's objects (delegates) go before the windows they point into.
  while (!top_level_.empty()) top_level_.pop_back();
}

// Returns null for an unknown id. The pointer does not own the object: top_level_, a parent view,
// a window or a menu does.
Object* InterfaceObjects::objectWithID(const std::string& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::string InterfaceObjects::classOfObject(const std::string& id) const {
  auto it = class_by_id_.find(id);
  return it == class_by_id_.end() ? std::string() : it->second;
}

void InterfaceObjects::showWindowsVisibleAtLaunch() {
  // Windows are shown in the order they appeared in the file.
  for (Window* window : visible_at_launch_) window->makeKeyAndOrderFront(nullptr);
}

// One load: the objects made so far and the connections still to make.
class InterfaceLoader {
 public:
  // |owner| must not be null. LoadRoot registers it as "owner", and Load calls setMainMenu and
  // setDelegate on it.
  InterfaceLoader(std::string path, Application* owner, const ClassRegistry& registry)
      : path_(std::move(path)), owner_(owner), registry_(registry),
        objects_(std::make_unique<InterfaceObjects>()) {}

  // The steps are: read, parse, build every object in file order, connect, then install the main
  // menu and wake the objects. objects_ is moved out at the end, so each loader serves one Load.
  std::unique_ptr<InterfaceObjects> Load(std::string* error) {
    std::string text;
    if (!base::ReadFileToString(path_, &text)) {
      *error = path_ + ": cannot be read";
      return nullptr;
    }
    std::string parse_error;
    std::optional<base::Value> root =
        base::JSONReader::ReadAndReturnError(text, base::JSON_PARSE_RFC, &parse_error);
    // An array or scalar root fails here just like text that does not parse. The parser's message
    // is appended only when it gave one.
    if (!root || !root->is_dict()) {
      *error = path_ + ": not a JSON object" + (parse_error.empty() ? "" : " (" + parse_error + ")");
      return nullptr;
    }
    // On failure, everything built so far is still owned by objects_ and is destroyed with this
    // loader.
    if (!LoadRoot(root->GetDict()) || !Connect()) {
      // The application must not keep pointers into the objects that are about to go.
      if (owner_connected_) owner_->setDelegate(nullptr);
      *error = error_;
      return nullptr;
    }
    // The main menu is installed only after every connection succeeded, so a failing file leaves
    // the application's menu alone.
    if (main_menu_) {
      owner_->setMainMenu(main_menu_);
      for (Window* window : main_menu_windows_) window->setShowsMenu(main_menu_);
    }
    // awakeFromNib runs only after all outlets and actions are made. The order is registration
    // order: a window before its views, a view before its subviews, and a menu before its items.
    // The owner is not in this list.
    for (Object* object : in_file_order_) object->awakeFromNib();
    return std::move(objects_);
  }

 private:
  // Connections are recorded while objects are built and are made only in Connect, so a file may
  // name objects that appear later in it.
  struct PendingOutlet {
    std::string source_id;
    std::string outlet;
    std::string destination_id;
  };
  struct PendingAction {
    std::string source_id;
    std::string target_id;
    std::string action;
    // Stores the resolved action in the sending button, cell or menu item.
    base::RepeatingCallback<void(Action)> bind;
  };

  // Always returns false, so callers can write return Fail(...). Identify uses the comma operator
  // to return null instead. The message reads "<path>: object "<id>": <what>".
  bool Fail(const std::string& id, const std::string& what) {
    error_ = path_ + ": object \"" + id + "\": " + what;
    return false;
  }

  bool LoadRoot(const base::DictValue& root) {
    // The owner is registered under an id but is not placed in top_level_ or in_file_order_, so
    // the file neither owns nor wakes it.
    objects_->by_id_[kOwnerID] = owner_;
    objects_->class_by_id_[kOwnerID] = kApplicationClass;
    if (const base::DictValue* outlets = root.FindDict("ownerOutlets")) {
      if (!ReadOutlets(kOwnerID, *outlets)) return false;
    }
    const base::ListValue* list = root.FindList("objects");
    if (!list) return Fail(kOwnerID, "the file has no \"objects\" list");
    for (const base::Value& value : *list) {
      // "?" stands in because no id has been read from this entry.
      if (!value.is_dict()) return Fail("?", "an object that is not a JSON object");
      if (!LoadTopLevel(value.GetDict())) return false;
    }
    if (const std::string* menu_id = root.FindString("mainMenu")) {
      // The lookup runs after every object exists. An unknown id and an object that is not a Menu
      // both give null here.
      main_menu_ = dynamic_cast<Menu*>(objects_->objectWithID(*menu_id));
      if (!main_menu_) return Fail(*menu_id, "the main menu is not a Menu of this file");
    }
    return true;
  }

  // Reads "id" and "class" and checks both; the class's description or null on failure.
  const ClassDescription* Identify(const base::DictValue& dict, std::string* id) {
    const std::string* given_id = dict.FindString("id");
    const std::string* class_name = dict.FindString("class");
    *id = given_id ? *given_id : "?";
    // A missing or empty id fails. Any id already registered fails as well, including "owner" and
    // generated ids such as "<matrix>.cell0".
    if (!given_id || given_id->empty()) return Fail(*id, "has no \"id\""), nullptr;
    if (objects_->by_id_.count(*id)) return Fail(*id, "the id is used twice"), nullptr;
    if (!class_name) return Fail(*id, "has no \"class\""), nullptr;
    const ClassDescription* description = registry_.find(*class_name);
    if (!description) return Fail(*id, "unknown class \"" + *class_name + "\""), nullptr;
    // The class is recorded before the object is built. If a later step fails, the whole result is
    // discarded anyway.
    objects_->class_by_id_[*id] = *class_name;
    return description;
  }

  void Register(const std::string& id, Object* object) {
    objects_->by_id_[id] = object;
    // Registration order is the awakeFromNib order.
    in_file_order_.push_back(object);
  }

  bool LoadTopLevel(const base::DictValue& dict) {
    std::string id;
    const ClassDescription* description = Identify(dict, &id);
    if (!description) return false;
    const std::string& class_name = description->name();
    std::unique_ptr<Object> object;
    if (class_name == "Window") {
      std::unique_ptr<Window> window;
      if (!BuildWindow(id, dict, &window)) return false;
      object = std::move(window);
    } else if (class_name == "Menu") {
      std::unique_ptr<Menu> menu;
      if (!BuildMenu(id, dict, &menu)) return false;
      object = std::move(menu);
    } else if (description->factory()) {
      // This reserves the object's place in in_file_order_ and by_id_ before the factory runs.
      // Both entries are then pointed at the new object.
      Register(id, nullptr);
      object = description->factory()();
      in_file_order_.back() = object.get();
      objects_->by_id_[id] = object.get();
    } else {
      return Fail(id, "a \"" + class_name + "\" cannot stand at the top level");
    }
    // bind is left null here, so a top-level object that has "target" and "action" fails.
    if (!ReadConnections(id, dict)) return false;
    // objects_ takes ownership only once the connections were read. On an earlier return the local
    // unique_ptr deletes the object.
    objects_->top_level_.push_back(std::move(object));
    return true;
  }

  bool ReadOutlets(const std::string& id, const base::DictValue& outlets) {
    for (const auto& [outlet, destination] : outlets) {
      // Each outlet maps an outlet name to the id string of its destination. The destination is
      // resolved later, in Connect.
      if (!destination.is_string()) return Fail(id, "outlet \"" + outlet + "\" names no object");
      pending_outlets_.push_back(PendingOutlet{id, outlet, destination.GetString()});
    }
    return true;
  }

  // The object's "outlets", and its "target"/"action" when |bind| can take an action.
  bool ReadConnections(const std::string& id, const base::DictValue& dict,
                       base::RepeatingCallback<void(Action)> bind = nullptr) {
    if (const base::DictValue* outlets = dict.FindDict("outlets")) {
      if (!ReadOutlets(id, *outlets)) return false;
    }
    const std::string* action = dict.FindString("action");
    const std::string* target = dict.FindString("target");
    // Having neither "target" nor "action" is fine, and having only one fails. A null |bind| marks
    // a class that sends no actions, such as View, TextField or ImageView.
    if (!action && !target) return true;
    if (!action || !target) return Fail(id, "\"target\" and \"action\" go together");
    if (!bind) return Fail(id, "sends no actions, but has action \"" + *action + "\"");
    pending_actions_.push_back(PendingAction{id, *target, *action, std::move(bind)});
    return true;
  }

  bool ReadRect(const std::string& id, const base::DictValue& dict, const char* key, Rect* rect) {
    const base::ListValue* list = dict.FindList(key);
    if (!list) return Fail(id, std::string("has no \"") + key + "\"");
    double numbers[4];
    // Exactly four numbers are required, each an integer or a double. For example, [20, 30, 100,
    // 50] is origin (20, 30) and size 100 x 50 in bottom-left coordinates.
    if (list->size() != 4) return Fail(id, std::string("\"") + key + "\" is not [x, y, width, height]");
    for (size_t i = 0; i < 4; ++i) {
      const base::Value& value = (*list)[i];
      if (!value.is_int() && !value.is_double())
        return Fail(id, std::string("\"") + key + "\" is not [x, y, width, height]");
      numbers[i] = value.is_int() ? value.GetInt() : value.GetDouble();
    }
    *rect = MakeRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    return true;
  }

  bool BuildWindow(const std::string& id, const base::DictValue& dict,
                   std::unique_ptr<Window>* result) {
    Rect content;
    if (!ReadRect(id, dict, "contentRect", &content)) return false;
    // An absent or non-numeric "styleMask" gives a titled, closable window. "level" is truncated
    // to an integer.
    auto window = std::make_unique<Window>(
        content, static_cast<uint64_t>(NumberAt(dict, "styleMask").value_or(
                     kWindowStyleMaskTitled | kWindowStyleMaskClosable)));
    // The window is registered before its subviews, so it wakes before them.
    Register(id, window.get());
    if (const std::string* title = dict.FindString("title")) window->setTitle(*title);
    if (std::optional<double> level = NumberAt(dict, "level"))
      window->setLevel(static_cast<int64_t>(*level));
    if (dict.FindBool("centered").value_or(false)) window->center();
    if (dict.FindBool("visibleAtLaunch").value_or(false))
      objects_->visible_at_launch_.push_back(window.get());
    if (dict.FindBool("showsMainMenu").value_or(false)) main_menu_windows_.push_back(window.get());
    // Subviews go into the content view, which belongs to the window.
    if (!BuildSubviews(id, dict, window->contentView())) return false;
    *result = std::move(window);
    return true;
  }

  bool BuildSubviews(const std::string& id, const base::DictValue& dict, View* parent) {
    const base::ListValue* subviews = dict.FindList("subviews");
    if (!subviews) return true;
    for (const base::Value& value : *subviews) {
      if (!value.is_dict()) return Fail(id, "a subview that is not a JSON object");
      if (!BuildView(value.GetDict(), parent)) return false;
    }
    return true;
  }

  bool BuildView(const base::DictValue& dict, View* parent) {
    std::string id;
    const ClassDescription* description = Identify(dict, &id);
    if (!description) return false;
    const std::string& class_name = description->name();
    // Window, Menu, Application and program classes are rejected as subviews here, even though
    // Identify accepted their class.
    if (!IsViewClass(class_name)) return Fail(id, "a \"" + class_name + "\" is not a view");
    Rect frame;
    if (!ReadRect(id, dict, "frame", &frame)) return false;
    std::unique_ptr<View> view;
    base::RepeatingCallback<void(Action)> bind;
    if (class_name == "View") {
      view = std::make_unique<View>(frame);
    } else if (class_name == "TextField") {
      auto field = std::make_unique<TextField>(frame);
      ApplyFont(dict, field.get());
      if (const std::string* text = dict.FindString("stringValue")) field->setStringValue(*text);
      field->setWraps(dict.FindBool("wraps").value_or(false));
      if (const std::string* alignment = dict.FindString("alignment")) {
        // Only "center" and "right" change the alignment. Any other value keeps the field's
        // default without an error.
        if (*alignment == "center") field->setAlignment(TextAlignment::kCenter);
        if (*alignment == "right") field->setAlignment(TextAlignment::kRight);
      }
      if (const base::ListValue* color = dict.FindList("textColor")) {
        if (color->size() != 3 || !(*color)[0].is_int() || !(*color)[1].is_int() ||
            !(*color)[2].is_int())
          return Fail(id, "\"textColor\" is not [red, green, blue] from 0 to 255");
        // Each channel is an integer over 255, so [255, 128, 0] becomes (1, about 0.502, 0), fully
        // opaque.
        field->setTextColor(Color::colorWithRGBA((*color)[0].GetInt() / 255.0,
                                                 (*color)[1].GetInt() / 255.0,
                                                 (*color)[2].GetInt() / 255.0, 1));
      }
      view = std::move(field);
    } else if (class_name == "Button") {
      const std::string* type_name = dict.FindString("buttonType");
      ButtonType type = ButtonType::kPush;
      // A missing "buttonType" means a push button. Any name other than push, checkbox, disclosure
      // or label fails.
      if (type_name && *type_name == "checkbox") type = ButtonType::kSwitch;
      else if (type_name && *type_name == "disclosure") type = ButtonType::kDisclosure;
      else if (type_name && *type_name == "label") type = ButtonType::kLabel;
      else if (type_name && *type_name != "push")
        return Fail(id, "unknown \"buttonType\" \"" + *type_name + "\"");
      auto button = std::make_unique<Button>(frame, type);
      ApplyFont(dict, button.get());
      if (const std::string* title = dict.FindString("title")) button->setTitle(*title);
      if (const std::string* key = dict.FindString("keyEquivalent")) {
        // Only "\r" on a push button is accepted. Any other key, or Return on another button type,
        // fails.
        if (*key != "\r" || type != ButtonType::kPush)
          return Fail(id, "only a push button takes a \"keyEquivalent\", and only Return");
        button->setKeyEquivalent(*key);
      }
      // "state" defaults to 0 and is truncated to an integer.
      button->setState(static_cast<int64_t>(NumberAt(dict, "state").value_or(0)));
      Button* raw = button.get();
      // The raw pointer stays valid after the unique_ptr is moved, because the parent view owns
      // the button. Connect calls |bind| before Load returns.
      bind = [raw](Action action) { raw->setAction(std::move(action)); };
      view = std::move(button);
    } else if (class_name == "Matrix") {
      // Matrix does its own AddView and then connects each cell, so it returns here instead of
      // reaching AddView below.
      return BuildMatrix(id, dict, frame, parent);
    } else if (class_name == "ImageView") {
      auto image_view = std::make_unique<ImageView>(frame);
      if (const std::string* scaling = dict.FindString("imageScaling")) {
        if (*scaling == "none") image_view->setImageScaling(ImageScaling::kNone);
        else if (*scaling != "proportionallyDown")
          return Fail(id, "unknown \"imageScaling\" \"" + *scaling + "\"");
      }
      if (const std::string* alignment = dict.FindString("imageAlignment")) {
        if (*alignment == "top") image_view->setImageAlignment(ImageAlignment::kTop);
        else if (*alignment != "center")
          return Fail(id, "unknown \"imageAlignment\" \"" + *alignment + "\"");
      }
      if (const std::string* name = dict.FindString("image")) {
        // A missing picture leaves the view empty, as a missing bundle image does.
        image_view->setImage(Image::imageNamed(*name));
      }
      view = std::move(image_view);
    } else if (class_name == "ProgressIndicator") {
      auto indicator = std::make_unique<ProgressIndicator>(frame);
      if (const std::string* style = dict.FindString("style")) {
        if (*style == "spinning") indicator->setStyle(ProgressIndicatorStyle::kSpinning);
        else if (*style != "bar") return Fail(id, "unknown \"style\" \"" + *style + "\"");
      }
      // A progress indicator is indeterminate unless the file says otherwise, and runs from 0 to
      // 100 at value 0 by default.
      indicator->setIndeterminate(dict.FindBool("indeterminate").value_or(true));
      indicator->setMinValue(NumberAt(dict, "minValue").value_or(0));
      indicator->setMaxValue(NumberAt(dict, "maxValue").value_or(100));
      indicator->setDoubleValue(NumberAt(dict, "doubleValue").value_or(0));
      view = std::move(indicator);
    } else if (class_name == "Box") {
      view = std::make_unique<Box>(frame);
    } else if (class_name == "TextView") {
      auto text_view = std::make_unique<TextView>(frame);
      if (const std::string* text = dict.FindString("string")) text_view->setString(*text);
      text_view->setEditable(dict.FindBool("editable").value_or(false));
      view = std::move(text_view);
    }
    // |view| is set here, because every class that passes IsViewClass other than Matrix has a
    // branch above.
    return AddView(id, dict, std::move(view), parent, std::move(bind));
  }

  bool AddView(const std::string& id, const base::DictValue& dict, std::unique_ptr<View> view,
               View* parent, base::RepeatingCallback<void(Action)> bind) {
    // The mask is numeric, made of AutoresizingMask bits. For example, 18 is kViewWidthSizable |
    // kViewHeightSizable.
    view->setAutoresizingMask(static_cast<uint64_t>(NumberAt(dict, "autoresizingMask").value_or(0)));
    view->setHidden(dict.FindBool("hidden").value_or(false));
    // The parent takes ownership, and |added| is the pointer used from here on.
    View* added = parent->addSubview(std::move(view));
    Register(id, added);
    // Connections are read first, then nested subviews, so a view's children come after it in the
    // awakeFromNib order.
    if (!ReadConnections(id, dict, std::move(bind))) return false;
    return BuildSubviews(id, dict, added);
  }

  bool BuildMatrix(const std::string& id, const base::DictValue& dict, const Rect& frame,
                   View* parent) {
    const base::ListValue* cells = dict.FindList("cells");
    if (!cells) return Fail(id, "has no \"cells\"");
    std::vector<std::string> titles;
    for (const base::Value& cell : *cells) {
      const std::string* title = cell.is_dict() ? cell.GetDict().FindString("title") : nullptr;
      // Every entry must be an object with a "title". The cell count sets the number of rows.
      if (!title) return Fail(id, "a cell without a \"title\"");
      titles.push_back(*title);
    }
    auto matrix = std::make_unique<Matrix>(frame, titles);
    ApplyFont(dict, matrix.get());
    // Row 0 is selected unless "selectedRow" says otherwise.
    matrix->selectCellAtRow(static_cast<int64_t>(NumberAt(dict, "selectedRow").value_or(0)), 0);
    Matrix* raw = matrix.get();
    // The matrix gets a null |bind|, so actions are accepted only on its cells.
    if (!AddView(id, dict, std::move(matrix), parent, nullptr)) return false;
    for (size_t row = 0; row < cells->size(); ++row) {
      const base::DictValue& cell = (*cells)[row].GetDict();
      ButtonCell* button_cell = raw->cellAtRow(static_cast<int64_t>(row), 0);
      // Cell ids default to "<matrix id>.cell<row>", for example "choice.cell2". An "id" on the
      // cell replaces the default.
      std::string cell_id = id + ".cell" + std::to_string(row);
      if (const std::string* given = cell.FindString("id")) cell_id = *given;
      if (objects_->by_id_.count(cell_id)) return Fail(cell_id, "the id is used twice");
      objects_->class_by_id_[cell_id] = "ButtonCell";
      // Each cell is registered after the matrix, so the matrix wakes first.
      Register(cell_id, button_cell);
      if (!ReadConnections(cell_id, cell,
                           [button_cell](Action action) { button_cell->setAction(std::move(action)); }))
        return false;
    }
    return true;
  }

  bool BuildMenu(const std::string& id, const base::DictValue& dict, std::unique_ptr<Menu>* result) {
    const std::string* title = dict.FindString("title");
    // A menu without a "title" gets an empty one. It is registered before its items, so it wakes
    // before them.
    auto menu = std::make_unique<Menu>(title ? *title : std::string());
    Register(id, menu.get());
    if (const base::ListValue* items = dict.FindList("items")) {
      for (size_t index = 0; index < items->size(); ++index) {
        const base::Value& value = (*items)[index];
        if (!value.is_dict()) return Fail(id, "a menu item that is not a JSON object");
        // Item ids default to "<menu id>.item<index>", with the index counting separators too.
        if (!BuildMenuItem(id + ".item" + std::to_string(index), value.GetDict(), menu.get()))
          return false;
      }
    }
    *result = std::move(menu);
    return true;
  }

  bool BuildMenuItem(const std::string& default_id, const base::DictValue& dict, Menu* menu) {
    const std::string* given_id = dict.FindString("id");
    const std::string id = given_id ? *given_id : default_id;
    // Menu items do not go through Identify, so they need no "class" entry. A duplicate id still
    // fails.
    if (objects_->by_id_.count(id)) return Fail(id, "the id is used twice");
    // A separator is registered but reads no title, tag, key or connections.
    if (dict.FindBool("separator").value_or(false)) {
      MenuItem* separator = menu->addItem(MenuItem::separatorItem());
      objects_->class_by_id_[id] = "MenuItem";
      Register(id, separator);
      return true;
    }
    const std::string* title = dict.FindString("title");
    auto item = std::make_unique<MenuItem>(title ? *title : std::string());
    if (std::optional<double> tag = NumberAt(dict, "tag")) {
      // 3 and 3.0 are accepted, and 3.5 fails. The value is then truncated to an int64_t.
      if (*tag != std::floor(*tag)) return Fail(id, "the \"tag\" is not a whole number");
      item->setTag(static_cast<int64_t>(*tag));
    }
    if (const std::string* key = dict.FindString("keyEquivalent")) item->setKeyEquivalent(*key);
    if (const base::ListValue* names = dict.FindList("keyEquivalentModifierMask")) {
      uint64_t mask = 0;
      for (const base::Value& name : *names) {
        const std::string* flag = name.is_string() ? &name.GetString() : nullptr;
        if (flag && *flag == "shift") mask |= kEventModifierFlagShift;
        else if (flag && *flag == "option") mask |= kEventModifierFlagOption;
        else if (flag && *flag == "command") mask |= kEventModifierFlagCommand;
        else return Fail(id, "unknown modifier in \"keyEquivalentModifierMask\"");
      }
      item->setKeyEquivalentModifierMask(mask);
    }
    MenuItem* added = menu->addItem(std::move(item));
    objects_->class_by_id_[id] = "MenuItem";
    Register(id, added);
    if (const base::DictValue* submenu = dict.FindDict("submenu")) {
      std::unique_ptr<Menu> child;
      const std::string* submenu_id = submenu->FindString("id");
      // A submenu without an "id" is named "<item id>.submenu".
      const std::string child_id = submenu_id ? *submenu_id : id + ".submenu";
      objects_->class_by_id_[child_id] = "Menu";
      if (objects_->by_id_.count(child_id)) return Fail(child_id, "the id is used twice");
      if (!BuildMenu(child_id, *submenu, &child)) return false;
      // The item takes ownership of the submenu, which is built and registered before the item's
      // own connections are read.
      added->setSubmenu(std::move(child));
    }
    return ReadConnections(id, dict, [added](Action action) { added->setAction(std::move(action)); });
  }

  void ApplyFont(const base::DictValue& dict, Control* control) {
    const std::optional<double> size = NumberAt(dict, "fontSize");
    const bool bold = dict.FindBool("bold").value_or(false);
    // The font is touched only when a size or "bold" is given. {"bold": true} alone keeps the
    // control's current point size.
    if (size || bold) control->setFont(Font{size.value_or(control->font().pointSize), bold});
  }

  // Resolves a connection's end: the object and the description of its class.
  bool Resolve(const std::string& from, const std::string& id, Object** object,
               const ClassDescription** description) {
    *object = objects_->objectWithID(id);
    if (!*object) return Fail(from, "connects to unknown object \"" + id + "\"");
    *description = registry_.find(objects_->classOfObject(id));
    return true;
  }

  bool Connect() {
    // Actions are connected first, so every failure in this loop happens before any owner outlet
    // is set.
    for (PendingAction& action : pending_actions_) {
      Object* target = nullptr;
      const ClassDescription* target_class = nullptr;
      if (!Resolve(action.source_id, action.target_id, &target, &target_class)) return false;
      const ClassDescription::ActionMethod* method =
          target_class ? target_class->FindAction(action.action) : nullptr;
      if (!method) {
        return Fail(action.source_id, "class \"" + objects_->classOfObject(action.target_id) +
                                          "\" of target \"" + action.target_id +
                                          "\" has no action \"" + action.action + "\"");
      }
      ClassDescription::ActionMethod bound = *method;
      // The closure holds a copy of the method and the target pointer, and the sender is passed in
      // when the action fires.
      action.bind([bound, target](Object* sender) { bound(target, sender); });
    }
    // The owner's outlets last, so that nothing of a file that fails reaches the application.
    std::stable_partition(pending_outlets_.begin(), pending_outlets_.end(),
                          [](const PendingOutlet& outlet) { return outlet.source_id != kOwnerID; });
    for (const PendingOutlet& outlet : pending_outlets_) {
      // The flag is set before the owner's first outlet is tried. Load then clears the delegate
      // even when that very setter fails.
      if (outlet.source_id == kOwnerID) owner_connected_ = true;
      Object* source = nullptr;
      const ClassDescription* source_class = nullptr;
      if (!Resolve(outlet.source_id, outlet.source_id, &source, &source_class)) return false;
      const std::string class_name = objects_->classOfObject(outlet.source_id);
      const ClassDescription::OutletSetter* setter =
          source_class ? source_class->FindOutlet(outlet.outlet) : nullptr;
      if (!setter)
        return Fail(outlet.source_id, "class \"" + class_name + "\" has no outlet \"" + outlet.outlet + "\"");
      Object* destination = nullptr;
      const ClassDescription* ignored = nullptr;
      if (!Resolve(outlet.source_id, outlet.destination_id, &destination, &ignored)) return false;
      // A false result from the setter is reported as the destination's class not fitting the
      // outlet.
      if (!(*setter)(source, destination)) {
        return Fail(outlet.source_id, "outlet \"" + outlet.outlet + "\" cannot hold \"" +
                                          outlet.destination_id + "\" (a " +
                                          objects_->classOfObject(outlet.destination_id) + ")");
      }
    }
    return true;
  }

  const std::string path_;
  Application* const owner_;
  const ClassRegistry& registry_;
  // Owns the result until Load hands it to the caller.
  std::unique_ptr<InterfaceObjects> objects_;
  // Non-owning pointers in registration order, used only for awakeFromNib.
  std::vector<Object*> in_file_order_;
  std::vector<PendingOutlet> pending_outlets_;
  std::vector<PendingAction> pending_actions_;
  // Windows with "showsMainMenu". They receive the main menu only after a successful load.
  std::vector<Window*> main_menu_windows_;
  Menu* main_menu_ = nullptr;
  // Tells Load whether the application may already point into this file's objects.
  bool owner_connected_ = false;
  // Holds the message of the most recent Fail.
  std::string error_;
};

std::unique_ptr<InterfaceObjects> LoadInterfaceFile(const std::string& path, Application* owner,
                                                    const ClassRegistry& registry,
                                                    std::string* error) {
  // Each call uses a fresh loader, so no pending connection or id outlives one file.
  return InterfaceLoader(path, owner, registry).Load(error);
}

}  // namespace appkit
