// The six installer events as the server receives them: each record, made by the message
// context, is read back by the independent decoder with the schema file of the repository.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "avro/value_serializer_impl.h"
#include "desktop/common/avro_stats/controller_launched_event.h"
#include "desktop/common/avro_stats/controller_quitting_event.h"
#include "desktop/common/avro_stats/error_event.h"
#include "desktop/common/avro_stats/installation_cancelled_event.h"
#include "desktop/common/avro_stats/installer_event_schema.h"
#include "desktop/common/avro_stats/installer_step_finished_event.h"
#include "desktop/common/avro_stats/installer_step_starting_event.h"
#include "desktop/common/avro_stats/message_context.h"
#include "desktop/common/avro_stats/test_support.h"
#include "desktop/mac/net_installer/PlatformInfoProvider.h"
#include "platform/base/sys_info.h"

namespace {

using avro_stats_test::DecodeWithPeer;
using avro_stats_test::FixedClock;
using avro_stats_test::kTestUuid;
using avro_stats_test::ScopedDefaultTimeZone;
using avro_stats_test::ScopedMessageSeams;
using nlohmann::json;

// 2026-07-01 12:00:00 UTC, summer in Berlin.
constexpr int64_t kSummerNoonSeconds = 1782907200;
// 2026-01-15 12:00:00 UTC, winter in New York.
constexpr int64_t kWinterNoonSeconds = 1768478400;

// Values the collector's records must echo. The counters fill the DiagnosticCounters fields in
// declaration order, from dumped_messages_total = 1 to successfully_sent_total = 5.
constexpr char kSessionGuid[] = "6b1e3c7a-2f0d-4c59-9a8e-1d2c3b4a5f60";
constexpr DiagnosticCounters kCounters = {1, 2, 3, 4, 5};

// Read from the host at test time, as major.minor.patch (for example "14.5.0"), so the expected
// osversion matches whatever machine runs the test.
std::string OSVersionText() {
  int32_t major = 0, minor = 0, patch = 0;
  base::OperatingSystemVersionNumbers(&major, &minor, &patch);
  return absl::StrFormat("%d.%d.%d", major, minor, patch);
}

// Every context here uses the same application name, version, stream and process-wide schema. Only
// the writer and the campaign vary between tests.
std::unique_ptr<MessageContext> MakeContext(std::unique_ptr<ExtraPartsWriter> writer,
                                            std::optional<CampaignInfo> campaign) {
  return std::make_unique<MessageContext>(
      std::move(writer), std::make_unique<avro::ValueSerializerImpl>(), GetInstallerEventSchema(),
      "Kelvo ZQ Installer", "131.0.5877.111", "Stable", std::move(campaign));
}

// The collector's context: a writer with the session GUID and no network installer id.
std::unique_ptr<MessageContext> MakeCollectorContext() {
  return MakeContext(std::make_unique<ExtraPartsWriter>(kSessionGuid, ""), std::nullopt);
}

// The event record with nothing written but |fields|.
json EventRecord(const json& fields) {
  // Gives every field of the event record its unwritten value: null for the optional parts, 0 for
  // the sequence number and the first symbol for event_type. update() then replaces only the
  // top-level keys named in |fields|.
  json record = {{"event_type", "controller_launched"},
                 {"message_session_id", 0},
                 {"diagnostic_data", nullptr},
                 {"controller_launched_details", nullptr},
                 {"description", nullptr},
                 {"counter", nullptr},
                 {"result", nullptr},
                 {"tags", nullptr}};
  record.update(fields);
  return record;
}

// Matches kCounters field for field: the values the writer is expected to copy into
// diagnostic_data.
json CollectorDiagnostics() {
  return {{"dumped_messages_total", 1},
          {"dumps_total", 2},
          {"messages_total", 3},
          {"send_attempts_total", 4},
          {"successfully_sent_total", 5}};
}

// The whole record the collector's context makes of an event whose record is |event|.
json CollectorRecord(const json& event, int64_t event_ms, int64_t sent_ms, int utc_offset) {
  // The campaign is null because the collector context passes none. The network installer id is
  // empty because its writer gets "". Timestamps are in milliseconds and the offset is in minutes.
  return {{"installer_event", event},
          {"EventTimestamp", event_ms},
          {"SentTimestamp", sent_ms},
          {"TLMMessageUUID", kTestUuid},
          {"UTCOffset", utc_offset},
          {"context",
           {{"application",
             {{"name", "Kelvo ZQ Installer"}, {"version", "131.0.5877.111"}, {"stream", "Stable"}}},
            {"campaign", nullptr},
            {"osname", GetOSName()},
            {"osversion", OSVersionText()},
            {"osversion_short", GetOSVersionShort()}}},
          {"identifiers", {{"session_guid", kSessionGuid}, {"network_installer_id", ""}}}};
}

class InstallerEventsTest : public testing::Test {
 protected:
  // Members are built in declaration order, so the clock exists before the seams take its address.
  // Events created in a test body see this clock: 123456 microseconds past the second truncates to
  // an EventTimestamp 123 ms past it.
  InstallerEventsTest() : seams_(&clock_), zone_("Europe/Berlin") {
    clock_.Set(base::FromUnixMicros(kSummerNoonSeconds * 1'000'000 + 123'456));
  }

  FixedClock clock_;
  ScopedMessageSeams seams_;
  ScopedDefaultTimeZone zone_;
};

TEST_F(InstallerEventsTest, EachEventDecodesToExactlyItsFields) {
  std::vector<std::unique_ptr<AvroMessage>> events;
  events.push_back(std::make_unique<ControllerLaunchedEvent>(
      "tracking_data", "tid=42&src=web", false, false, true,
      "/Applications/Installer.app/Contents/MacOS/Installer --silent", "arm64", 1));
  events.push_back(std::make_unique<ControllerQuittingEvent>(true, 1));
  events.push_back(std::make_unique<ErrorEvent>("Download failed: timed out", 1));
  events.push_back(std::make_unique<InstallationCancelledEvent>(2, 1));
  events.push_back(std::make_unique<InstallerStepFinishedEvent>(
      "download", 0, true, std::vector<std::string>{}, 1));
  events.push_back(std::make_unique<InstallerStepStartingEvent>("download", 1));

  // Made at creation, sent a second later.
  const int64_t event_ms = kSummerNoonSeconds * 1000 + 123;
  // The clock moves only after every event exists. The expected event time keeps the creation
  // value, and the sent time is read when serializing, with the 999 microseconds truncated to the
  // whole second.
  clock_.Set(base::FromUnixMicros((kSummerNoonSeconds + 1) * 1'000'000 + 999));
  const int64_t sent_ms = (kSummerNoonSeconds + 1) * 1000;

  auto context = MakeCollectorContext();
  std::vector<std::string> records;
  for (const auto& event : events) {
    // The first five bytes must be identical for every event type, because the prefix does not
    // depend on the event.
    records.push_back(context->Serialize(*event, kCounters));
    EXPECT_EQ(records.back().substr(0, 5), std::string("\x00\x00\x00\x05\x6a", 5))
        << event->GetName();
  }

  std::vector<json> decoded;
  // DecodeWithPeer reads all records with a separate decoder. The first sequence number depends on
  // how many events the process has already numbered, so only a lower bound is checked.
  ASSERT_TRUE(DecodeWithPeer(records, &decoded));
  const int first = decoded[0]["datum"]["installer_event"]["message_session_id"].get<int>();
  EXPECT_GE(first, 1);

  const json details[] = {
      {{"event_type", "controller_launched"},
       {"controller_launched_details",
        {{"payload_type", "tracking_data"},
         {"tracking_data", "tid=42&src=web"},
         {"run_immediately", false},
         {"autoupdate", false},
         {"silent", true},
         {"command_line", "/Applications/Installer.app/Contents/MacOS/Installer --silent"},
         {"package_architecture", "arm64"}}}},
      {{"event_type", "controller_quitting"}, {"result", true}},
      {{"event_type", "error"}, {"description", "Download failed: timed out"}},
      {{"event_type", "installation_cancelled"}, {"counter", 2}},
      {{"event_type", "installer_step_finished"},
       {"description", "download"},
       {"counter", 0},
       {"result", true},
       {"tags", json::array()}},
      {{"event_type", "installer_step_starting"}, {"description", "download"}},
  };
  // Each expected record starts from EventRecord with the event's details. It is then numbered
  // consecutively from the first record and given the collector's diagnostics. The 120 is Berlin's
  // summer offset in minutes.
  for (size_t i = 0; i < records.size(); ++i) {
    json event = EventRecord(details[i]);
    event["message_session_id"] = first + static_cast<int>(i);
    event["diagnostic_data"] = CollectorDiagnostics();
    EXPECT_EQ(decoded[i]["schema_id"], 1386);
    EXPECT_EQ(decoded[i]["datum"], CollectorRecord(event, event_ms, sent_ms, 120))
        << events[i]->GetName();
  }
}

TEST_F(InstallerEventsTest, DetailsEdgeCasesAsTheServerReadsThem) {
  struct Case {
    const char* what;
    std::unique_ptr<AvroMessage> event;
    json expected_details;
  };
  // The cases cover an empty tracking string, an architecture outside the enum that is expected to
  // read back as x86_64, an absent tag list (null, not an empty array), and tags whose empty
  // string keeps its place in order.
  Case cases[] = {
      {"launched without tracking data",
       std::make_unique<ControllerLaunchedEvent>("none", "", false, false, false, "installer",
                                                 "x86_64", 1),
       {{"controller_launched_details",
         {{"payload_type", "none"},
          {"tracking_data", ""},
          {"run_immediately", false},
          {"autoupdate", false},
          {"silent", false},
          {"command_line", "installer"},
          {"package_architecture", "x86_64"}}}}},
      {"architecture the enum does not list",
       std::make_unique<ControllerLaunchedEvent>("none", "", true, true, false, "", "ppc64", 1),
       {{"controller_launched_details",
         {{"payload_type", "none"},
          {"tracking_data", ""},
          {"run_immediately", true},
          {"autoupdate", true},
          {"silent", false},
          {"command_line", ""},
          {"package_architecture", "x86_64"}}}}},
      {"step finished without a tag list",
       std::make_unique<InstallerStepFinishedEvent>("unpack", -7, false, std::nullopt, 1),
       {{"description", "unpack"}, {"counter", -7}, {"result", false}, {"tags", nullptr}}},
      {"step finished with tags in order",
       std::make_unique<InstallerStepFinishedEvent>(
           "download", 3, true, std::vector<std::string>{"resumed", "", "retry"}, 1),
       {{"description", "download"},
        {"counter", 3},
        {"result", true},
        {"tags", {"resumed", "", "retry"}}}},
  };

  // With no writer, identifiers and diagnostic_data are expected to stay null, which EventRecord
  // already gives.
  auto context = MakeContext(nullptr, std::nullopt);
  std::vector<std::string> records;
  for (const Case& c : cases)
    records.push_back(context->Serialize(*c.event, kCounters));
  std::vector<json> decoded;
  ASSERT_TRUE(DecodeWithPeer(records, &decoded));
  for (size_t i = 0; i < std::size(cases); ++i) {
    json event = decoded[i]["datum"]["installer_event"];
    // The envelope fields are removed from both sides, so only the detail fields and
    // diagnostic_data are compared. Type and numbering are checked in other tests.
    for (const char* envelope : {"event_type", "message_session_id"})
      event.erase(envelope);
    json expected = EventRecord(cases[i].expected_details);
    for (const char* envelope : {"event_type", "message_session_id"})
      expected.erase(envelope);
    EXPECT_EQ(event, expected) << cases[i].what;
  }
}

TEST_F(InstallerEventsTest, ContextWritesWriterAndCampaignPartsOnlyWhenPresent) {
  CampaignInfo source_only;
  source_only.source = "newsletter";
  CampaignInfo full;
  full.source = "web";
  full.medium = "banner";
  full.name = "spring";
  full.content = "";

  struct Case {
    const char* what;
    bool with_writer;
    std::optional<CampaignInfo> campaign;
    json expected_campaign;
  };
  // With no writer, identifiers and diagnostic_data stay null. A source-only campaign gives nulls
  // for its other three parts. An empty content string stays "" rather than null, so an absent
  // part is told apart from an empty one.
  const Case cases[] = {
      {"no writer, no campaign", false, std::nullopt, nullptr},
      {"campaign with only a source", true, source_only,
       {{"name", nullptr}, {"source", "newsletter"}, {"medium", nullptr}, {"content", nullptr}}},
      {"full campaign, empty content", false, full,
       {{"name", "spring"}, {"source", "web"}, {"medium", "banner"}, {"content", ""}}},
  };

  // One event serialized by three contexts. The records differ only by what each context adds.
  InstallationCancelledEvent event(1, 1);
  std::vector<std::string> records;
  for (const Case& c : cases) {
    auto context = MakeContext(
        c.with_writer ? std::make_unique<ExtraPartsWriter>("guid", "net-7") : nullptr,
        c.campaign);
    records.push_back(context->Serialize(event, kCounters));
  }
  std::vector<json> decoded;
  ASSERT_TRUE(DecodeWithPeer(records, &decoded));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const json& datum = decoded[i]["datum"];
    EXPECT_EQ(datum["context"]["campaign"], cases[i].expected_campaign) << cases[i].what;
    // With a writer, both identifiers and all five counters must appear. Without one, both parts
    // must decode as null.
    if (cases[i].with_writer) {
      EXPECT_EQ(datum["identifiers"],
                json({{"session_guid", "guid"}, {"network_installer_id", "net-7"}}));
      EXPECT_EQ(datum["installer_event"]["diagnostic_data"], CollectorDiagnostics());
    } else {
      EXPECT_EQ(datum["identifiers"], nullptr) << cases[i].what;
      EXPECT_EQ(datum["installer_event"]["diagnostic_data"], nullptr) << cases[i].what;
    }
  }
}

// The same event is serialized three times, 5, 10 and 15 s after summer noon. EventTimestamp,
// UUID, sequence number and description must stay fixed, while SentTimestamp and
// send_attempts_total follow each attempt.
TEST_F(InstallerEventsTest, RetriesKeepTheEnvelopeAndDescribeEachAttempt) {
  ErrorEvent event("Request failed: ", 1);
  auto context = MakeCollectorContext();
  std::vector<std::string> records;
  for (int attempt = 0; attempt < 3; ++attempt) {
    clock_.Set(base::FromUnixMicros((kSummerNoonSeconds + 5 * (attempt + 1)) * 1'000'000));
    DiagnosticCounters counters = kCounters;
    // Attempts 0, 1 and 2 are the counts of attempts made before each one.
    counters.send_attempts_total = attempt;
    records.push_back(context->Serialize(event, counters));
  }
  std::vector<json> decoded;
  ASSERT_TRUE(DecodeWithPeer(records, &decoded));
  for (int attempt = 0; attempt < 3; ++attempt) {
    const json& datum = decoded[attempt]["datum"];
    // The creation time from the fixture's clock, 123 ms past the second, is the same for every
    // attempt.
    EXPECT_EQ(datum["EventTimestamp"], kSummerNoonSeconds * 1000 + 123);
    EXPECT_EQ(datum["SentTimestamp"], (kSummerNoonSeconds + 5 * (attempt + 1)) * 1000);
    EXPECT_EQ(datum["TLMMessageUUID"], kTestUuid);
    EXPECT_EQ(datum["installer_event"]["message_session_id"],
              decoded[0]["datum"]["installer_event"]["message_session_id"]);
    EXPECT_EQ(datum["installer_event"]["diagnostic_data"]["send_attempts_total"], attempt);
    // The trailing space in the description must survive unchanged.
    EXPECT_EQ(datum["installer_event"]["description"], "Request failed: ");
  }
}

// Calls Fill directly, without a context, and reads the offset at the set clock in the scoped
// zone. St_Johns (-210) checks a half-hour offset, Kathmandu (345) a quarter-hour one, and an
// unknown zone name must give 0.
TEST_F(InstallerEventsTest, UtcOffsetIsTheHostZoneAtTheTimeOfSending) {
  struct Case {
    const char* zone;
    int64_t sent_seconds;
    int32_t expected_minutes;
  };
  const Case cases[] = {
      {"Europe/Berlin", kSummerNoonSeconds, 120},
      {"Europe/Berlin", kWinterNoonSeconds, 60},
      {"Asia/Kathmandu", kSummerNoonSeconds, 345},
      {"America/New_York", kWinterNoonSeconds, -300},
      {"America/St_Johns", kWinterNoonSeconds, -210},
      {"Nowhere/Unknown_Zone", kSummerNoonSeconds, 0},
  };
  ControllerQuittingEvent event(true, 1);
  for (const Case& c : cases) {
    ScopedDefaultTimeZone zone(c.zone);
    clock_.Set(base::FromUnixMicros(c.sent_seconds * 1'000'000));
    auto root = avro::AvroValue::CreateValue(GetInstallerEventSchema());
    event.Fill(root.get());
    EXPECT_EQ(root->GetChildByName("UTCOffset")->GetInt(), c.expected_minutes) << c.zone;
  }
}

// The event_type index must equal each event's position in |names|, so this list follows the
// schema's symbol order. Sequence numbers must rise by exactly one per Fill.
TEST_F(InstallerEventsTest, NamesSettingsAndSequenceNumbers) {
  std::vector<std::unique_ptr<AvroMessage>> events;
  events.push_back(std::make_unique<ControllerLaunchedEvent>("none", "", false, false, false,
                                                             "", "x86_64", 1));
  events.push_back(std::make_unique<ControllerQuittingEvent>(true, 3));
  events.push_back(std::make_unique<ErrorEvent>("", 1));
  events.push_back(std::make_unique<InstallationCancelledEvent>(1, 1));
  events.push_back(std::make_unique<InstallerStepFinishedEvent>("", 0, true, std::nullopt, 1));
  events.push_back(std::make_unique<InstallerStepStartingEvent>("", 0));
  const char* const names[] = {"controller_launched",     "controller_quitting",
                               "error",                   "installation_cancelled",
                               "installer_step_finished", "installer_step_starting"};
  // Each verbosity is just what its constructor was given, for example 3 for quitting and 0 for
  // step starting.
  const int32_t verbosities[] = {1, 3, 1, 1, 1, 0};

  int32_t previous = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]->GetName(), names[i]);
    EXPECT_EQ(events[i]->GetVerbosity(), verbosities[i]) << names[i];
    EXPECT_FALSE(events[i]->IsPriority()) << names[i];
    auto root = avro::AvroValue::CreateValue(GetInstallerEventSchema());
    events[i]->Fill(root.get());
    const avro::AvroValue* record = root->GetByPath("installer_event");
    EXPECT_EQ(record->GetChildByName("event_type")->GetEnumIndex(), i) << names[i];
    const int32_t number = record->GetChildByName("message_session_id")->GetInt();
    // Only the first number is open, since earlier events in the process have already taken
    // numbers.
    if (i == 0)
      EXPECT_GE(number, 1);
    else
      EXPECT_EQ(number, previous + 1) << names[i];
    previous = number;
  }
}

// Four threads number 800 events between them. A set size of 800 proves no number repeats, and max
// - min + 1 = 800 proves the numbers leave no gap.
TEST(InstallerEventSequenceTest, NumbersAreUniqueAndDenseAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int32_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&numbers, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ErrorEvent event("", 1);
        auto root = avro::AvroValue::CreateValue(GetInstallerEventSchema());
        event.Fill(root.get());
        numbers[t].push_back(root->GetByPath("installer_event.message_session_id")->GetInt());
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<int32_t> all;
  for (const auto& list : numbers)
    all.insert(list.begin(), list.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(*all.rbegin() - *all.begin() + 1, kThreads * kPerThread);
}

}  // namespace
