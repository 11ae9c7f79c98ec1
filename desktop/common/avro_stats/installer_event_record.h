// What the six installer events share beyond the envelope: their root field
// "installer_event" and the message settings (the verbosity given at construction, never
// priority).
#ifndef DESKTOP_COMMON_AVRO_STATS_INSTALLER_EVENT_RECORD_H_
#define DESKTOP_COMMON_AVRO_STATS_INSTALLER_EVENT_RECORD_H_

#include <cstdint>
#include <string>

#include "desktop/common/avro_stats/avro_message.h"

class InstallerEventRecord : public AvroMessage {
 public:
  ~InstallerEventRecord() override;

  // AvroMessage:
  int32_t GetVerbosity() const override;
  bool IsPriority() const override;

 protected:
  InstallerEventRecord(std::string event_name, int32_t verbosity);

 private:
  const int32_t verbosity_;
  const bool priority_ = false;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_INSTALLER_EVENT_RECORD_H_
