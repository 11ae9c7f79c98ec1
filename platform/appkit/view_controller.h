// ViewController: owns a view, made on first use by loadView, and the size its content prefers
// (a popover takes it as its size).
#ifndef PLATFORM_APPKIT_VIEW_CONTROLLER_H_
#define PLATFORM_APPKIT_VIEW_CONTROLLER_H_

#include <memory>

#include "platform/appkit/geometry.h"
#include "platform/appkit/object.h"
#include "platform/appkit/view.h"

namespace appkit {

class ViewController : public Object {
 public:
  ViewController();
  ~ViewController() override;

  // The controller's view, made by loadView on first use.
  View* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::unique_ptr<View> view);
  const Size& preferredContentSize() const { return preferred_content_size_; }
  void setPreferredContentSize(const Size& size) { preferred_content_size_ = size; }

 protected:
  // Makes the view and gives it to setView; by default a plain view of the preferred size.
  virtual void loadView();

 private:
  std::unique_ptr<View> view_;
  Size preferred_content_size_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_VIEW_CONTROLLER_H_
