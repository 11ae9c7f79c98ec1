// Property-list reading and writing on libplist's C API.
#include "platform/foundation/property_list.h"

#include <plist/plist.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"

namespace foundation {

namespace {

// Deeper trees are refused before libplist sees the bytes: its parse and its free recurse once
// per level, so a file nested a few hundred thousand deep would end the process. No file a
// preference or bundle reader meets nests anywhere near this far.
constexpr int kMaxDepth = 256;
// libplist copies a binary list's shared object at every place that refers to it, so a small
// file of shared arrays expands exponentially; the values a list expands to are capped. Real
// preference files and information property lists hold a few thousand.
constexpr uint64_t kMaxValues = 1 << 18;
// libplist takes 32-bit lengths; preference files are far smaller than this.
constexpr size_t kMaxBytes = 64 * 1024 * 1024;

constexpr char kBinaryMagic[] = "bplist00";
constexpr char kTooDeepMessage[] = "Property list refused: nested deeper than ";
constexpr char kTooManyValuesMessage[] = "Property list refused: expands to more than ";

enum class Shape { kBounded, kTooDeep, kTooManyValues, kMalformed };

// Logs why a list of |shape| is refused; true when it may be handed to libplist.
bool Accept(Shape shape) {
  switch (shape) {
    case Shape::kBounded:
      return true;
    case Shape::kTooDeep:
      LOG(ERROR) << kTooDeepMessage << kMaxDepth << " levels";
      return false;
    case Shape::kTooManyValues:
      LOG(ERROR) << kTooManyValuesMessage << kMaxValues << " values";
      return false;
    case Shape::kMalformed:
      return false;
  }
  return false;
}

// Element nesting and count of an XML property list, tokenised as libplist does: comments,
// CDATA sections, processing instructions and the document type are skipped, a tag ends at the
// first ">" outside a quoted attribute value, and "/>" closes an empty element. Whatever cannot
// be tokenised (an unterminated construct, a document type with an internal subset, which no
// property list has) is malformed.
Shape XmlShape(std::string_view xml) {
  size_t at = 0;
  // Moves |at| past the first |end| from it; false when there is none.
  auto skip_past = [&](std::string_view end) {
    size_t found = xml.find(end, at);
    if (found == std::string_view::npos) return false;
    at = found + end.size();
    return true;
  };
  // The position of the ">" that ends the tag starting at |at|, or npos.
  auto tag_end = [&]() {
    char quote = 0;
    for (size_t i = at + 1; i < xml.size(); ++i) {
      char c = xml[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      } else if (c == '[') {
        return std::string_view::npos;  // only a document type's internal subset has one
      }
    }
    return std::string_view::npos;
  };
  int depth = 0;
  uint64_t elements = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    std::string_view rest = xml.substr(at);
    if (rest.starts_with("<!--")) {
      if (!skip_past("-->")) return Shape::kMalformed;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_past("]]>")) return Shape::kMalformed;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skip_past("?>")) return Shape::kMalformed;
      continue;
    }
    size_t end = tag_end();
    if (end == std::string_view::npos) return Shape::kMalformed;
    if (rest.starts_with("</")) {
      if (depth > 0) --depth;
    } else if (!rest.starts_with("<!")) {
      if (xml[end - 1] != '/' && ++depth > kMaxDepth) return Shape::kTooDeep;
      if (++elements > kMaxValues) return Shape::kTooManyValues;
    }
    at = end + 1;
  }
  return Shape::kBounded;
}

// Big-endian unsigned integer of |size| bytes at |at| of |bytes|; false when out of range.
bool ReadBigEndian(std::string_view bytes, uint64_t at, unsigned size, uint64_t* value) {
  if (size == 0 || size > 8 || at > bytes.size() || bytes.size() - at < size) return false;
  *value = 0;
  for (unsigned i = 0; i < size; ++i)
    *value = (*value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return true;
}

// The object graph of a binary property list, walked without recursion: the longest chain of
// containers from the top object and the number of values the tree expands to, each object
// counted once per reference (as libplist copies it). A cycle, a reference out of range or a
// trailer that does not fit the file is malformed.
Shape BinaryShape(std::string_view bytes) {
  constexpr size_t kTrailerSize = 32;
  if (bytes.size() < sizeof(kBinaryMagic) - 1 + kTrailerSize) return Shape::kMalformed;
  const uint64_t trailer = bytes.size() - kTrailerSize;
  const unsigned offset_size = static_cast<unsigned char>(bytes[trailer + 6]);
  const unsigned ref_size = static_cast<unsigned char>(bytes[trailer + 7]);
  uint64_t objects = 0, top = 0, table = 0;
  if (!ReadBigEndian(bytes, trailer + 8, 8, &objects) ||
      !ReadBigEndian(bytes, trailer + 16, 8, &top) ||
      !ReadBigEndian(bytes, trailer + 24, 8, &table) || offset_size == 0 || offset_size > 8 ||
      ref_size == 0 || ref_size > 8 || objects == 0 || top >= objects || table > trailer ||
      (trailer - table) / offset_size < objects) {
    return Shape::kMalformed;
  }
  // The references of container |index| (keys, then values, for a dictionary): where they
  // start and how many there are; none for any other kind.
  auto children = [&](uint64_t index, uint64_t* first, uint64_t* count) {
    uint64_t offset = 0;
    if (!ReadBigEndian(bytes, table + index * offset_size, offset_size, &offset) ||
        offset >= trailer) {
      return false;
    }
    const unsigned char marker = static_cast<unsigned char>(bytes[offset]);
    const unsigned kind = marker >> 4;
    *count = 0;
    *first = offset + 1;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
    *count = marker & 0xF;
    if (*count == 0xF) {
      // The count follows as an integer object: marker 0x1n, then 2^n bytes.
      if (*first >= trailer) return false;
      const unsigned char int_marker = static_cast<unsigned char>(bytes[*first]);
      if ((int_marker >> 4) != 0x1 || (int_marker & 0xF) > 3) return false;
      const unsigned size = 1u << (int_marker & 0xF);
      if (!ReadBigEndian(bytes, *first + 1, size, count)) return false;
      *first += 1 + size;
    }
    if (kind == 0xD) {
      if (*count > trailer) return false;
      *count *= 2;
    }
    return *first <= trailer && (trailer - *first) / ref_size >= *count;
  };

  // What is known of each object walked so far (at most kMaxValues of them): the values it
  // expands to (kOnPath while it is being walked) and the containers below it.
  constexpr uint64_t kOnPath = ~uint64_t{0};
  struct Seen {
    uint64_t values;
    uint64_t height;
  };
  absl::flat_hash_map<uint64_t, Seen> seen;
  struct Frame {
    uint64_t index, first, count, next, values, height;
  };
  std::vector<Frame> path;
  auto enter = [&](uint64_t index) {
    Frame frame{index, 0, 0, 0, 1, 0};
    if (!children(index, &frame.first, &frame.count)) return Shape::kMalformed;
    if (path.size() >= static_cast<size_t>(kMaxDepth)) return Shape::kTooDeep;
    seen[index] = {kOnPath, 0};
    path.push_back(frame);
    return Shape::kBounded;
  };
  if (Shape entered = enter(top); entered != Shape::kBounded) return entered;
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.count) {
      seen[frame.index] = {frame.values, frame.height};
      const Frame done = frame;
      path.pop_back();
      if (path.empty()) break;
      Frame& parent = path.back();
      parent.values += done.values;
      parent.height = std::max(parent.height, done.height + 1);
      if (parent.values > kMaxValues) return Shape::kTooManyValues;
      continue;
    }
    uint64_t child = 0;
    if (!ReadBigEndian(bytes, frame.first + frame.next * ref_size, ref_size, &child) ||
        child >= objects) {
      return Shape::kMalformed;
    }
    ++frame.next;
    if (auto known = seen.find(child); known != seen.end()) {
      if (known->second.values == kOnPath) return Shape::kMalformed;
      if (path.size() + known->second.height >= static_cast<size_t>(kMaxDepth))
        return Shape::kTooDeep;
      frame.values += known->second.values;
      frame.height = std::max(frame.height, known->second.height + 1);
      if (frame.values > kMaxValues) return Shape::kTooManyValues;
      continue;
    }
    if (Shape entered = enter(child); entered != Shape::kBounded) return entered;
  }
  return Shape::kBounded;
}

struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using ScopedPlist = std::unique_ptr<void, PlistFree>;

std::optional<PlistValue> FromNode(plist_t node, int depth) {
  if (!node || depth > kMaxDepth)
    return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PlistValue(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // The binary form stores signed 64-bit integers; libplist hands over their bits.
      return PlistValue(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PlistValue(value);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return PlistValue(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      return PlistValue(PlistData{std::string(bytes ? bytes : "", bytes ? length : 0)});
    }
    case PLIST_DATE: {
      PlistDate date;
      plist_get_date_val(node, &date.seconds, &date.microseconds);
      return PlistValue(date);
    }
    case PLIST_UID: {
      PlistUid uid;
      plist_get_uid_val(node, &uid.value);
      return PlistValue(uid);
    }
    case PLIST_ARRAY: {
      PlistArray array;
      uint32_t size = plist_array_get_size(node);
      array.reserve(size);
      for (uint32_t i = 0; i < size; ++i) {
        std::optional<PlistValue> item = FromNode(plist_array_get_item(node, i), depth + 1);
        if (!item)
          return std::nullopt;
        array.push_back(std::move(*item));
      }
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      PlistDictionary dictionary;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (!iter)
        return std::nullopt;
      bool ok = true;
      while (true) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        if (!item) {
          free(key);
          break;
        }
        std::optional<PlistValue> value = FromNode(item, depth + 1);
        if (!key || !value) {
          free(key);
          ok = false;
          break;
        }
        dictionary.insert_or_assign(std::string(key), std::move(*value));
        free(key);
      }
      free(iter);
      if (!ok)
        return std::nullopt;
      return PlistValue(std::move(dictionary));
    }
    case PLIST_NONE:
      break;
  }
  return std::nullopt;
}

ScopedPlist ToNode(const PlistValue& value) {
  switch (value.type()) {
    case PlistValue::Type::kBoolean:
      return ScopedPlist(plist_new_bool(*value.GetIfBoolean() ? 1 : 0));
    case PlistValue::Type::kInteger:
      return ScopedPlist(plist_new_uint(static_cast<uint64_t>(*value.GetIfInteger())));
    case PlistValue::Type::kReal:
      return ScopedPlist(plist_new_real(*value.GetIfReal()));
    case PlistValue::Type::kString:
      // libplist's writer takes texts up to their first NUL.
      return ScopedPlist(plist_new_string(value.GetIfString()->c_str()));
    case PlistValue::Type::kData: {
      const std::string& bytes = value.GetIfData()->bytes;
      return ScopedPlist(plist_new_data(bytes.data(), bytes.size()));
    }
    case PlistValue::Type::kDate: {
      const PlistDate& date = *value.GetIfDate();
      return ScopedPlist(plist_new_date(date.seconds, date.microseconds));
    }
    case PlistValue::Type::kUid:
      return ScopedPlist(plist_new_uid(value.GetIfUid()->value));
    case PlistValue::Type::kArray: {
      ScopedPlist node(plist_new_array());
      for (const PlistValue& item : *value.GetIfArray())
        plist_array_append_item(node.get(), ToNode(item).release());
      return node;
    }
    case PlistValue::Type::kDictionary: {
      ScopedPlist node(plist_new_dict());
      for (const auto& [key, item] : *value.GetIfDictionary())
        plist_dict_set_item(node.get(), key.c_str(), ToNode(item).release());
      return node;
    }
  }
  return nullptr;
}

}  // namespace

PlistValue::PlistValue() : data_(PlistDictionary()) {}
PlistValue::PlistValue(bool value) : data_(value) {}
PlistValue::PlistValue(int64_t value) : data_(value) {}
PlistValue::PlistValue(double value) : data_(value) {}
PlistValue::PlistValue(std::string value) : data_(std::move(value)) {}
PlistValue::PlistValue(PlistData value) : data_(std::move(value)) {}
PlistValue::PlistValue(PlistDate value) : data_(value) {}
PlistValue::PlistValue(PlistUid value) : data_(value) {}
PlistValue::PlistValue(PlistArray value) : data_(std::move(value)) {}
PlistValue::PlistValue(PlistDictionary value) : data_(std::move(value)) {}
PlistValue::PlistValue(const PlistValue&) = default;
PlistValue& PlistValue::operator=(const PlistValue&) = default;
PlistValue::PlistValue(PlistValue&&) noexcept = default;
PlistValue& PlistValue::operator=(PlistValue&&) noexcept = default;
PlistValue::~PlistValue() = default;

PlistValue::Type PlistValue::type() const {
  return static_cast<Type>(data_.index());
}

const bool* PlistValue::GetIfBoolean() const {
  return std::get_if<bool>(&data_);
}
const int64_t* PlistValue::GetIfInteger() const {
  return std::get_if<int64_t>(&data_);
}
const double* PlistValue::GetIfReal() const {
  return std::get_if<double>(&data_);
}
const std::string* PlistValue::GetIfString() const {
  return std::get_if<std::string>(&data_);
}
const PlistData* PlistValue::GetIfData() const {
  return std::get_if<PlistData>(&data_);
}
const PlistDate* PlistValue::GetIfDate() const {
  return std::get_if<PlistDate>(&data_);
}
const PlistUid* PlistValue::GetIfUid() const {
  return std::get_if<PlistUid>(&data_);
}
const PlistArray* PlistValue::GetIfArray() const {
  return std::get_if<PlistArray>(&data_);
}
PlistArray* PlistValue::GetIfArray() {
  return std::get_if<PlistArray>(&data_);
}
const PlistDictionary* PlistValue::GetIfDictionary() const {
  return std::get_if<PlistDictionary>(&data_);
}
PlistDictionary* PlistValue::GetIfDictionary() {
  return std::get_if<PlistDictionary>(&data_);
}

bool PlistValue::operator==(const PlistValue& other) const {
  return data_ == other.data_;
}

const PlistValue* FindPlistKey(const PlistDictionary& dictionary, std::string_view key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

std::optional<PlistValue> ParsePropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxBytes)
    return std::nullopt;
  const bool binary = bytes.starts_with(std::string_view(kBinaryMagic, sizeof(kBinaryMagic) - 1));
  if (!Accept(binary ? BinaryShape(bytes) : XmlShape(bytes)))
    return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  ScopedPlist scoped(root);
  return FromNode(root, 0);
}

std::string SerializeBinaryPropertyList(const PlistValue& value) {
  ScopedPlist node = ToNode(value);
  CHECK(node);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node.get(), &bytes, &length);
  CHECK(bytes);
  std::string result(bytes, length);
  plist_to_bin_free(bytes);
  return result;
}

std::optional<PlistValue> ReadPropertyListFile(const std::string& path) {
  std::string bytes;
  if (!base::ReadFileToString(path, &bytes))
    return std::nullopt;
  return ParsePropertyList(bytes);
}

bool WriteBinaryPropertyListFile(const PlistValue& value, const std::string& path) {
  // Preference files are the user's own.
  return base::WriteFileAtomically(path, SerializeBinaryPropertyList(value), 0600);
}

}  // namespace foundation
