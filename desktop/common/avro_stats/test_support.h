// Helpers of the telemetry record tests: exact clocks, UUIDs and host zones, and decoding of
// our records by the independent reader (python3-avro, Debian's /usr/bin/python3).
#ifndef DESKTOP_COMMON_AVRO_STATS_TEST_SUPPORT_H_
#define DESKTOP_COMMON_AVRO_STATS_TEST_SUPPORT_H_

#include <unicode/timezone.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "desktop/common/avro_stats/avro_message.h"
#include "nlohmann/json.hpp"
#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/base/time.h"

namespace avro_stats_test {

inline constexpr char kTestUuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A wall clock that shows what the test set.
class FixedClock : public base::Clock {
 public:
  base::Time Now() const override { return base::FromUnixMicros(micros_.load()); }
  void Set(base::Time time) { micros_.store(base::ToUnixMicros(time)); }

 private:
  std::atomic<int64_t> micros_{0};
};

inline std::string TestUuid() {
  return kTestUuid;
}

// Puts |clock| and kTestUuid behind every message made while it lives.
class ScopedMessageSeams {
 public:
  explicit ScopedMessageSeams(const base::Clock* clock) {
    AvroMessage::SetClockForTesting(clock);
    AvroMessage::SetUuidSourceForTesting(&TestUuid);
  }
  ~ScopedMessageSeams() {
    AvroMessage::SetClockForTesting(nullptr);
    AvroMessage::SetUuidSourceForTesting(nullptr);
  }
};

// Makes the ICU zone |id| the host zone while it lives; an id ICU does not know gives its
// unknown zone.
class ScopedDefaultTimeZone {
 public:
  explicit ScopedDefaultTimeZone(const char* id) : saved_(icu::TimeZone::createDefault()) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    icu::TimeZone::setDefault(*zone);
  }
  ~ScopedDefaultTimeZone() { icu::TimeZone::adoptDefault(saved_.release()); }

 private:
  std::unique_ptr<icu::TimeZone> saved_;
};

inline std::string LowerHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Decodes each of |records| (header form) with the schema file; false when the reader
// refuses the schema or any record. Each result is {"schema_id": n, "datum": d}.
[[nodiscard]] inline bool DecodeWithPeer(const std::vector<std::string>& records,
                                         std::vector<nlohmann::json>* results) {
  nlohmann::json request = {{"records", nlohmann::json::array()}};
  for (const std::string& record : records)
    request["records"].push_back(LowerHex(record));
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir("avro_stats_peer"))
    return false;
  const auto in_path = dir.GetPath() / "request.json";
  const auto out_path = dir.GetPath() / "reply.json";
  if (!base::WriteFile(in_path, request.dump()))
    return false;
  base::Process peer = base::Process::Launch({"/usr/bin/python3", RECORD_DECODER_SCRIPT,
                                              INSTALLER_EVENT_SCHEMA_FILE, in_path.string(),
                                              out_path.string()},
                                             base::LaunchOptions());
  int exit_code = -1;
  if (!peer.IsValid() || !peer.WaitForExit(&exit_code) || exit_code != 0)
    return false;
  std::string reply;
  if (!base::ReadFileToString(out_path, &reply))
    return false;
  const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded())
    return false;
  *results = parsed.at("records").get<std::vector<nlohmann::json>>();
  return results->size() == records.size();
}

}  // namespace avro_stats_test

#endif  // DESKTOP_COMMON_AVRO_STATS_TEST_SUPPORT_H_
