/*
 * Defines the "installer_step_starting" event as a single-detail record whose one string goes
 * under the "description" path.
 */
#include "desktop/common/avro_stats/installer_step_starting_event.h"

#include <utility>

InstallerStepStartingEvent::InstallerStepStartingEvent(std::string description, int32_t verbosity)
    : SingleDetailEventRecord("installer_step_starting",
                              {"description", std::move(description)},
                              verbosity) {}
