// Records per second when encoding a record shaped like the installer's events, side by side
// with Avro C (generic value API) encoding the same record into memory. "Encode" writes a tree
// that is already filled; "BuildAndEncode" fills a fresh tree first, as a telemetry send does.
// "Installer" builds and encodes the installer's own records: the installer_event schema, the
// writes a telemetry send makes for "controller_launched", "installer_step_finished" and
// "error" (envelope, details, context, identifiers, counters) and the header, on both sides;
// Avro C with a fresh value per record, as ours has (reusing one value through Avro C's reset
// is no like-for-like: a reset keeps each union's branch and leaves texts it cannot write).
//
// Run: build/benchmarks/avro/avro_benchmark --benchmark_repetitions=5
//          --benchmark_report_aggregates_only=true
#include <avro.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>
#include <memory>
#include <string>

#include "avro/avro_value.h"
#include "avro/big_endian.h"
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

// The installer's records.

constexpr int32_t kInstallerSchemaId = 1386;

const std::string& InstallerSchemaText() {
  static const std::string text = [] {
    std::ifstream file(INSTALLER_EVENT_SCHEMA_FILE);
    CHECK(file) << INSTALLER_EVENT_SCHEMA_FILE;
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }();
  return text;
}

// One write of a telemetry send: a dotted path from the root (unions on the way switched to
// branch 1) and a value of the field's kind; kResolve only walks the path, as an empty tag list
// does.
struct Write {
  enum Kind { kString, kInt, kLong, kBool, kEnum, kResolve };
  const char* path;
  Kind kind;
  const char* text;
  int64_t number;
};

// What every record carries besides its event's own fields, in the order a send writes it.
std::vector<Write> WithEnvelope(const char* event, std::vector<Write> details) {
  std::vector<Write> writes = {
      {"installer_event.event_type", Write::kEnum, event, 0},
      {"installer_event.message_session_id", Write::kInt, nullptr, 7},
  };
  writes.insert(writes.end(), details.begin(), details.end());
  const std::vector<Write> rest = {
      {"EventTimestamp", Write::kLong, nullptr, 1765800000123},
      {"SentTimestamp", Write::kLong, nullptr, 1765800004567},
      {"TLMMessageUUID", Write::kString, "0f8e5b7a-3c2d-4e1f-9a6b-8c7d6e5f4a3b", 0},
      {"UTCOffset", Write::kInt, nullptr, 60},
      {"context.application.name", Write::kString, "Kelvo ZQ Installer", 0},
      {"context.application.version", Write::kString, "131.0.5877.111", 0},
      {"context.application.stream", Write::kString, "Stable", 0},
      {"context.osname", Write::kString, "MacOS", 0},
      {"context.osversion", Write::kString, "6.1.0", 0},
      {"context.osversion_short", Write::kString, "6.1", 0},
      {"identifiers.session_guid", Write::kString, "5d1c9a2e-7b3f-4c8d-a1e6-2f9b8c7d6e5a", 0},
      {"identifiers.network_installer_id", Write::kString, "", 0},
      {"installer_event.diagnostic_data.dumped_messages_total", Write::kInt, nullptr, 0},
      {"installer_event.diagnostic_data.dumps_total", Write::kInt, nullptr, 0},
      {"installer_event.diagnostic_data.messages_total", Write::kInt, nullptr, 3},
      {"installer_event.diagnostic_data.send_attempts_total", Write::kInt, nullptr, 2},
      {"installer_event.diagnostic_data.successfully_sent_total", Write::kInt, nullptr, 2},
  };
  writes.insert(writes.end(), rest.begin(), rest.end());
  return writes;
}

const std::vector<std::vector<Write>>& InstallerRecords() {
  static const std::vector<std::vector<Write>> records = {
      WithEnvelope("controller_launched",
                   {
                       {"installer_event.controller_launched_details.package_architecture",
                        Write::kEnum, "x86_64", 0},
                       {"installer_event.controller_launched_details.command_line",
                        Write::kString,
                        "/Volumes/Kelvo/Kelvo Installer.app/Contents/MacOS/Kelvo Installer "
                        "--silent --addtodock=0",
                        0},
                       {"installer_event.controller_launched_details.silent", Write::kBool,
                        nullptr, 1},
                       {"installer_event.controller_launched_details.autoupdate", Write::kBool,
                        nullptr, 0},
                       {"installer_event.controller_launched_details.run_immediately",
                        Write::kBool, nullptr, 0},
                       {"installer_event.controller_launched_details.tracking_data",
                        Write::kString, "{\"utm.source\":\"ads\",\"utm.medium\":\"cpc\"}", 0},
                       {"installer_event.controller_launched_details.payload_type",
                        Write::kString, "tracking_data", 0},
                   }),
      WithEnvelope("installer_step_finished",
                   {
                       {"installer_event.tags", Write::kResolve, nullptr, 0},
                       {"installer_event.result", Write::kBool, nullptr, 1},
                       {"installer_event.counter", Write::kInt, nullptr, 0},
                       {"installer_event.description", Write::kString, "download", 0},
                   }),
      WithEnvelope("error", {{"installer_event.description", Write::kString,
                              "Download failed: The network connection was lost.", 0}}),
  };
  return records;
}

void FillOurs(avro::AvroValue* root, const std::vector<Write>& writes) {
  for (const Write& write : writes) {
    avro::AvroValue* field = root->GetByPath(write.path);
    switch (write.kind) {
      case Write::kString:
        field->SetString(std::string(write.text));
        break;
      case Write::kInt:
        field->SetInt(static_cast<int32_t>(write.number));
        break;
      case Write::kLong:
        field->SetLong(write.number);
        break;
      case Write::kBool:
        field->SetBool(write.number != 0);
        break;
      case Write::kEnum:
        field->SetEnumBySymbol(write.text);
        break;
      case Write::kResolve:
        break;
    }
  }
}

// Avro C's walk of the same path: a field by name at each step, unions switched to branch 1.
avro_value_t AvroCByPath(avro_value_t* root, std::string_view path) {
  avro_value_t current = *root;
  while (true) {
    const size_t dot = path.find('.');
    const std::string piece(path.substr(0, dot));
    avro_value_t child;
    CHECK(avro_value_get_by_name(&current, piece.c_str(), &child, nullptr) == 0) << piece;
    if (avro_value_get_type(&child) == AVRO_UNION) {
      avro_value_t branch;
      CHECK(avro_value_set_branch(&child, 1, &branch) == 0);
      child = branch;
    }
    current = child;
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

// Avro C leaves a union without a branch until one is chosen, and refuses to write it; ours
// starts every union at branch 0. Choosing branch 0 for the unions no write reached gives the
// same record.
void AvroCChooseUnwrittenBranches(avro_value_t* value) {
  switch (avro_value_get_type(value)) {
    case AVRO_RECORD: {
      size_t count = 0;
      avro_value_get_size(value, &count);
      for (size_t i = 0; i < count; ++i) {
        avro_value_t field;
        avro_value_get_by_index(value, i, &field, nullptr);
        AvroCChooseUnwrittenBranches(&field);
      }
      return;
    }
    case AVRO_UNION: {
      int discriminant = -1;
      avro_value_get_discriminant(value, &discriminant);
      avro_value_t branch;
      if (discriminant < 0) {
        avro_value_set_branch(value, 0, &branch);
      } else {
        avro_value_get_current_branch(value, &branch);
      }
      AvroCChooseUnwrittenBranches(&branch);
      return;
    }
    default:
      return;
  }
}

void FillAvroC(avro_value_t* root, const std::vector<Write>& writes) {
  for (const Write& write : writes) {
    avro_value_t field = AvroCByPath(root, write.path);
    switch (write.kind) {
      case Write::kString:
        avro_value_set_string_len(&field, write.text, strlen(write.text) + 1);
        break;
      case Write::kInt:
        avro_value_set_int(&field, static_cast<int32_t>(write.number));
        break;
      case Write::kLong:
        avro_value_set_long(&field, write.number);
        break;
      case Write::kBool:
        avro_value_set_boolean(&field, write.number != 0);
        break;
      case Write::kEnum: {
        const int index =
            avro_schema_enum_get_by_name(avro_value_get_schema(&field), write.text);
        if (index >= 0) avro_value_set_enum(&field, index);
        break;
      }
      case Write::kResolve:
        break;
    }
  }
  AvroCChooseUnwrittenBranches(root);
}

// Avro C's side of the installer's records: the schema, its value class and a memory writer
// that gets the same header as ours.
class AvroCInstaller {
 public:
  AvroCInstaller() {
    const std::string& text = InstallerSchemaText();
    CHECK(avro_schema_from_json_length(text.data(), text.size(), &schema_) == 0)
        << avro_strerror();
    iface_ = avro_generic_class_from_schema(schema_);
    writer_ = avro_writer_memory(buffer_, sizeof(buffer_));
  }
  ~AvroCInstaller() {
    avro_writer_free(writer_);
    avro_value_iface_decref(iface_);
    avro_schema_decref(schema_);
  }

  avro_value_iface_t* iface() { return iface_; }

  // Header and body of |value|; the length only unless |bytes| is given.
  int64_t EncodeWithHeader(avro_value_t* value, std::string* bytes = nullptr) {
    avro_writer_reset(writer_);
    avro_write(writer_, const_cast<char*>(header_.data()), header_.size());
    CHECK(avro_value_write(writer_, value) == 0) << avro_strerror();
    const int64_t length = avro_writer_tell(writer_);
    if (bytes) bytes->assign(buffer_, length);
    return length;
  }

 private:
  const std::string header_ = std::string(1, '\0') + avro::EncodeUint32BigEndian(kInstallerSchemaId);
  avro_schema_t schema_;
  avro_value_iface_t* iface_;
  char buffer_[4096];
  avro_writer_t writer_;
};

void CheckSameInstallerBytes() {
  static const bool checked = [] {
    avro::AvroSchemaRef schema = avro::ParseSchemaFromJson(InstallerSchemaText(),
                                                           kInstallerSchemaId);
    CHECK(schema);
    AvroCInstaller theirs;
    for (const std::vector<Write>& writes : InstallerRecords()) {
      auto ours = avro::AvroValue::CreateValue(schema);
      FillOurs(ours.get(), writes);
      avro_value_t value;
      CHECK(avro_generic_value_new(theirs.iface(), &value) == 0);
      FillAvroC(&value, writes);
      std::string bytes;
      theirs.EncodeWithHeader(&value, &bytes);
      avro_value_decref(&value);
      CHECK(avro::ValueSerializerImpl().SerializeWithHeader(*ours) == bytes);
    }
    return true;
  }();
  (void)checked;
}

void BM_OursInstallerRecords(benchmark::State& state) {
  CheckSameInstallerBytes();
  avro::AvroSchemaRef schema = avro::ParseSchemaFromJson(InstallerSchemaText(),
                                                         kInstallerSchemaId);
  avro::ValueSerializerImpl serializer;
  for (auto _ : state) {
    for (const std::vector<Write>& writes : InstallerRecords()) {
      auto value = avro::AvroValue::CreateValue(schema);
      FillOurs(value.get(), writes);
      benchmark::DoNotOptimize(serializer.SerializeWithHeader(*value));
    }
  }
  state.SetItemsProcessed(state.iterations() * InstallerRecords().size());
}
BENCHMARK(BM_OursInstallerRecords);

void BM_AvroCInstallerRecordsFreshValue(benchmark::State& state) {
  CheckSameInstallerBytes();
  AvroCInstaller avro_c;
  for (auto _ : state) {
    for (const std::vector<Write>& writes : InstallerRecords()) {
      avro_value_t value;
      avro_generic_value_new(avro_c.iface(), &value);
      FillAvroC(&value, writes);
      benchmark::DoNotOptimize(avro_c.EncodeWithHeader(&value));
      avro_value_decref(&value);
    }
  }
  state.SetItemsProcessed(state.iterations() * InstallerRecords().size());
}
BENCHMARK(BM_AvroCInstallerRecordsFreshValue);


}  // namespace

BENCHMARK_MAIN();
