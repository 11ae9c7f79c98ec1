// The "installer_step_starting" telemetry event: a step of the installation begins.
#ifndef DESKTOP_COMMON_AVRO_STATS_INSTALLER_STEP_STARTING_EVENT_H_
#define DESKTOP_COMMON_AVRO_STATS_INSTALLER_STEP_STARTING_EVENT_H_

#include <cstdint>
#include <string>

#include "desktop/common/avro_stats/single_detail_event_record.h"

class InstallerStepStartingEvent : public SingleDetailEventRecord<std::string> {
 public:
  InstallerStepStartingEvent(std::string description, int32_t verbosity);
};

#endif  // DESKTOP_COMMON_AVRO_STATS_INSTALLER_STEP_STARTING_EVENT_H_
