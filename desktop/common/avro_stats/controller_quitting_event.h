// The "controller_quitting" telemetry event: the installer is about to quit, with the run's result.
#ifndef DESKTOP_COMMON_AVRO_STATS_CONTROLLER_QUITTING_EVENT_H_
#define DESKTOP_COMMON_AVRO_STATS_CONTROLLER_QUITTING_EVENT_H_

#include <cstdint>
#include <string>

#include "desktop/common/avro_stats/single_detail_event_record.h"

class ControllerQuittingEvent : public SingleDetailEventRecord<bool> {
 public:
  ControllerQuittingEvent(bool result, int32_t verbosity);
};

#endif  // DESKTOP_COMMON_AVRO_STATS_CONTROLLER_QUITTING_EVENT_H_
