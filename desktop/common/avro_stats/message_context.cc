/*
 * Builds one serialized record per call. Serialize creates a fresh value from the shared schema
 * and lets the message fill its part. It then writes the application, campaign and
 * operating-system texts at fixed paths. Next the optional extra-parts writer adds its part, using
 * the counters. Last, the value is encoded with its header. The writer is initialized by
 * Initialize, or when SetExtraPartsWriter installs it.
 */
#include "desktop/common/avro_stats/message_context.h"

#include <cstdint>
#include <utility>

#include "absl/strings/str_format.h"
#include "desktop/common/avro_stats/record_field.h"
#include "desktop/mac/net_installer/PlatformInfoProvider.h"
#include "platform/base/logging.h"
#include "platform/base/sys_info.h"

namespace {

// A campaign path is this prefix plus a suffix, for example "context.campaign.source".
constexpr char kCampaignPrefix[] = "context.campaign";

void WriteString(avro::AvroValue* root, std::string_view path, std::string value) {
  RequireField(root, path)->SetString(std::move(value));
}

// The running system's version as major.minor.patch.
std::string OSVersionText() {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  // A part the call leaves unwritten prints as 0. For example 14, 2 and 1 give "14.2.1".
  base::OperatingSystemVersionNumbers(&major, &minor, &patch);
  return absl::StrFormat("%d.%d.%d", major, minor, patch);
}

}  // namespace

MessageContext::MessageContext(std::unique_ptr<ExtraPartsWriter> extra_parts_writer,
                               std::unique_ptr<avro::ValueSerializer> serializer,
                               avro::AvroSchemaRef schema,
                               std::string application_name,
                               std::string application_version,
                               std::string application_stream,
                               std::optional<CampaignInfo> campaign)
    : extra_parts_writer_(std::move(extra_parts_writer)),
      serializer_(std::move(serializer)),
      schema_(std::move(schema)),
      application_name_(std::move(application_name)),
      application_version_(std::move(application_version)),
      application_stream_(std::move(application_stream)),
      campaign_(std::move(campaign)) {
  // Serialize uses both on every call, so a missing one stops here at construction instead.
  CHECK(serializer_);
  CHECK(schema_);
}

MessageContext::~MessageContext() = default;

void MessageContext::Initialize() {
  if (extra_parts_writer_)
    extra_parts_writer_->Initialize();
}

std::string MessageContext::Serialize(const AvroMessage& message,
                                      const DiagnosticCounters& counters) {
  // A fresh value for each call, so nothing from an earlier attempt carries over into a retry.
  std::unique_ptr<avro::AvroValue> root = avro::AvroValue::CreateValue(schema_);
  // The message fills first, so the context texts written next replace anything it set at the same
  // paths.
  message.Fill(root.get());

  WriteString(root.get(), "context.application.name", application_name_);
  WriteString(root.get(), "context.application.version", application_version_);
  WriteString(root.get(), "context.application.stream", application_stream_);

  if (campaign_) {
    const std::pair<const char*, const std::optional<std::string>*> campaign_fields[] = {
        {".name", &campaign_->name},
        {".source", &campaign_->source},
        {".medium", &campaign_->medium},
        {".content", &campaign_->content},
    };
    for (const auto& [suffix, text] : campaign_fields) {
      // Only present campaign texts are written; absent ones leave their fields as the new value
      // holds them.
      if (*text)
        WriteString(root.get(), std::string(kCampaignPrefix) + suffix, **text);
    }
  }

  WriteString(root.get(), "context.osname", GetOSName());
  WriteString(root.get(), "context.osversion", OSVersionText());
  WriteString(root.get(), "context.osversion_short", GetOSVersionShort());

  // Runs after every context text is written, and receives the counters of this attempt.
  if (extra_parts_writer_)
    extra_parts_writer_->Write(root.get(), counters);

  return serializer_->SerializeWithHeader(*root);
}

void MessageContext::SetExtraPartsWriter(std::unique_ptr<ExtraPartsWriter> extra_parts_writer) {
  extra_parts_writer_ = std::move(extra_parts_writer);
  // A null writer turns the extra parts off for later Serialize calls.
  if (extra_parts_writer_)
    extra_parts_writer_->Initialize();
}
