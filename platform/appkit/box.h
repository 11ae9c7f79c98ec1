// Box: a horizontal separator line across its frame.
#ifndef PLATFORM_APPKIT_BOX_H_
#define PLATFORM_APPKIT_BOX_H_

#include "platform/appkit/view.h"

namespace appkit {

class Box : public View {
 public:
  explicit Box(const Rect& frame);
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_BOX_H_
