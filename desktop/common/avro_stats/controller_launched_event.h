// The "controller_launched" telemetry event, sent once when the installer starts: what it was
// given (payload type, tracking data, command line), how it runs (immediately, as an
// autoupdate, silently) and the package architecture it asks for.
#ifndef DESKTOP_COMMON_AVRO_STATS_CONTROLLER_LAUNCHED_EVENT_H_
#define DESKTOP_COMMON_AVRO_STATS_CONTROLLER_LAUNCHED_EVENT_H_

#include <cstdint>
#include <string>

#include "avro/avro_value.h"
#include "desktop/common/avro_stats/detail_field.h"
#include "desktop/common/avro_stats/installer_event_record.h"

// The record layer: the seven values with their paths.
class ControllerLaunchedEventRecord : public InstallerEventRecord {
 public:
  ~ControllerLaunchedEventRecord() override;

  // AvroMessage:
  void FillDetails(avro::AvroValue* event_record) const override;

 protected:
  ControllerLaunchedEventRecord(DetailField<std::string> payload_type,
                                DetailField<std::string> tracking_data,
                                DetailField<bool> run_immediately,
                                DetailField<bool> autoupdate,
                                DetailField<bool> silent,
                                DetailField<std::string> command_line,
                                DetailField<std::string> package_architecture,
                                int32_t verbosity);

 private:
  const DetailField<std::string> payload_type_;
  const DetailField<std::string> tracking_data_;
  const DetailField<bool> run_immediately_;
  const DetailField<bool> autoupdate_;
  const DetailField<bool> silent_;
  const DetailField<std::string> command_line_;
  // Written as an enum symbol; a text the schema does not list leaves the enum unchanged.
  const DetailField<std::string> package_architecture_;
};

class ControllerLaunchedEvent : public ControllerLaunchedEventRecord {
 public:
  ControllerLaunchedEvent(std::string payload_type,
                          std::string tracking_data,
                          bool run_immediately,
                          bool autoupdate,
                          bool silent,
                          std::string command_line,
                          std::string package_architecture,
                          int32_t verbosity);
};

#endif  // DESKTOP_COMMON_AVRO_STATS_CONTROLLER_LAUNCHED_EVENT_H_
