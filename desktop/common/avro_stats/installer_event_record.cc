/*
 * Files every installer event under the "installer_event" namespace. It keeps the verbosity given
 * at construction and a priority flag fixed at false, and returns both through the AvroMessage
 * overrides.
 */
#include "desktop/common/avro_stats/installer_event_record.h"

#include <utility>

namespace {

constexpr char kInstallerEventNamespace[] = "installer_event";

}  // namespace

InstallerEventRecord::InstallerEventRecord(std::string event_name, int32_t verbosity)
    : AvroMessage(std::move(event_name), kInstallerEventNamespace), verbosity_(verbosity) {}

InstallerEventRecord::~InstallerEventRecord() = default;

int32_t InstallerEventRecord::GetVerbosity() const {
  return verbosity_;
}

bool InstallerEventRecord::IsPriority() const {
  return priority_;
}
