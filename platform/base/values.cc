// The value tree.
#include "platform/base/values.h"

#include "platform/base/logging.h"

namespace base {

namespace {

// Logged together with kMaxValueNesting when SetByDottedPath refuses a path as too deep.
constexpr char kDottedPathTooDeep[] = "Dotted path refused: nested deeper than ";

// Splits |path| at its first ".": the head and whatever follows (empty when there is no dot).
std::pair<std::string_view, std::string_view> SplitFirst(std::string_view path,
                                                         bool* has_more) {
  // "a.b.c" splits into "a" and "b.c" with has_more true. "a." gives "a" and an empty rest, still
  // with has_more true.
  size_t dot = path.find('.');
  *has_more = dot != std::string_view::npos;
  if (!*has_more)
    return {path, {}};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

}  // namespace

// DictValue ------------------------------------------------------------------------------------

DictValue::DictValue() = default;
DictValue::DictValue(DictValue&&) noexcept = default;
DictValue& DictValue::operator=(DictValue&&) noexcept = default;
DictValue::~DictValue() = default;

// A deep copy: every child goes through Value::Clone, so the copy and this dictionary share no
// nested containers.
DictValue DictValue::Clone() const {
  DictValue copy;
  for (const auto& [key, value] : storage_)
    copy.storage_.emplace_hint(copy.storage_.end(), key, value.Clone());
  return copy;
}

bool DictValue::empty() const { return storage_.empty(); }
size_t DictValue::size() const { return storage_.size(); }
void DictValue::clear() { storage_.clear(); }
bool DictValue::contains(std::string_view key) const { return storage_.find(key) != storage_.end(); }

DictValue::iterator DictValue::begin() { return storage_.begin(); }
DictValue::iterator DictValue::end() { return storage_.end(); }
DictValue::const_iterator DictValue::begin() const { return storage_.begin(); }
DictValue::const_iterator DictValue::end() const { return storage_.end(); }

// The pointer refers to the stored entry itself, so writing through it changes this dictionary.
Value* DictValue::Find(std::string_view key) {
  auto it = storage_.find(key);
  return it == storage_.end() ? nullptr : &it->second;
}

const Value* DictValue::Find(std::string_view key) const {
  auto it = storage_.find(key);
  return it == storage_.end() ? nullptr : &it->second;
}

// Gives nothing both when the key is absent and when its value holds another type.
std::optional<bool> DictValue::FindBool(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->GetIfBool() : std::nullopt;
}

std::optional<int> DictValue::FindInt(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->GetIfInt() : std::nullopt;
}

// Goes through GetIfDouble, so a stored integer 3 is found as 3.0.
std::optional<double> DictValue::FindDouble(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->GetIfDouble() : std::nullopt;
}

const std::string* DictValue::FindString(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->GetIfString() : nullptr;
}

std::string* DictValue::FindString(std::string_view key) {
  Value* v = Find(key);
  return v ? v->GetIfString() : nullptr;
}

const DictValue* DictValue::FindDict(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->GetIfDict() : nullptr;
}

DictValue* DictValue::FindDict(std::string_view key) {
  Value* v = Find(key);
  return v ? v->GetIfDict() : nullptr;
}

const ListValue* DictValue::FindList(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->GetIfList() : nullptr;
}

ListValue* DictValue::FindList(std::string_view key) {
  Value* v = Find(key);
  return v ? v->GetIfList() : nullptr;
}

// Walks one dictionary per segment. For "a.b.c" it finds "a", requires that to be a dictionary,
// finds "b" in it the same way, and returns whatever "c" holds. A missing segment or a
// non-dictionary in the middle gives null. A path without dots is a plain Find, and an empty
// segment, as in "a..b", looks up the empty key.
const Value* DictValue::FindByDottedPath(std::string_view path) const {
  const DictValue* dict = this;
  while (true) {
    bool has_more;
    auto [head, rest] = SplitFirst(path, &has_more);
    const Value* v = dict->Find(head);
    if (!has_more || !v)
      return v;
    dict = v->GetIfDict();
    if (!dict)
      return nullptr;
    path = rest;
  }
}

Value* DictValue::FindByDottedPath(std::string_view path) {
  // The mutable overload reuses the const walk. The result points into this non-const tree, so
  // removing the const gives a pointer the caller may write through.
  return const_cast<Value*>(std::as_const(*this).FindByDottedPath(path));
}

std::optional<bool> DictValue::FindBoolByDottedPath(std::string_view path) const {
  const Value* v = FindByDottedPath(path);
  return v ? v->GetIfBool() : std::nullopt;
}

std::optional<int> DictValue::FindIntByDottedPath(std::string_view path) const {
  const Value* v = FindByDottedPath(path);
  return v ? v->GetIfInt() : std::nullopt;
}

std::optional<double> DictValue::FindDoubleByDottedPath(std::string_view path) const {
  const Value* v = FindByDottedPath(path);
  return v ? v->GetIfDouble() : std::nullopt;
}

const std::string* DictValue::FindStringByDottedPath(std::string_view path) const {
  const Value* v = FindByDottedPath(path);
  return v ? v->GetIfString() : nullptr;
}

const DictValue* DictValue::FindDictByDottedPath(std::string_view path) const {
  const Value* v = FindByDottedPath(path);
  return v ? v->GetIfDict() : nullptr;
}

DictValue* DictValue::FindDictByDottedPath(std::string_view path) {
  Value* v = FindByDottedPath(path);
  return v ? v->GetIfDict() : nullptr;
}

const ListValue* DictValue::FindListByDottedPath(std::string_view path) const {
  const Value* v = FindByDottedPath(path);
  return v ? v->GetIfList() : nullptr;
}

ListValue* DictValue::FindListByDottedPath(std::string_view path) {
  Value* v = FindByDottedPath(path);
  return v ? v->GetIfList() : nullptr;
}

// An existing key gets its value replaced in place. Only a new key is copied into a std::string
// and inserted. Either way the pointer returned refers to the stored value.
Value* DictValue::Set(std::string_view key, Value&& value) {
  auto it = storage_.find(key);
  if (it != storage_.end()) {
    it->second = std::move(value);
    return &it->second;
  }
  return &storage_.emplace_hint(it, std::string(key), std::move(value))->second;
}

Value* DictValue::Set(std::string_view key, bool value) { return Set(key, Value(value)); }
Value* DictValue::Set(std::string_view key, int value) { return Set(key, Value(value)); }
Value* DictValue::Set(std::string_view key, double value) { return Set(key, Value(value)); }
Value* DictValue::Set(std::string_view key, std::string_view value) {
  return Set(key, Value(value));
}
Value* DictValue::Set(std::string_view key, const char* value) { return Set(key, Value(value)); }
Value* DictValue::Set(std::string_view key, std::string&& value) {
  return Set(key, Value(std::move(value)));
}
Value* DictValue::Set(std::string_view key, DictValue&& value) {
  return Set(key, Value(std::move(value)));
}
Value* DictValue::Set(std::string_view key, ListValue&& value) {
  return Set(key, Value(std::move(value)));
}

// The path is checked before anything is created. "", ".a", "a..b" and "a." each contain an empty
// segment and return null with the tree untouched.
Value* DictValue::SetByDottedPath(std::string_view path, Value&& value) {
  // Checked up front so that a bad path leaves the tree as it was.
  int dots = 0;
  // dots ends as the number of separators: "a.b.c" gives 2.
  for (size_t start = 0;; ++dots) {
    size_t dot = path.find('.', start);
    size_t end = dot == std::string_view::npos ? path.size() : dot;
    if (end == start)
      return nullptr;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  // The dictionaries on the way are this one and one per dot.
  if (dots >= kMaxValueNesting) {
    LOG(ERROR) << kDottedPathTooDeep << kMaxValueNesting << " levels";
    return nullptr;
  }
  DictValue* dict = this;
  while (true) {
    bool has_more;
    auto [head, rest] = SplitFirst(path, &has_more);
    if (!has_more)
      return dict->Set(head, std::move(value));
    Value* next = dict->Find(head);
    // A missing key, or a value along the way that is not a dictionary, is replaced by an empty
    // dictionary. Setting "a.b" therefore drops a string stored at "a".
    if (!next || !next->is_dict())
      next = dict->Set(head, Value(Value::Type::DICT));
    // next is the entry just found as a dictionary or just set to one, so GetDict cannot fail
    // here.
    dict = &next->GetDict();
    path = rest;
  }
}

bool DictValue::Remove(std::string_view key) {
  auto it = storage_.find(key);
  if (it == storage_.end())
    return false;
  storage_.erase(it);
  return true;
}

// The value is moved out before the entry is erased, so the caller owns it. An absent key gives
// nothing and changes nothing.
std::optional<Value> DictValue::Extract(std::string_view key) {
  auto it = storage_.find(key);
  if (it == storage_.end())
    return std::nullopt;
  Value value = std::move(it->second);
  storage_.erase(it);
  return value;
}

// Compares keys and values deeply through Value::operator==. An integer 1 and a double 1.0 count
// as different because they hold different alternatives.
bool DictValue::operator==(const DictValue& other) const { return storage_ == other.storage_; }

// ListValue ------------------------------------------------------------------------------------

ListValue::ListValue() = default;
ListValue::ListValue(ListValue&&) noexcept = default;
ListValue& ListValue::operator=(ListValue&&) noexcept = default;
ListValue::~ListValue() = default;

// Reserving the full size up front lets the loop append every clone without growing the storage
// again.
ListValue ListValue::Clone() const {
  ListValue copy;
  copy.storage_.reserve(storage_.size());
  for (const Value& value : storage_)
    copy.storage_.push_back(value.Clone());
  return copy;
}

bool ListValue::empty() const { return storage_.empty(); }
size_t ListValue::size() const { return storage_.size(); }
void ListValue::clear() { storage_.clear(); }

ListValue::iterator ListValue::begin() { return storage_.begin(); }
ListValue::iterator ListValue::end() { return storage_.end(); }
ListValue::const_iterator ListValue::begin() const { return storage_.begin(); }
ListValue::const_iterator ListValue::end() const { return storage_.end(); }

// An index at or past size() fails the CHECK instead of reading outside the storage.
Value& ListValue::operator[](size_t index) {
  CHECK_LT(index, storage_.size());
  return storage_[index];
}

const Value& ListValue::operator[](size_t index) const {
  CHECK_LT(index, storage_.size());
  return storage_[index];
}

// front() and back() fail a CHECK on an empty list.
Value& ListValue::front() {
  CHECK(!storage_.empty());
  return storage_.front();
}

const Value& ListValue::front() const {
  CHECK(!storage_.empty());
  return storage_.front();
}

Value& ListValue::back() {
  CHECK(!storage_.empty());
  return storage_.back();
}

const Value& ListValue::back() const {
  CHECK(!storage_.empty());
  return storage_.back();
}

void ListValue::Append(Value&& value) { storage_.push_back(std::move(value)); }
// Each overload builds the element in place through the matching Value constructor.
void ListValue::Append(bool value) { storage_.emplace_back(value); }
void ListValue::Append(int value) { storage_.emplace_back(value); }
void ListValue::Append(double value) { storage_.emplace_back(value); }
void ListValue::Append(std::string_view value) { storage_.emplace_back(value); }
void ListValue::Append(const char* value) { storage_.emplace_back(value); }
void ListValue::Append(std::string&& value) { storage_.emplace_back(std::move(value)); }
void ListValue::Append(DictValue&& value) { storage_.emplace_back(std::move(value)); }
void ListValue::Append(ListValue&& value) { storage_.emplace_back(std::move(value)); }

// Passing end() fails the CHECK. The position after the removed element is returned.
ListValue::iterator ListValue::erase(iterator pos) {
  CHECK(pos != storage_.end());
  return storage_.erase(pos);
}

bool ListValue::operator==(const ListValue& other) const { return storage_ == other.storage_; }

// Value ----------------------------------------------------------------------------------------

Value::Value() = default;

// Each type starts at its zero value: false, 0, 0.0, or an empty string, dictionary or list. NONE
// keeps the state of the default constructor.
Value::Value(Type type) {
  switch (type) {
    case Type::NONE:
      break;
    case Type::BOOLEAN:
      data_ = false;
      break;
    case Type::INTEGER:
      data_ = 0;
      break;
    case Type::DOUBLE:
      data_ = 0.0;
      break;
    case Type::STRING:
      data_ = std::string();
      break;
    case Type::DICT:
      data_ = DictValue();
      break;
    case Type::LIST:
      data_ = ListValue();
      break;
  }
}

Value::Value(bool value) : data_(value) {}
Value::Value(int value) : data_(value) {}
Value::Value(double value) : data_(value) {}
// A null pointer fails the CHECK instead of building a string from it. Having a const char*
// overload keeps a string literal from converting to bool.
Value::Value(const char* value) {
  CHECK(value);
  data_ = std::string(value);
}
Value::Value(std::string_view value) : data_(std::string(value)) {}
Value::Value(std::string&& value) : data_(std::move(value)) {}
Value::Value(const std::string& value) : data_(value) {}
Value::Value(DictValue&& value) : data_(std::move(value)) {}
Value::Value(ListValue&& value) : data_(std::move(value)) {}

Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() {
  // A tree nested deeper than the stack allows (hostile input, a long dotted path) is taken
  // apart from the top: every nested container is moved out to a flat list before its parent
  // goes, so no destructor below runs on a container that still holds containers.
  if (!is_dict() && !is_list()) return;
  // pending holds only non-empty containers. Each one popped has its nested containers moved out
  // before it is destroyed at the end of the iteration, so the destructor never recurses through
  // more than one level at a time.
  std::vector<Value> pending;
  MoveOutNestedChildren(&pending);
  while (!pending.empty()) {
    Value value = std::move(pending.back());
    pending.pop_back();
    value.MoveOutNestedChildren(&pending);
  }
}

void Value::MoveOutNestedChildren(std::vector<Value>* pending) {
  auto move_out = [pending](Value& child) {
    const DictValue* dict = child.GetIfDict();
    const ListValue* list = child.GetIfList();
    // Only non-empty containers are moved out. Scalars and empty containers stay behind and are
    // destroyed with their parent without adding any depth.
    if ((dict && !dict->empty()) || (list && !list->empty())) pending->push_back(std::move(child));
  };
  if (DictValue* dict = GetIfDict()) {
    for (auto& [key, child] : *dict) move_out(child);
  } else if (ListValue* list = GetIfList()) {
    for (Value& child : *list) move_out(child);
  }
}

// Deep copy through DictValue::Clone and ListValue::Clone. The NOTREACHED after the switch covers
// a Type value outside its enumerators.
Value Value::Clone() const {
  switch (type()) {
    case Type::NONE:
      return Value();
    case Type::BOOLEAN:
      return Value(std::get<bool>(data_));
    case Type::INTEGER:
      return Value(std::get<int>(data_));
    case Type::DOUBLE:
      return Value(std::get<double>(data_));
    case Type::STRING:
      return Value(std::get<std::string>(data_));
    case Type::DICT:
      return Value(std::get<DictValue>(data_).Clone());
    case Type::LIST:
      return Value(std::get<ListValue>(data_).Clone());
  }
  NOTREACHED();
  return Value();
}

Value::Type Value::type() const {
  // The variant's alternatives are declared in the order of Type.
  return static_cast<Type>(data_.index());
}

// On a wrong type the CHECK message names the type actually held.
bool Value::GetBool() const {
  CHECK(is_bool()) << GetTypeName(type());
  return std::get<bool>(data_);
}

int Value::GetInt() const {
  CHECK(is_int()) << GetTypeName(type());
  return std::get<int>(data_);
}

// Unlike GetInt, which accepts only integers, GetDouble goes through GetIfDouble, so an integer
// passes too and is converted.
double Value::GetDouble() const {
  std::optional<double> d = GetIfDouble();
  CHECK(d.has_value()) << GetTypeName(type());
  return *d;
}

const std::string& Value::GetString() const {
  CHECK(is_string()) << GetTypeName(type());
  return std::get<std::string>(data_);
}

std::string& Value::GetString() {
  CHECK(is_string()) << GetTypeName(type());
  return std::get<std::string>(data_);
}

const DictValue& Value::GetDict() const {
  CHECK(is_dict()) << GetTypeName(type());
  return std::get<DictValue>(data_);
}

DictValue& Value::GetDict() {
  CHECK(is_dict()) << GetTypeName(type());
  return std::get<DictValue>(data_);
}

const ListValue& Value::GetList() const {
  CHECK(is_list()) << GetTypeName(type());
  return std::get<ListValue>(data_);
}

ListValue& Value::GetList() {
  CHECK(is_list()) << GetTypeName(type());
  return std::get<ListValue>(data_);
}

std::optional<bool> Value::GetIfBool() const {
  if (const bool* b = std::get_if<bool>(&data_))
    return *b;
  return std::nullopt;
}

std::optional<int> Value::GetIfInt() const {
  if (const int* i = std::get_if<int>(&data_))
    return *i;
  return std::nullopt;
}

// Integers widen to double, but GetIfInt never narrows a double to an integer.
std::optional<double> Value::GetIfDouble() const {
  if (const double* d = std::get_if<double>(&data_))
    return *d;
  if (const int* i = std::get_if<int>(&data_))
    return static_cast<double>(*i);
  return std::nullopt;
}

const std::string* Value::GetIfString() const { return std::get_if<std::string>(&data_); }
std::string* Value::GetIfString() { return std::get_if<std::string>(&data_); }
const DictValue* Value::GetIfDict() const { return std::get_if<DictValue>(&data_); }
DictValue* Value::GetIfDict() { return std::get_if<DictValue>(&data_); }
const ListValue* Value::GetIfList() const { return std::get_if<ListValue>(&data_); }
ListValue* Value::GetIfList() { return std::get_if<ListValue>(&data_); }

// Callable only on an rvalue. The Value is left holding a moved-from string, dictionary or list,
// and a wrong type fails the getter's CHECK.
std::string Value::TakeString() && { return std::move(GetString()); }
DictValue Value::TakeDict() && { return std::move(GetDict()); }
ListValue Value::TakeList() && { return std::move(GetList()); }

// Compares both the held alternative and its contents, so INTEGER 1 and DOUBLE 1.0 are unequal.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

// Supplies the type names used in the getters' CHECK messages.
const char* Value::GetTypeName(Type type) {
  switch (type) {
    case Type::NONE:
      return "none";
    case Type::BOOLEAN:
      return "boolean";
    case Type::INTEGER:
      return "integer";
    case Type::DOUBLE:
      return "double";
    case Type::STRING:
      return "string";
    case Type::DICT:
      return "dictionary";
    case Type::LIST:
      return "list";
  }
  NOTREACHED();
  return "";
}

}  // namespace base
