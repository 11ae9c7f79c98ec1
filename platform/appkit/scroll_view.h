// ScrollView: shows a document view inside content insets, with vertical and horizontal
// scrollers as asked. A text view as the document view scrolls its own text: the scroll view
// places it in its content area (resized with the scroll view) and hands it the scroller
// settings.
#ifndef PLATFORM_APPKIT_SCROLL_VIEW_H_
#define PLATFORM_APPKIT_SCROLL_VIEW_H_

#include <memory>

#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"

namespace appkit {

class ScrollView : public View {
 public:
  explicit ScrollView(const Rect& frame);

  View* documentView() const { return document_view_; }
  void setDocumentView(std::unique_ptr<View> view);
  // The size of the area inside the insets.
  Size contentSize() const;
  const EdgeInsets& contentInsets() const { return insets_; }
  void setContentInsets(const EdgeInsets& insets);
  void setHasVerticalScroller(bool has);
  void setHasHorizontalScroller(bool has);
  bool hasVerticalScroller() const { return vertical_; }
  bool hasHorizontalScroller() const { return horizontal_; }

 private:
  // Puts the document view in the content area and gives it the scroller settings.
  void ApplyToDocumentView();

  View* document_view_ = nullptr;
  EdgeInsets insets_;
  bool vertical_ = false;
  bool horizontal_ = false;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_SCROLL_VIEW_H_
