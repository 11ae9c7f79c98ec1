// A tree of JSON-like values: none, boolean, 32-bit integer, double, string, dictionary (keys in
// sorted order) and list. Values own their children and are move-only; Clone() makes a deep copy
// where one is really wanted. Accessors named Get* CHECK the type; GetIf* and Find* return an
// empty optional or null instead. Destroying a tree never recurses deeper than one level,
// however deep the tree.
#ifndef PLATFORM_BASE_VALUES_H_
#define PLATFORM_BASE_VALUES_H_

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace base {

class ListValue;
class Value;

// The deepest nesting of dictionaries and lists a tree built from outside input may have: the
// JSON reader and writer and the dotted-path setters refuse more, so that the recursive copy,
// comparison and writing of a tree stay within the stack.
inline constexpr int kMaxValueNesting = 200;

// A dictionary of values with keys in sorted order.
class DictValue {
 public:
  using Storage = std::map<std::string, Value, std::less<>>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;

  DictValue();
  DictValue(DictValue&&) noexcept;
  DictValue& operator=(DictValue&&) noexcept;
  DictValue(const DictValue&) = delete;
  DictValue& operator=(const DictValue&) = delete;
  ~DictValue();

  // A deep copy.
  DictValue Clone() const;

  bool empty() const;
  size_t size() const;
  void clear();
  bool contains(std::string_view key) const;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // The value under |key|, or null.
  Value* Find(std::string_view key);
  const Value* Find(std::string_view key) const;
  // Typed lookups: empty / null when the key is absent or holds another type. FindDouble also
  // accepts an integer.
  std::optional<bool> FindBool(std::string_view key) const;
  std::optional<int> FindInt(std::string_view key) const;
  std::optional<double> FindDouble(std::string_view key) const;
  const std::string* FindString(std::string_view key) const;
  std::string* FindString(std::string_view key);
  const DictValue* FindDict(std::string_view key) const;
  DictValue* FindDict(std::string_view key);
  const ListValue* FindList(std::string_view key) const;
  ListValue* FindList(std::string_view key);

  // Lookups through "a.b.c": every segment but the last must name a dictionary.
  Value* FindByDottedPath(std::string_view path);
  const Value* FindByDottedPath(std::string_view path) const;
  std::optional<bool> FindBoolByDottedPath(std::string_view path) const;
  std::optional<int> FindIntByDottedPath(std::string_view path) const;
  std::optional<double> FindDoubleByDottedPath(std::string_view path) const;
  const std::string* FindStringByDottedPath(std::string_view path) const;
  const DictValue* FindDictByDottedPath(std::string_view path) const;
  DictValue* FindDictByDottedPath(std::string_view path);
  const ListValue* FindListByDottedPath(std::string_view path) const;
  ListValue* FindListByDottedPath(std::string_view path);

  // Stores |value| under |key|, replacing what was there; returns the stored value.
  Value* Set(std::string_view key, Value&& value);
  Value* Set(std::string_view key, bool value);
  Value* Set(std::string_view key, int value);
  Value* Set(std::string_view key, double value);
  Value* Set(std::string_view key, std::string_view value);
  Value* Set(std::string_view key, const char* value);
  Value* Set(std::string_view key, std::string&& value);
  Value* Set(std::string_view key, DictValue&& value);
  Value* Set(std::string_view key, ListValue&& value);

  // Stores |value| at "a.b.c", creating missing dictionaries and replacing any non-dictionary
  // in the way. Returns null (and stores nothing) when a segment of |path| is empty or |path|
  // has more than kMaxValueNesting segments (logged as an ERROR).
  Value* SetByDottedPath(std::string_view path, Value&& value);

  // Removes |key|; returns whether it was there.
  bool Remove(std::string_view key);
  // Removes |key| and hands its value over.
  std::optional<Value> Extract(std::string_view key);

  bool operator==(const DictValue& other) const;

 private:
  Storage storage_;
};

// An ordered list of values.
class ListValue {
 public:
  using Storage = std::vector<Value>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;

  ListValue();
  ListValue(ListValue&&) noexcept;
  ListValue& operator=(ListValue&&) noexcept;
  ListValue(const ListValue&) = delete;
  ListValue& operator=(const ListValue&) = delete;
  ~ListValue();

  // A deep copy.
  ListValue Clone() const;

  bool empty() const;
  size_t size() const;
  void clear();

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // Element access; CHECKs the index.
  Value& operator[](size_t index);
  const Value& operator[](size_t index) const;
  Value& front();
  const Value& front() const;
  Value& back();
  const Value& back() const;

  // Appends at the end.
  void Append(Value&& value);
  void Append(bool value);
  void Append(int value);
  void Append(double value);
  void Append(std::string_view value);
  void Append(const char* value);
  void Append(std::string&& value);
  void Append(DictValue&& value);
  void Append(ListValue&& value);

  // Removes one element; returns the iterator after it.
  iterator erase(iterator pos);

  bool operator==(const ListValue& other) const;

 private:
  Storage storage_;
};

// One value of any of the kinds above.
class Value {
 public:
  enum class Type { NONE, BOOLEAN, INTEGER, DOUBLE, STRING, DICT, LIST };

  Value();
  explicit Value(Type type);
  explicit Value(bool value);
  explicit Value(int value);
  explicit Value(double value);
  explicit Value(const char* value);
  explicit Value(std::string_view value);
  explicit Value(std::string&& value);
  explicit Value(const std::string& value);
  explicit Value(DictValue&& value);
  explicit Value(ListValue&& value);
  // Pointers other than strings must not silently become booleans.
  template <typename T>
  explicit Value(const T*) = delete;

  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  // A deep copy.
  Value Clone() const;

  Type type() const;
  bool is_none() const { return type() == Type::NONE; }
  bool is_bool() const { return type() == Type::BOOLEAN; }
  bool is_int() const { return type() == Type::INTEGER; }
  bool is_double() const { return type() == Type::DOUBLE; }
  bool is_string() const { return type() == Type::STRING; }
  bool is_dict() const { return type() == Type::DICT; }
  bool is_list() const { return type() == Type::LIST; }

  // Typed access; CHECKs the type. GetDouble also accepts an integer.
  bool GetBool() const;
  int GetInt() const;
  double GetDouble() const;
  const std::string& GetString() const;
  std::string& GetString();
  const DictValue& GetDict() const;
  DictValue& GetDict();
  const ListValue& GetList() const;
  ListValue& GetList();

  // Typed access that answers empty / null on another type. GetIfDouble accepts an integer.
  std::optional<bool> GetIfBool() const;
  std::optional<int> GetIfInt() const;
  std::optional<double> GetIfDouble() const;
  const std::string* GetIfString() const;
  std::string* GetIfString();
  const DictValue* GetIfDict() const;
  DictValue* GetIfDict();
  const ListValue* GetIfList() const;
  ListValue* GetIfList();

  // Moves the content out; CHECKs the type.
  std::string TakeString() &&;
  DictValue TakeDict() &&;
  ListValue TakeList() &&;

  // Same type and same content; an integer never equals a double.
  bool operator==(const Value& other) const;

  // The name of |type| ("none", "boolean", ...), for messages.
  static const char* GetTypeName(Type type);

 private:
  // Moves every child that holds children of its own to |pending|.
  void MoveOutNestedChildren(std::vector<Value>* pending);

  std::variant<std::monostate, bool, int, double, std::string, DictValue, ListValue> data_;
};

}  // namespace base

#endif  // PLATFORM_BASE_VALUES_H_
