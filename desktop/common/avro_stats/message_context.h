// Turns messages into the bytes the network thread posts: for every send attempt a fresh
// record of the installer_event schema, filled by the message, completed with the application,
// campaign and system texts and the extra parts, and encoded with its header. Owns the
// serializer and the extra-parts writer; shares the schema. Used on one thread at a time.
#ifndef DESKTOP_COMMON_AVRO_STATS_MESSAGE_CONTEXT_H_
#define DESKTOP_COMMON_AVRO_STATS_MESSAGE_CONTEXT_H_

#include <memory>
#include <optional>
#include <string>

#include "avro/avro_schema.h"
#include "avro/value_serializer.h"
#include "desktop/common/avro_stats/avro_message.h"
#include "desktop/common/avro_stats/campaign_info.h"
#include "desktop/common/avro_stats/diagnostic_counters.h"
#include "desktop/common/avro_stats/extra_parts_writer.h"

class MessageContext {
 public:
  // |schema| must be present; |extra_parts_writer| may be null.
  MessageContext(std::unique_ptr<ExtraPartsWriter> extra_parts_writer,
                 std::unique_ptr<avro::ValueSerializer> serializer,
                 avro::AvroSchemaRef schema,
                 std::string application_name,
                 std::string application_version,
                 std::string application_stream,
                 std::optional<CampaignInfo> campaign);
  MessageContext(const MessageContext&) = delete;
  MessageContext& operator=(const MessageContext&) = delete;
  virtual ~MessageContext();

  // Initializes the writer, when there is one.
  virtual void Initialize();
  // One complete record of |message| with the header form of the encoding.
  virtual std::string Serialize(const AvroMessage& message, const DiagnosticCounters& counters);
  // Replaces the writer (the old one is deleted) and initializes the new one unless null.
  virtual void SetExtraPartsWriter(std::unique_ptr<ExtraPartsWriter> extra_parts_writer);

 private:
  std::unique_ptr<ExtraPartsWriter> extra_parts_writer_;
  const std::unique_ptr<avro::ValueSerializer> serializer_;
  const avro::AvroSchemaRef schema_;
  const std::string application_name_;
  const std::string application_version_;
  const std::string application_stream_;
  const std::optional<CampaignInfo> campaign_;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_MESSAGE_CONTEXT_H_
