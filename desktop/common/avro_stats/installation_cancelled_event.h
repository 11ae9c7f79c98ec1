// The "installation_cancelled" telemetry event: the user cancelled the installation.
#ifndef DESKTOP_COMMON_AVRO_STATS_INSTALLATION_CANCELLED_EVENT_H_
#define DESKTOP_COMMON_AVRO_STATS_INSTALLATION_CANCELLED_EVENT_H_

#include <cstdint>
#include <string>

#include "desktop/common/avro_stats/single_detail_event_record.h"

class InstallationCancelledEvent : public SingleDetailEventRecord<int32_t> {
 public:
  InstallationCancelledEvent(int32_t counter, int32_t verbosity);
};

#endif  // DESKTOP_COMMON_AVRO_STATS_INSTALLATION_CANCELLED_EVENT_H_
