// The "installer_step_finished" telemetry event: a step of the installation ended, with its
// description, a counter, its result and an optional list of tags.
#ifndef DESKTOP_COMMON_AVRO_STATS_INSTALLER_STEP_FINISHED_EVENT_H_
#define DESKTOP_COMMON_AVRO_STATS_INSTALLER_STEP_FINISHED_EVENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "avro/avro_value.h"
#include "desktop/common/avro_stats/detail_field.h"
#include "desktop/common/avro_stats/installer_event_record.h"

// The record layer: the four values with their paths. An absent tag list leaves "tags" in its
// zero state; a present one, even empty, selects the array.
class InstallerStepFinishedEventRecord : public InstallerEventRecord {
 public:
  using Tags = std::optional<std::vector<std::string>>;

  ~InstallerStepFinishedEventRecord() override;

  // AvroMessage:
  void FillDetails(avro::AvroValue* event_record) const override;

 protected:
  InstallerStepFinishedEventRecord(DetailField<std::string> description,
                                   DetailField<int32_t> counter,
                                   DetailField<bool> result,
                                   DetailField<Tags> tags,
                                   int32_t verbosity);

 private:
  const DetailField<std::string> description_;
  const DetailField<int32_t> counter_;
  const DetailField<bool> result_;
  const DetailField<Tags> tags_;
};

class InstallerStepFinishedEvent : public InstallerStepFinishedEventRecord {
 public:
  InstallerStepFinishedEvent(std::string description,
                             int32_t counter,
                             bool result,
                             Tags tags,
                             int32_t verbosity);
};

#endif  // DESKTOP_COMMON_AVRO_STATS_INSTALLER_STEP_FINISHED_EVENT_H_
