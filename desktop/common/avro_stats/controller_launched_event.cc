/*
 * Builds the "controller_launched" event from seven detail values, each paired with a dotted path
 * under controller_launched_details. ControllerLaunchedEvent supplies the paths, and its record
 * layer stores the pairs and writes them. FillDetails writes the package architecture as an enum
 * symbol through RequireField and writes every other value through WriteDetail, including an empty
 * tracking text. The event name and verbosity go to InstallerEventRecord.
 */
#include "desktop/common/avro_stats/controller_launched_event.h"

#include <utility>

#include "desktop/common/avro_stats/record_field.h"

// Takes each DetailField by value and moves it into a const member, so the message keeps its own
// copy of every path and value.
ControllerLaunchedEventRecord::ControllerLaunchedEventRecord(
    DetailField<std::string> payload_type,
    DetailField<std::string> tracking_data,
    DetailField<bool> run_immediately,
    DetailField<bool> autoupdate,
    DetailField<bool> silent,
    DetailField<std::string> command_line,
    DetailField<std::string> package_architecture,
    int32_t verbosity)
    : InstallerEventRecord("controller_launched", verbosity),
      payload_type_(std::move(payload_type)),
      tracking_data_(std::move(tracking_data)),
      run_immediately_(std::move(run_immediately)),
      autoupdate_(std::move(autoupdate)),
      silent_(std::move(silent)),
      command_line_(std::move(command_line)),
      package_architecture_(std::move(package_architecture)) {}

ControllerLaunchedEventRecord::~ControllerLaunchedEventRecord() = default;

// The architecture is not passed to WriteDetail: it is set by enum symbol on the field that
// RequireField returns for its path.
void ControllerLaunchedEventRecord::FillDetails(avro::AvroValue* event_record) const {
  RequireField(event_record, package_architecture_.path)
      ->SetEnumBySymbol(package_architecture_.value);
  WriteDetail(event_record, command_line_);
  WriteDetail(event_record, silent_);
  WriteDetail(event_record, autoupdate_);
  WriteDetail(event_record, run_immediately_);
  // Written also when empty, so the details record is the same with and without tracking data.
  WriteDetail(event_record, tracking_data_);
  WriteDetail(event_record, payload_type_);
}

// Every path sits under controller_launched_details; the booleans are copied and the strings are
// moved into their fields.
ControllerLaunchedEvent::ControllerLaunchedEvent(std::string payload_type,
                                                 std::string tracking_data,
                                                 bool run_immediately,
                                                 bool autoupdate,
                                                 bool silent,
                                                 std::string command_line,
                                                 std::string package_architecture,
                                                 int32_t verbosity)
    : ControllerLaunchedEventRecord(
          {"controller_launched_details.payload_type", std::move(payload_type)},
          {"controller_launched_details.tracking_data", std::move(tracking_data)},
          {"controller_launched_details.run_immediately", run_immediately},
          {"controller_launched_details.autoupdate", autoupdate},
          {"controller_launched_details.silent", silent},
          {"controller_launched_details.command_line", std::move(command_line)},
          {"controller_launched_details.package_architecture",
           std::move(package_architecture)},
          verbosity) {}
