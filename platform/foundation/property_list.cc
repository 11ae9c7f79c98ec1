// Property-list reading and writing on libplist's C API.
#include "platform/foundation/property_list.h"

#include <plist/plist.h>
#include <stdlib.h>

#include <memory>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"

namespace foundation {

namespace {

// Deeper trees are refused: no file a preference reader meets nests this far, and the
// conversion below recurses.
constexpr int kMaxDepth = 256;
// libplist takes 32-bit lengths; preference files are far smaller than this.
constexpr size_t kMaxBytes = 64 * 1024 * 1024;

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
