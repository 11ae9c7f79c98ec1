// View controllers: a view made on demand.
#include "platform/appkit/view_controller.h"

#include <utility>

#include "platform/base/logging.h"

namespace appkit {

ViewController::ViewController() = default;

ViewController::~ViewController() = default;

View* ViewController::view() {
  // A loadView override that never calls setView fails the CHECK below.
  if (!view_) loadView();
  CHECK(view_) << "loadView must set the view.";
  return view_.get();
}

void ViewController::setView(std::unique_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() {
  // The size is read at load time, so setting a preferred size after the first view() call does
  // not resize this view.
  setView(std::make_unique<View>(Rect{Point{}, preferred_content_size_}));
}

}  // namespace appkit
