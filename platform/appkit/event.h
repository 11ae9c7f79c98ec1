// Where the mouse is, in screen coordinates (origin at the bottom left of the primary screen),
// and the modifier keys of key equivalents.
#ifndef PLATFORM_APPKIT_EVENT_H_
#define PLATFORM_APPKIT_EVENT_H_

#include <cstdint>

#include "platform/appkit/geometry.h"

namespace appkit {

// The modifier keys, as AppKit numbers them. Command is Ctrl on this system's keyboards, and
// Option is Alt.
enum EventModifierFlags : uint64_t {
  kEventModifierFlagShift = 1 << 17,
  kEventModifierFlagOption = 1 << 19,
  kEventModifierFlagCommand = 1 << 20,
};

class Event {
 public:
  Event() = delete;

  static Point mouseLocation();
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_EVENT_H_
