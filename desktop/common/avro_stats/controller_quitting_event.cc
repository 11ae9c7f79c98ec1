/*
 * Builds the "controller_quitting" event, whose single boolean detail is written to "result".
 */
#include "desktop/common/avro_stats/controller_quitting_event.h"

ControllerQuittingEvent::ControllerQuittingEvent(bool result, int32_t verbosity)
    : SingleDetailEventRecord("controller_quitting", {"result", result}, verbosity) {}
