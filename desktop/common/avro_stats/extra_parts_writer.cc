/*
 * Copies the two identifier strings at construction and writes them, with the five counters, into
 * each record passed to Write. Initialize does nothing, so Write needs no earlier call.
 */
#include "desktop/common/avro_stats/extra_parts_writer.h"

#include <utility>

#include "desktop/common/avro_stats/record_field.h"

ExtraPartsWriter::ExtraPartsWriter(std::string session_guid, std::string network_installer_id)
    : session_guid_(std::move(session_guid)),
      network_installer_id_(std::move(network_installer_id)) {}

ExtraPartsWriter::~ExtraPartsWriter() = default;

void ExtraPartsWriter::Initialize() {}

void ExtraPartsWriter::Write(avro::AvroValue* root, const DiagnosticCounters& counters) {
  // Each call writes a fresh copy of the stored string, so one writer can fill any number of
  // records.
  RequireField(root, "identifiers.session_guid")->SetString(std::string(session_guid_));
  RequireField(root, "identifiers.network_installer_id")
      ->SetString(std::string(network_installer_id_));

  // Looked up once. The five counter paths below are relative to this record, not to |root|.
  avro::AvroValue* diagnostics = RequireField(root, "installer_event.diagnostic_data");
  RequireField(diagnostics, "dumped_messages_total")->SetInt(counters.dumped_messages_total);
  RequireField(diagnostics, "dumps_total")->SetInt(counters.dumps_total);
  RequireField(diagnostics, "messages_total")->SetInt(counters.messages_total);
  RequireField(diagnostics, "send_attempts_total")->SetInt(counters.send_attempts_total);
  RequireField(diagnostics, "successfully_sent_total")->SetInt(counters.successfully_sent_total);
}
