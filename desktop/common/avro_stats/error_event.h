// The "error" telemetry event: a failure during the run, described in a text.
#ifndef DESKTOP_COMMON_AVRO_STATS_ERROR_EVENT_H_
#define DESKTOP_COMMON_AVRO_STATS_ERROR_EVENT_H_

#include <cstdint>
#include <string>

#include "desktop/common/avro_stats/single_detail_event_record.h"

class ErrorEvent : public SingleDetailEventRecord<std::string> {
 public:
  ErrorEvent(std::string description, int32_t verbosity);
};

#endif  // DESKTOP_COMMON_AVRO_STATS_ERROR_EVENT_H_
