// Scroll views around self-scrolling text views.
#include "platform/appkit/scroll_view.h"

#include <algorithm>
#include <utility>

#include "platform/appkit/text_view.h"
#include "platform/base/logging.h"

namespace appkit {

ScrollView::ScrollView(const Rect& frame) : View(frame) {}

void ScrollView::setDocumentView(std::unique_ptr<View> view) {
  // A second call stops the program.
  CHECK(!document_view_) << "A scroll view gets its document view once.";
  // With both sizable flags set, the document view follows the scroll view when its size changes.
  view->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  document_view_ = addSubview(std::move(view));
  ApplyToDocumentView();
}

Size ScrollView::contentSize() const {
  // Each side is clamped at zero: a width of 100 with insets of 60 and 50 gives 0, not -10.
  return Size{std::max(0.0, frame().size.width - insets_.left - insets_.right),
              std::max(0.0, frame().size.height - insets_.top - insets_.bottom)};
}

void ScrollView::setContentInsets(const EdgeInsets& insets) {
  insets_ = insets;
  ApplyToDocumentView();
}

void ScrollView::setHasVerticalScroller(bool has) {
  vertical_ = has;
  ApplyToDocumentView();
}

void ScrollView::setHasHorizontalScroller(bool has) {
  horizontal_ = has;
  ApplyToDocumentView();
}

// Every setter calls this, so insets and scroller settings chosen before setDocumentView still
// reach the view once it is set.
void ScrollView::ApplyToDocumentView() {
  if (!document_view_) return;
  // The origin takes the bottom inset, not the top one.
  document_view_->setFrame(Rect{Point{insets_.left, insets_.bottom}, contentSize()});
  // Only a TextView receives the scroller settings; any other document view is only placed and
  // sized.
  if (auto* text_view = dynamic_cast<TextView*>(document_view_)) {
    text_view->setHasVerticalScroller(vertical_);
    text_view->setHasHorizontalScroller(horizontal_);
  }
}

}  // namespace appkit
