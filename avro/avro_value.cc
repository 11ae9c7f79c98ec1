#include "avro/avro_value.h"

#include <utility>

#include "platform/base/logging.h"

namespace avro {

AvroValue::AvroValue(AvroSchemaRef schema) : schema_(std::move(schema)) {
  CHECK(schema_);
}

AvroValue::~AvroValue() {
  // Children go in the order the model names, before the text and the schema reference.
  union_branch_.reset();
  record_fields_.clear();
  map_entries_.clear();
  array_items_.clear();
}

std::unique_ptr<AvroValue> AvroValue::CreateValue(AvroSchemaRef schema) {
  std::unique_ptr<AvroValue> value(new AvroValue(std::move(schema)));
  value->Reset();
  return value;
}

void AvroValue::Reset() {
  array_items_.clear();
  map_entries_.clear();
  record_fields_.clear();
  union_branch_.reset();
  string_value_.clear();
  bool_value_ = false;
  double_value_ = 0.0;
  float_value_ = 0.0f;
  int_value_ = 0;
  long_value_ = 0;
  union_index_ = 0;
  enum_index_ = 0;
  switch (schema_->GetType()) {
    case AvroType::kRecord: {
      const size_t count = schema_->GetChildCount();
      record_fields_.reserve(count);
      for (size_t i = 0; i < count; ++i)
        record_fields_.push_back(CreateValue(schema_->GetChildSchema(i)));
      break;
    }
    case AvroType::kUnion:
      (void)SelectUnionBranch(0);
      break;
    default:
      break;
  }
}

std::vector<std::string> AvroValue::GetMapKeys() const {
  std::vector<std::string> keys;
  keys.reserve(map_entries_.size());
  for (const auto& [key, entry] : map_entries_)
    keys.push_back(key);
  return keys;
}

AvroValue* AvroValue::GetChild(size_t index) {
  return const_cast<AvroValue*>(std::as_const(*this).GetChild(index));
}

const AvroValue* AvroValue::GetChild(size_t index) const {
  switch (schema_->GetType()) {
    case AvroType::kArray:
      return index < array_items_.size() ? array_items_[index].get() : nullptr;
    case AvroType::kRecord:
      return index < record_fields_.size() ? record_fields_[index].get() : nullptr;
    default:
      return nullptr;
  }
}

AvroValue* AvroValue::GetChildByName(std::string_view name) {
  return const_cast<AvroValue*>(std::as_const(*this).GetChildByName(name));
}

const AvroValue* AvroValue::GetChildByName(std::string_view name) const {
  switch (schema_->GetType()) {
    case AvroType::kMap: {
      auto it = map_entries_.find(name);
      return it == map_entries_.end() ? nullptr : it->second.get();
    }
    case AvroType::kRecord: {
      const std::vector<AvroSchema::Field>& fields = schema_->fields_;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].first == name)
          return GetChild(i);
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

AvroValue* AvroValue::GetUnionBranch(size_t* index) {
  return const_cast<AvroValue*>(std::as_const(*this).GetUnionBranch(index));
}

const AvroValue* AvroValue::GetUnionBranch(size_t* index) const {
  if (index)
    *index = union_index_;
  return union_branch_.get();
}

void AvroValue::SetString(std::string&& value) {
  string_value_ = std::move(value);
  value.clear();
}

bool AvroValue::SetEnumIndex(size_t index) {
  if (index >= schema_->GetChildCount())
    return false;
  enum_index_ = index;
  return true;
}

void AvroValue::SetEnumBySymbol(std::string_view symbol) {
  const std::vector<std::string>& symbols = schema_->symbols_;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (symbols[i] == symbol) {
      enum_index_ = i;
      return;
    }
  }
}

AvroValue* AvroValue::SelectUnionBranch(size_t index) {
  if (index >= schema_->GetChildCount())
    return nullptr;
  if (union_branch_ && index == union_index_)
    return union_branch_.get();
  union_index_ = index;
  // The new branch takes the old one's place before the old one goes.
  std::unique_ptr<AvroValue> previous =
      std::exchange(union_branch_, CreateValue(schema_->GetChildSchema(index)));
  previous.reset();
  return union_branch_.get();
}

AvroValue* AvroValue::AppendArrayItem() {
  array_items_.push_back(CreateValue(schema_->GetElementSchema()));
  return array_items_.back().get();
}

AvroValue* AvroValue::GetOrAddMapEntry(const std::string& key) {
  auto it = map_entries_.find(key);
  if (it == map_entries_.end())
    it = map_entries_.emplace(key, CreateValue(schema_->GetElementSchema())).first;
  return it->second.get();
}

AvroValue* AvroValue::GetByPath(std::string_view path) {
  AvroValue* current = this;
  if (path.empty())
    return current;
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string_view piece =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    current = current->GetChildByName(piece);
    if (current && current->GetType() == AvroType::kUnion)
      current = current->SelectUnionBranch(1);
    if (!current || dot == std::string_view::npos)
      return current;
    start = dot + 1;
  }
}

}  // namespace avro
