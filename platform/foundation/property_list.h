// Property lists: a value tree of every property-list kind, read from XML or binary form and
// written in binary form.
//
// The tree keeps every kind the formats carry (dates, data, 64-bit integers, UIDs), so that a
// file read and written again loses nothing a reader of the platform relies on. Dictionary keys
// are kept sorted; the formats give their order no meaning. Values are copyable: a property list
// is small, and callers work on copies ("mutable copies") of what they read.
#ifndef PLATFORM_FOUNDATION_PROPERTY_LIST_H_
#define PLATFORM_FOUNDATION_PROPERTY_LIST_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace foundation {

class PlistValue;

using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistArray = std::vector<PlistValue>;

// Raw bytes (the format's data kind), kept apart from text.
struct PlistData {
  std::string bytes;
  bool operator==(const PlistData&) const = default;
};

// A date as the formats store it; carried through, never interpreted.
struct PlistDate {
  int32_t seconds = 0;
  int32_t microseconds = 0;
  bool operator==(const PlistDate&) const = default;
};

// A keyed-archive object reference.
struct PlistUid {
  uint64_t value = 0;
  bool operator==(const PlistUid&) const = default;
};

class PlistValue {
 public:
  enum class Type { kBoolean, kInteger, kReal, kString, kData, kDate, kUid, kArray, kDictionary };

  // An empty dictionary.
  PlistValue();
  explicit PlistValue(bool value);
  explicit PlistValue(int64_t value);
  explicit PlistValue(int value) : PlistValue(static_cast<int64_t>(value)) {}
  explicit PlistValue(double value);
  explicit PlistValue(std::string value);
  explicit PlistValue(const char* value) : PlistValue(std::string(value)) {}
  explicit PlistValue(PlistData value);
  explicit PlistValue(PlistDate value);
  explicit PlistValue(PlistUid value);
  explicit PlistValue(PlistArray value);
  explicit PlistValue(PlistDictionary value);
  // Pointers other than texts must not silently become booleans.
  template <typename T>
  explicit PlistValue(const T*) = delete;

  PlistValue(const PlistValue&);
  PlistValue& operator=(const PlistValue&);
  PlistValue(PlistValue&&) noexcept;
  PlistValue& operator=(PlistValue&&) noexcept;
  ~PlistValue();

  Type type() const;
  bool is_dictionary() const { return type() == Type::kDictionary; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_string() const { return type() == Type::kString; }

  // Typed access that answers null on another kind.
  const bool* GetIfBoolean() const;
  const int64_t* GetIfInteger() const;
  const double* GetIfReal() const;
  const std::string* GetIfString() const;
  const PlistData* GetIfData() const;
  const PlistDate* GetIfDate() const;
  const PlistUid* GetIfUid() const;
  const PlistArray* GetIfArray() const;
  PlistArray* GetIfArray();
  const PlistDictionary* GetIfDictionary() const;
  PlistDictionary* GetIfDictionary();

  // Same kind and same content.
  bool operator==(const PlistValue& other) const;

 private:
  std::variant<bool, int64_t, double, std::string, PlistData, PlistDate, PlistUid, PlistArray,
               PlistDictionary>
      data_;
};

// The value under |key| of |dictionary|, or null.
const PlistValue* FindPlistKey(const PlistDictionary& dictionary, std::string_view key);

// Parses a property list in XML or binary form; none when |bytes| is neither.
std::optional<PlistValue> ParsePropertyList(std::string_view bytes);

// The binary form of |value|.
std::string SerializeBinaryPropertyList(const PlistValue& value);

// Reads and parses the file at |path|; none when it cannot be read or parsed.
std::optional<PlistValue> ReadPropertyListFile(const std::string& path);

// Writes |value| in binary form to |path| through a temporary file in the same directory and a
// rename, so that a reader sees either the old file or the whole new one.
[[nodiscard]] bool WriteBinaryPropertyListFile(const PlistValue& value, const std::string& path);

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_PROPERTY_LIST_H_
