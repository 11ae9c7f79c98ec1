// Writes the run's identifiers (session GUID, network installer id) and the sender's
// diagnostic counters into every record. Owned by the message context.
#ifndef DESKTOP_COMMON_AVRO_STATS_EXTRA_PARTS_WRITER_H_
#define DESKTOP_COMMON_AVRO_STATS_EXTRA_PARTS_WRITER_H_

#include <string>

#include "avro/avro_value.h"
#include "desktop/common/avro_stats/diagnostic_counters.h"

class ExtraPartsWriter {
 public:
  ExtraPartsWriter(std::string session_guid, std::string network_installer_id);
  ExtraPartsWriter(const ExtraPartsWriter&) = delete;
  ExtraPartsWriter& operator=(const ExtraPartsWriter&) = delete;
  virtual ~ExtraPartsWriter();

  // Called once when the context starts using the writer; nothing to prepare here.
  virtual void Initialize();
  // Writes the identifiers and |counters| into |root|, a record of the installer_event schema.
  virtual void Write(avro::AvroValue* root, const DiagnosticCounters& counters);

 private:
  const std::string session_guid_;
  const std::string network_installer_id_;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_EXTRA_PARTS_WRITER_H_
