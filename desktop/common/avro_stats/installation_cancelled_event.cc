/*
 * Builds the "installation_cancelled" event, whose one detail is the int "counter" field.
 */
#include "desktop/common/avro_stats/installation_cancelled_event.h"

InstallationCancelledEvent::InstallationCancelledEvent(int32_t counter, int32_t verbosity)
    : SingleDetailEventRecord("installation_cancelled", {"counter", counter}, verbosity) {}
