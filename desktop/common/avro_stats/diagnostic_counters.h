// The sender's running totals that go into every record, as the network thread counts them at
// the time of one send attempt.
#ifndef DESKTOP_COMMON_AVRO_STATS_DIAGNOSTIC_COUNTERS_H_
#define DESKTOP_COMMON_AVRO_STATS_DIAGNOSTIC_COUNTERS_H_

#include <cstdint>

struct DiagnosticCounters {
  // Messages discarded by dumps so far.
  int32_t dumped_messages_total = 0;
  // Dumps so far.
  int32_t dumps_total = 0;
  // Messages handed to the network thread so far, this one included.
  int32_t messages_total = 0;
  // Send attempts made before this one.
  int32_t send_attempts_total = 0;
  // Messages delivered so far.
  int32_t successfully_sent_total = 0;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_DIAGNOSTIC_COUNTERS_H_
