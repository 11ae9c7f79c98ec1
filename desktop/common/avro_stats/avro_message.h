// The abstract base of every telemetry event: the envelope of one event (name, namespace,
// creation time, a random UUID and a process-wide sequence number), all fixed at construction.
// Fill writes the envelope into a fresh "installer_event" record on every send attempt and lets
// the derived class write its own fields; it never changes the message, so every attempt of
// one message carries the same timestamp, UUID and sequence number.
#ifndef DESKTOP_COMMON_AVRO_STATS_AVRO_MESSAGE_H_
#define DESKTOP_COMMON_AVRO_STATS_AVRO_MESSAGE_H_

#include <cstdint>
#include <string>

#include "avro/avro_value.h"
#include "platform/base/time.h"

class AvroMessage {
 public:
  // Where messages take wall-clock time and UUIDs from. Tests replace them before making any
  // message and restore them (null) afterwards, never while messages are in use elsewhere.
  using UuidSource = std::string (*)();

  AvroMessage(const AvroMessage&) = delete;
  AvroMessage& operator=(const AvroMessage&) = delete;
  virtual ~AvroMessage();

  // Writes the envelope and the event's details into |root|, a fresh record of the
  // installer_event schema.
  void Fill(avro::AvroValue* root) const;
  // A copy of the event name.
  virtual std::string GetName() const;
  // The verbosity level the sender filters on.
  virtual int32_t GetVerbosity() const = 0;
  // Whether the message jumps the send queue and goes out while traffic is not allowed.
  virtual bool IsPriority() const = 0;
  // Writes the event's own fields into |event_record|.
  virtual void FillDetails(avro::AvroValue* event_record) const = 0;

  // The wall clock of creation and send times; null restores the real one.
  static void SetClockForTesting(const base::Clock* clock);
  // The source of message UUIDs; null restores base::RandomUuidText.
  static void SetUuidSourceForTesting(UuidSource source);

 protected:
  // |name_space| names the root field that holds the event record.
  AvroMessage(std::string event_name, std::string name_space);

 private:
  const base::Time creation_time_;
  const std::string uuid_;
  const std::string event_name_;
  const std::string namespace_;
  const int32_t sequence_number_;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_AVRO_MESSAGE_H_
