// The envelope of a telemetry event and how it is written into a record.
#include "desktop/common/avro_stats/avro_message.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>

#include "desktop/common/avro_stats/record_field.h"
#include "platform/base/logging.h"
#include "platform/base/time_zone.h"
#include "platform/base/uuid.h"

namespace {

// Shared by every event kind; never reset, so numbers stay unique for the whole process.
std::atomic<int32_t> g_sequence_counter{0};

// Test hooks are read with acquire and written with release, so a replacement stored by one thread
// is seen whole by another.
std::atomic<const base::Clock*> g_clock_for_testing{nullptr};
std::atomic<AvroMessage::UuidSource> g_uuid_source_for_testing{nullptr};

const base::Clock* WallClock() {
  const base::Clock* clock = g_clock_for_testing.load(std::memory_order_acquire);
  return clock ? clock : base::Clock::Default();
}

std::string NewUuid() {
  AvroMessage::UuidSource source = g_uuid_source_for_testing.load(std::memory_order_acquire);
  return source ? source() : base::RandomUuidText();
}

// Example: -1500 microseconds becomes -1 ms, not -2.
int64_t ToUnixMillis(base::Time time) {
  // Integer division truncates toward zero, also before 1970.
  return base::ToUnixMicros(time) / 1000;
}

// On overflow, both operands share a's sign, so a's sign picks the bound that is returned.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return sum;
}

// Minutes east of UTC of the host zone at |now|; 0 when the zone cannot be told.
int32_t UtcOffsetMinutes(base::Time now) {
  std::optional<base::TimeZoneOffsets> offsets = base::GetLocalTimeZoneOffsets(now);
  if (!offsets)
    return 0;
  // The offsets are counted in microseconds, so dividing by 60,000,000 gives minutes. Example: raw
  // 3,600,000,000 plus daylight 3,600,000,000 gives 120. The result is then clamped into int32.
  const int64_t minutes =
      SaturatingAdd(offsets->daylight.count(), offsets->raw.count()) / 60'000'000;
  return static_cast<int32_t>(
      std::clamp<int64_t>(minutes, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

}  // namespace

// fetch_add returns the previous value, so the first message in the process gets 1. Relaxed
// ordering is enough, since only uniqueness is needed.
AvroMessage::AvroMessage(std::string event_name, std::string name_space)
    : creation_time_(WallClock()->Now()),
      uuid_(NewUuid()),
      event_name_(std::move(event_name)),
      namespace_(std::move(name_space)),
      sequence_number_(g_sequence_counter.fetch_add(1, std::memory_order_relaxed) + 1) {}

AvroMessage::~AvroMessage() = default;

// The event record goes in the second branch of the namespace's union. CHECK aborts when the
// schema lacks the field or the branch. The send time and UTC offset are read fresh on each call,
// while the creation time, UUID and sequence number stay fixed.
void AvroMessage::Fill(avro::AvroValue* root) const {
  avro::AvroValue* holder = root->GetChildByName(namespace_);
  CHECK(holder) << "The telemetry schema has no field " << namespace_;
  avro::AvroValue* event_record = holder->SelectUnionBranch(1);
  CHECK(event_record) << "The telemetry field " << namespace_ << " is no union of two branches";

  RequireField(event_record, "event_type")->SetEnumBySymbol(event_name_);
  RequireField(event_record, "message_session_id")->SetInt(sequence_number_);
  FillDetails(event_record);

  const base::Time now = WallClock()->Now();
  RequireField(root, "EventTimestamp")->SetLong(ToUnixMillis(creation_time_));
  RequireField(root, "SentTimestamp")->SetLong(ToUnixMillis(now));
  RequireField(root, "TLMMessageUUID")->SetString(std::string(uuid_));
  RequireField(root, "UTCOffset")->SetInt(UtcOffsetMinutes(now));
}

std::string AvroMessage::GetName() const {
  return event_name_;
}

// static
void AvroMessage::SetClockForTesting(const base::Clock* clock) {
  g_clock_for_testing.store(clock, std::memory_order_release);
}

// static
void AvroMessage::SetUuidSourceForTesting(UuidSource source) {
  g_uuid_source_for_testing.store(source, std::memory_order_release);
}
