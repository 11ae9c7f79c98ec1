/*
 * Holds one datum per schema node and builds a tree of such values in an arena that the root owns.
 * CreateValue makes the root and gives it the arena and the schema reference. MakeChild makes
 * every other node in that arena, and ChildDeleter releases it, so its place can be reused. Record
 * fields are made at once, a union branch only when SelectedBranch or SelectUnionBranch needs it,
 * and array items and map entries only on request. GetByPath walks names through GetChildByName
 * and turns each union it reaches to branch 1.
 */
#include "avro/avro_value.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "platform/base/logging.h"

namespace avro {

// Places of one node size for the nodes of one tree, cut from blocks that double up to a
// limit; a discarded node's place is taken again first. Blocks go with the arena.
class AvroValue::Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() = default;

  // A freed place is reused before the cursor moves, the one freed last going first. Otherwise the
  // current block is cut in order, and a new block is made when it runs out.
  void* Allocate() {
    if (free_) {
      Place* place = free_;
      free_ = place->next;
      return place;
    }
    if (left_ == 0)
      Grow();
    void* place = cursor_;
    cursor_ += kPlaceSize;
    --left_;
    return place;
  }

  // The value in this place is already destroyed, so its first bytes can hold the link to the next
  // free place.
  void Free(void* place) {
    Place* freed = static_cast<Place*>(place);
    freed->next = free_;
    free_ = freed;
  }

 private:
  struct Place {
    Place* next;
  };
  static constexpr size_t kAlignment = alignof(std::max_align_t);
  // The node size is rounded up to the strictest fundamental alignment, so every place in a block
  // is aligned for AvroValue. For example, a size of 200 with an alignment of 16 gives (200 + 15)
  // / 16 * 16 = 208.
  static constexpr size_t kPlaceSize = (sizeof(AvroValue) + kAlignment - 1) / kAlignment * kAlignment;
  // A telemetry record fits the first block.
  static constexpr size_t kFirstBlockPlaces = 64;
  static constexpr size_t kMaxBlockPlaces = 4096;

  // Blocks run 64, 128, 256 and so on up to 4096 places, then stay at 4096. Earlier blocks are
  // kept, since their places may still be in use.
  void Grow() {
    const size_t places =
        blocks_.empty() ? kFirstBlockPlaces : std::min(kMaxBlockPlaces, block_places_ * 2);
    blocks_.emplace_back(new std::byte[places * kPlaceSize]);
    cursor_ = blocks_.back().get();
    left_ = places;
    block_places_ = places;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cursor_ = nullptr;
  size_t left_ = 0;
  size_t block_places_ = 0;
  Place* free_ = nullptr;
};

void AvroValue::ChildDeleter::operator()(AvroValue* child) const {
  // The arena is read before the destructor runs, since the value's members are gone afterwards.
  Arena* arena = child->arena_;
  child->~AvroValue();
  arena->Free(child);
}

AvroValue::AvroValue(AvroSchema* schema, Arena* arena) : schema_(schema), arena_(arena) {}

AvroValue::~AvroValue() {
  // Children go in the order the model names, before the text and the schema reference.
  union_branch_.reset();
  record_fields_.clear();
  map_entries_.clear();
  array_items_.clear();
}

// The root itself comes from new and is freed by plain delete, not from the arena. It takes the
// arena before BuildZeroState, so the record fields it makes go into that arena.
std::unique_ptr<AvroValue> AvroValue::CreateValue(AvroSchemaRef schema) {
  CHECK(schema);
  auto arena = std::make_unique<Arena>();
  std::unique_ptr<AvroValue> value(new AvroValue(schema.get(), arena.get()));
  value->root_arena_ = std::move(arena);
  value->root_schema_ = std::move(schema);
  value->BuildZeroState();
  return value;
}

// This is const so that the lazily made branch of a const union can be built through the mutable
// union_branch_.
AvroValue::Child AvroValue::MakeChild(const AvroSchema* schema) const {
  CHECK(schema);
  // The child is built with placement new in an arena place and shares the root's arena. It holds
  // only a raw schema pointer, which the root's reference keeps alive.
  Child child(new (arena_->Allocate()) AvroValue(const_cast<AvroSchema*>(schema), arena_));
  child->BuildZeroState();
  return child;
}

AvroValue* AvroValue::SelectedBranch() const {
  if (!union_branch_ && union_index_ < schema_->GetChildCount())
    union_branch_ = MakeChild(schema_->ChildNode(union_index_));
  return union_branch_.get();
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
  BuildZeroState();
}

void AvroValue::BuildZeroState() {
  switch (schema_->GetType()) {
    case AvroType::kRecord: {
      const size_t count = schema_->GetChildCount();
      record_fields_.reserve(count);
      for (size_t i = 0; i < count; ++i)
        record_fields_.push_back(MakeChild(schema_->ChildNode(i)));
      break;
    }
    default:
      // A union has branch 0 selected now; its value is made when first asked for.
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
      // std::less<> lets find take the string_view without building a std::string.
      auto it = map_entries_.find(name);
      return it == map_entries_.end() ? nullptr : it->second.get();
    }
    case AvroType::kRecord: {
      // The first field with a matching name wins. Its position is also the index in
      // record_fields_, since BuildZeroState made the fields in schema order.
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
  return schema_->GetType() == AvroType::kUnion ? SelectedBranch() : nullptr;
}

void AvroValue::SetString(std::string&& value) {
  string_value_ = std::move(value);
  // A moved-from string is valid but not surely empty, so it is cleared to give the caller the
  // empty text the header promises.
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
  // The selected branch keeps its content. Its value is made only if it was never asked for.
  if (index == union_index_)
    return SelectedBranch();
  union_index_ = index;
  // The new branch takes the old one's place before the old one goes.
  Child previous = std::exchange(union_branch_, MakeChild(schema_->ChildNode(index)));
  previous.reset();
  return union_branch_.get();
}

AvroValue* AvroValue::AppendArrayItem() {
  // The list holds owning pointers, so an item keeps its address when the list grows.
  array_items_.push_back(MakeChild(schema_->ElementNode()));
  return array_items_.back().get();
}

AvroValue* AvroValue::GetOrAddMapEntry(const std::string& key) {
  auto it = map_entries_.find(key);
  if (it == map_entries_.end())
    it = map_entries_.emplace(key, MakeChild(schema_->ElementNode())).first;
  return it->second.get();
}

AvroValue* AvroValue::GetByPath(std::string_view path) {
  AvroValue* current = this;
  if (path.empty())
    return current;
  size_t start = 0;
  // Tracing "s.t": the first pass finds the dot at 1, takes piece "s" and turns that union to
  // branch 1. The second pass finds no further dot, takes "t" and returns it. An empty piece, as
  // in "s..t" or after a trailing dot, names no field, so the walk gives null.
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string_view piece =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    current = current->GetChildByName(piece);
    // This applies to the last piece too. A union with a single branch makes SelectUnionBranch
    // return null, which ends the walk.
    if (current && current->GetType() == AvroType::kUnion)
      current = current->SelectUnionBranch(1);
    if (!current || dot == std::string_view::npos)
      return current;
    start = dot + 1;
  }
}

}  // namespace avro
