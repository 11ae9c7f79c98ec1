// Records per second when encoding a record shaped like the installer's events, side by side
// with Avro C (generic value API) encoding the same record into memory. "Encode" writes a tree
// that is already filled; "BuildAndEncode" fills a fresh tree first, as a telemetry send does.
#include <avro.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "avro/avro_value.h"
#include "avro/schema_parser.h"
#include "avro/value_serializer_impl.h"
#include "platform/base/logging.h"

namespace {

constexpr char kSchema[] = R"({"type":"record","name":"installer_event","fields":[
  {"name":"timestamp","type":"long"},
  {"name":"uuid","type":"string"},
  {"name":"event","type":"string"},
  {"name":"sequence","type":"int"},
  {"name":"duration","type":"double"},
  {"name":"description","type":["null","string"]},
  {"name":"campaign","type":{"type":"map","values":"string"}}]})";

constexpr int64_t kTimestamp = 1765800000123456;
constexpr char kUuid[] = "0f8e5b7a-3c2d-4e1f-9a6b-8c7d6e5f4a3b";
constexpr char kEvent[] = "controller_launched";
constexpr int32_t kSequence = 42;
constexpr double kDuration = 12.375;
constexpr char kDescription[] = "installation step starting: unpack";

void FillOurs(avro::AvroValue* value) {
  value->GetByPath("timestamp")->SetLong(kTimestamp);
  value->GetByPath("uuid")->SetString(kUuid);
  value->GetByPath("event")->SetString(kEvent);
  value->GetByPath("sequence")->SetInt(kSequence);
  value->GetByPath("duration")->SetDouble(kDuration);
  value->GetByPath("description")->SetString(kDescription);
  avro::AvroValue* campaign = value->GetByPath("campaign");
  campaign->GetOrAddMapEntry("source")->SetString("newsletter");
  campaign->GetOrAddMapEntry("medium")->SetString("email");
}

void FillAvroC(avro_value_t* value) {
  avro_value_t field, branch, entry;
  avro_value_get_by_name(value, "timestamp", &field, nullptr);
  avro_value_set_long(&field, kTimestamp);
  avro_value_get_by_name(value, "uuid", &field, nullptr);
  avro_value_set_string_len(&field, kUuid, sizeof(kUuid));
  avro_value_get_by_name(value, "event", &field, nullptr);
  avro_value_set_string_len(&field, kEvent, sizeof(kEvent));
  avro_value_get_by_name(value, "sequence", &field, nullptr);
  avro_value_set_int(&field, kSequence);
  avro_value_get_by_name(value, "duration", &field, nullptr);
  avro_value_set_double(&field, kDuration);
  avro_value_get_by_name(value, "description", &field, nullptr);
  avro_value_set_branch(&field, 1, &branch);
  avro_value_set_string_len(&branch, kDescription, sizeof(kDescription));
  avro_value_get_by_name(value, "campaign", &field, nullptr);
  // Avro C writes map entries in insertion order: insert them sorted to get our bytes.
  avro_value_add(&field, "medium", &entry, nullptr, nullptr);
  avro_value_set_string(&entry, "email");
  avro_value_add(&field, "source", &entry, nullptr, nullptr);
  avro_value_set_string(&entry, "newsletter");
}

// Avro C's side: a schema, a generic value of it and a memory writer.
class AvroCRecord {
 public:
  AvroCRecord() {
    CHECK(avro_schema_from_json_length(kSchema, sizeof(kSchema) - 1, &schema_) == 0);
    iface_ = avro_generic_class_from_schema(schema_);
    CHECK(avro_generic_value_new(iface_, &value_) == 0);
    writer_ = avro_writer_memory(buffer_, sizeof(buffer_));
  }
  ~AvroCRecord() {
    avro_writer_free(writer_);
    avro_value_decref(&value_);
    avro_value_iface_decref(iface_);
    avro_schema_decref(schema_);
  }

  avro_value_t* value() { return &value_; }

  // Encodes the value; returns the bytes.
  std::string Encode() {
    avro_writer_reset(writer_);
    CHECK(avro_value_write(writer_, &value_) == 0);
    return std::string(buffer_, avro_writer_tell(writer_));
  }
  // Encodes the value; returns the length only.
  int64_t EncodeLength() {
    avro_writer_reset(writer_);
    avro_value_write(writer_, &value_);
    return avro_writer_tell(writer_);
  }

 private:
  avro_schema_t schema_;
  avro_value_iface_t* iface_;
  avro_value_t value_;
  char buffer_[4096];
  avro_writer_t writer_;
};

// Both sides must produce the same bytes, or the comparison means nothing.
void CheckSameBytes() {
  static const bool checked = [] {
    auto ours = avro::AvroValue::CreateValue(avro::ParseSchemaFromJson(kSchema, std::nullopt));
    FillOurs(ours.get());
    AvroCRecord theirs;
    FillAvroC(theirs.value());
    CHECK(avro::ValueSerializerImpl().Serialize(*ours) == theirs.Encode());
    return true;
  }();
  (void)checked;
}

void BM_OursEncode(benchmark::State& state) {
  CheckSameBytes();
  auto value = avro::AvroValue::CreateValue(avro::ParseSchemaFromJson(kSchema, std::nullopt));
  FillOurs(value.get());
  avro::ValueSerializerImpl serializer;
  for (auto _ : state)
    benchmark::DoNotOptimize(serializer.Serialize(*value));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursEncode);

void BM_AvroCEncode(benchmark::State& state) {
  CheckSameBytes();
  AvroCRecord record;
  FillAvroC(record.value());
  for (auto _ : state)
    benchmark::DoNotOptimize(record.EncodeLength());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AvroCEncode);

void BM_OursBuildAndEncode(benchmark::State& state) {
  CheckSameBytes();
  avro::AvroSchemaRef schema = avro::ParseSchemaFromJson(kSchema, std::nullopt);
  avro::ValueSerializerImpl serializer;
  for (auto _ : state) {
    auto value = avro::AvroValue::CreateValue(schema);
    FillOurs(value.get());
    benchmark::DoNotOptimize(serializer.Serialize(*value));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursBuildAndEncode);

void BM_AvroCBuildAndEncode(benchmark::State& state) {
  CheckSameBytes();
  AvroCRecord record;
  for (auto _ : state) {
    avro_value_reset(record.value());
    FillAvroC(record.value());
    benchmark::DoNotOptimize(record.EncodeLength());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AvroCBuildAndEncode);

}  // namespace

BENCHMARK_MAIN();
