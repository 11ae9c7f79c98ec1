// Where the mouse is, in screen coordinates (origin at the bottom left of the primary screen).
#ifndef PLATFORM_APPKIT_EVENT_H_
#define PLATFORM_APPKIT_EVENT_H_

#include "platform/appkit/geometry.h"

namespace appkit {

class Event {
 public:
  Event() = delete;

  static Point mouseLocation();
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_EVENT_H_
