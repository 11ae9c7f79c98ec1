// Object: the root of the window layer's objects that an interface file can instantiate and
// connect (windows, views, controls, menus, application delegates).
#ifndef PLATFORM_APPKIT_OBJECT_H_
#define PLATFORM_APPKIT_OBJECT_H_

#include "platform/base/callback.h"

namespace appkit {

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // Called once by the interface loader, after every outlet and action of the file is connected.
  virtual void awakeFromNib() {}
};

// What a control sends when the user acts on it: the action method bound to its target, called
// with the control (or cell) as the sender.
using Action = base::RepeatingCallback<void(Object* sender)>;

}  // namespace appkit

#endif  // PLATFORM_APPKIT_OBJECT_H_
