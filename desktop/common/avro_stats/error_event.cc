/*
 * Builds the "error" event, whose one detail is its description text.
 */
#include "desktop/common/avro_stats/error_event.h"

#include <utility>

ErrorEvent::ErrorEvent(std::string description, int32_t verbosity)
    : SingleDetailEventRecord("error", {"description", std::move(description)}, verbosity) {}
