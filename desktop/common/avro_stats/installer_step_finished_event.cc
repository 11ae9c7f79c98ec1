/*
 * Builds the "installer_step_finished" event. The public class pairs each raw value with its field
 * name and passes the pairs to the record class. FillDetails later writes them into the event
 * record that the base class hands it. Only the tag list is optional.
 */
#include "desktop/common/avro_stats/installer_step_finished_event.h"

#include <utility>

#include "desktop/common/avro_stats/record_field.h"

InstallerStepFinishedEventRecord::InstallerStepFinishedEventRecord(
    DetailField<std::string> description,
    DetailField<int32_t> counter,
    DetailField<bool> result,
    DetailField<Tags> tags,
    int32_t verbosity)
    : InstallerEventRecord("installer_step_finished", verbosity),
      description_(std::move(description)),
      counter_(std::move(counter)),
      result_(std::move(result)),
      tags_(std::move(tags)) {}

InstallerStepFinishedEventRecord::~InstallerStepFinishedEventRecord() = default;

void InstallerStepFinishedEventRecord::FillDetails(avro::AvroValue* event_record) const {
  // An absent list writes nothing at all. A present list makes RequireField reach the tags field
  // even when there are no tags to append.
  if (tags_.value) {
    avro::AvroValue* tags = RequireField(event_record, tags_.path);
    // Each tag becomes one appended array item, in list order; for example {"a", "b"} gives two
    // items.
    for (const std::string& tag : *tags_.value)
      WriteText(tags->AppendArrayItem(), tag);
  }
  WriteDetail(event_record, result_);
  WriteDetail(event_record, counter_);
  WriteDetail(event_record, description_);
}

// Pairs each argument with its field name, so the record layer sees only path and value pairs.
InstallerStepFinishedEvent::InstallerStepFinishedEvent(std::string description,
                                                       int32_t counter,
                                                       bool result,
                                                       Tags tags,
                                                       int32_t verbosity)
    : InstallerStepFinishedEventRecord({"description", std::move(description)},
                                       {"counter", counter},
                                       {"result", result},
                                       {"tags", std::move(tags)},
                                       verbosity) {}
