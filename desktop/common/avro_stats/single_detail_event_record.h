// The record layer of an installer event that carries one value: the value with its path, and
// FillDetails writing it. The thin event classes name the event and the path.
#ifndef DESKTOP_COMMON_AVRO_STATS_SINGLE_DETAIL_EVENT_RECORD_H_
#define DESKTOP_COMMON_AVRO_STATS_SINGLE_DETAIL_EVENT_RECORD_H_

#include <cstdint>
#include <string>
#include <utility>

#include "avro/avro_value.h"
#include "desktop/common/avro_stats/detail_field.h"
#include "desktop/common/avro_stats/installer_event_record.h"

template <typename T>
class SingleDetailEventRecord : public InstallerEventRecord {
 public:
  ~SingleDetailEventRecord() override = default;

  // AvroMessage:
  void FillDetails(avro::AvroValue* event_record) const override {
    WriteDetail(event_record, detail_);
  }

 protected:
  SingleDetailEventRecord(std::string event_name, DetailField<T> detail, int32_t verbosity)
      : InstallerEventRecord(std::move(event_name), verbosity), detail_(std::move(detail)) {}

 private:
  const DetailField<T> detail_;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_SINGLE_DETAIL_EVENT_RECORD_H_
