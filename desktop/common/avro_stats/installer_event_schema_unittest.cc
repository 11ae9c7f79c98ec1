// The carried schema: one shared graph per process, equal to the schema file, and holding
// every field the events, the context and the extra-parts writer write, with its kind.
#include "desktop/common/avro_stats/installer_event_schema.h"

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "avro/schema_parser.h"
#include "avro/value_serializer_impl.h"
#include "desktop/common/avro_stats/controller_launched_event.h"
#include "desktop/common/avro_stats/controller_quitting_event.h"
#include "desktop/common/avro_stats/error_event.h"
#include "desktop/common/avro_stats/installation_cancelled_event.h"
#include "desktop/common/avro_stats/installer_step_finished_event.h"
#include "desktop/common/avro_stats/installer_step_starting_event.h"
#include "desktop/common/avro_stats/message_context.h"
#include "desktop/common/avro_stats/test_support.h"
#include "platform/base/file_util.h"

namespace {

using avro::AvroSchemaRef;
using avro::AvroType;
using avro::AvroValue;

// Dotted paths of every leaf of |schema|; unions are passed through to their non-null
// branches and array items are written "[]".
void CollectSchemaLeaves(const AvroSchemaRef& schema,
                         const std::string& path,
                         std::set<std::string>* leaves) {
  // Records recurse with the field name joined by a dot. Unions add nothing to the path. Anything
  // that is not a record, union or array counts as a leaf.
  switch (schema->GetType()) {
    case AvroType::kRecord: {
      const std::vector<std::string> names = schema->GetFieldNames();
      for (size_t i = 0; i < names.size(); ++i) {
        CollectSchemaLeaves(schema->GetChildSchema(i),
                            path.empty() ? names[i] : path + "." + names[i], leaves);
      }
      return;
    }
    case AvroType::kUnion:
      for (size_t i = 0; i < schema->GetChildCount(); ++i) {
        // Null branches are skipped. A nullable field therefore reports its non-null type's leaves
        // under its own path, and two non-null branches share one path.
        if (schema->GetChildSchema(i)->GetType() != AvroType::kNull)
          CollectSchemaLeaves(schema->GetChildSchema(i), path, leaves);
      }
      return;
    case AvroType::kArray:
      // Example: an array of strings at "installer_event.tags" gives the leaf
      // "installer_event.tags[]".
      CollectSchemaLeaves(schema->GetElementSchema(), path + "[]", leaves);
      return;
    default:
      leaves->insert(path);
  }
}

// Paths of the leaves of |value| that hold something other than their zero state, read by
// each leaf's own kind: a value written with another kind's setter does not show.
void CollectWrittenLeaves(const AvroValue& value,
                          const std::string& path,
                          std::set<std::string>* leaves) {
  // Mirrors CollectSchemaLeaves so the two sets compare path for path. A union follows only its
  // selected branch. An array adds leaves only through elements that hold non-zero values.
  switch (value.GetType()) {
    case AvroType::kRecord: {
      const std::vector<std::string> names = value.GetSchema()->GetFieldNames();
      for (size_t i = 0; i < names.size(); ++i) {
        CollectWrittenLeaves(*value.GetChild(i), path.empty() ? names[i] : path + "." + names[i],
                             leaves);
      }
      return;
    }
    case AvroType::kUnion:
      // With no branch pointer nothing is collected. A null-typed branch reaches the default case
      // and adds nothing.
      if (const AvroValue* branch = value.GetUnionBranch())
        CollectWrittenLeaves(*branch, path, leaves);
      return;
    case AvroType::kArray:
      for (size_t i = 0; i < value.GetArraySize(); ++i)
        CollectWrittenLeaves(*value.GetChild(i), path + "[]", leaves);
      return;
    case AvroType::kString:
      if (!value.GetString().empty())
        leaves->insert(path);
      return;
    case AvroType::kBoolean:
      if (value.GetBool())
        leaves->insert(path);
      return;
    case AvroType::kInt:
      if (value.GetInt() != 0)
        leaves->insert(path);
      return;
    case AvroType::kLong:
      if (value.GetLong() != 0)
        leaves->insert(path);
      return;
    // Index 0 counts as unwritten, so an enum leaf shows only when some record sets a later
    // symbol.
    case AvroType::kEnum:
      if (value.GetEnumIndex() != 0)
        leaves->insert(path);
      return;
    default:
      return;
  }
}

// Eight threads race for the first call. All must get the same pointer, and a later call must
// return it too, so the schema is decoded into one shared graph.
TEST(InstallerEventSchemaTest, OneSharedGraphEqualToTheSchemaFile) {
  std::vector<AvroSchemaRef> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = GetInstallerEventSchema(); });
  for (std::thread& thread : threads)
    thread.join();
  ASSERT_TRUE(seen[0]);
  for (const AvroSchemaRef& schema : seen)
    EXPECT_EQ(schema.get(), seen[0].get());
  EXPECT_EQ(GetInstallerEventSchema().get(), seen[0].get());
  // The id is written as a literal rather than the constant, so a change to
  // kInstallerEventSchemaId fails here.
  EXPECT_EQ(seen[0]->GetSchemaId(), 1386);

  // The sets hold paths only. This checks that the carried copy has the file's field names and
  // nesting, but not that each leaf has the same kind.
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(INSTALLER_EVENT_SCHEMA_FILE, &text));
  AvroSchemaRef from_file = avro::ParseSchemaFromJson(text, 1386);
  ASSERT_TRUE(from_file);
  std::set<std::string> carried_leaves, file_leaves;
  CollectSchemaLeaves(seen[0], "", &carried_leaves);
  CollectSchemaLeaves(from_file, "", &file_leaves);
  EXPECT_EQ(carried_leaves, file_leaves);
}

// The union of leaves filled across all six events must equal the schema's leaves. Every path the
// events, context and writer fill must exist and keep its kind, and every leaf must be filled by
// at least one event.
TEST(InstallerEventSchemaTest, EveryWrittenPathExistsWithItsKindAndEverySchemaLeafIsWritten) {
  avro_stats_test::FixedClock clock;
  // A non-zero clock, so both timestamp leaves count as written.
  clock.Set(base::FromUnixMicros(1782907200LL * 1'000'000));
  avro_stats_test::ScopedMessageSeams seams(&clock);
  // A zone with a non-zero offset, so that "UTCOffset" shows as written.
  avro_stats_test::ScopedDefaultTimeZone zone("Asia/Kathmandu");

  // Every value differs from its zero state, so a write that misses its field or uses the
  // wrong kind leaves a leaf unwritten.
  CampaignInfo campaign;
  // All four campaign parts are non-empty, so each campaign string leaf shows as written.
  campaign.source = "s";
  campaign.medium = "m";
  campaign.name = "n";
  campaign.content = "c";
  MessageContext context(std::make_unique<ExtraPartsWriter>("guid", "net"),
                         std::make_unique<avro::ValueSerializerImpl>(), GetInstallerEventSchema(),
                         "app", "1.0", "Stable", campaign);
  std::vector<std::unique_ptr<AvroMessage>> events;
  // All three booleans are true, so each of their leaves shows as written.
  events.push_back(
      std::make_unique<ControllerLaunchedEvent>("p", "t", true, true, true, "c", "arm64", 1));
  events.push_back(std::make_unique<ControllerQuittingEvent>(true, 1));
  events.push_back(std::make_unique<ErrorEvent>("e", 1));
  // Counters 2 and 4 are non-zero, so the int "counter" leaf shows.
  events.push_back(std::make_unique<InstallationCancelledEvent>(2, 1));
  // One tag, so the "tags[]" leaf has an element to show through.
  events.push_back(std::make_unique<InstallerStepFinishedEvent>(
      "d", 4, true, std::vector<std::string>{"tag"}, 1));
  events.push_back(std::make_unique<InstallerStepStartingEvent>("d", 1));

  avro::ValueSerializerImpl serializer;
  std::set<std::string> written;
  for (const auto& event : events) {
    // The counters 1 to 5 are all non-zero, so each diagnostic_data leaf shows as written.
    const std::string record = context.Serialize(*event, {1, 2, 3, 4, 5});
    // Skips the five-byte prefix the context puts before the Avro body, which the plain
    // deserializer does not read.
    auto read = serializer.Deserialize(GetInstallerEventSchema(), record.substr(5));
    ASSERT_TRUE(read) << event->GetName();
    CollectWrittenLeaves(*read, "", &written);
  }
  std::set<std::string> schema_leaves;
  CollectSchemaLeaves(GetInstallerEventSchema(), "", &schema_leaves);
  EXPECT_EQ(written, schema_leaves);
}

}  // namespace
