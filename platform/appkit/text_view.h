// TextView: a scrollable text with attributed ranges (foreground colour, single underline) that
// the user can select but, unless made editable, not change. Its delegate is asked before every
// change of the selection by the mouse: a click proposes the empty range at the clicked
// position, a drag the range between where it started and where the mouse is; the range the
// delegate answers is the one selected.
#ifndef PLATFORM_APPKIT_TEXT_VIEW_H_
#define PLATFORM_APPKIT_TEXT_VIEW_H_

#include <string>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"

namespace appkit {

class TextView;
class TextViewWidget;

class TextViewDelegate {
 public:
  virtual Range textViewWillChangeSelectionFromCharacterRange(TextView* text_view, Range old_range,
                                                              Range proposed_range) = 0;

 protected:
  virtual ~TextViewDelegate() = default;
};

class TextView : public View {
 public:
  explicit TextView(const Rect& frame);

  std::string string() const { return text_.string(); }
  // Replaces the whole text with plain text.
  void setString(const std::string& text);
  // The text with its attributes (the text storage).
  const AttributedString& textStorage() const { return text_; }
  // Replaces the whole text storage.
  void setAttributedString(const AttributedString& text);
  bool isEditable() const;
  void setEditable(bool editable);
  // Whether a horizontal scroller is shown when lines are wider than the view (they wrap at
  // the view's width otherwise).
  void setHasHorizontalScroller(bool has);
  void setHasVerticalScroller(bool has);

  // Not owned; cleared by the caller before it goes.
  TextViewDelegate* delegate() const { return delegate_; }
  void setDelegate(TextViewDelegate* delegate) { delegate_ = delegate; }
  Range selectedRange() const;
  void setSelectedRange(Range range);

  // The character position at a point of the view's own coordinates (for tests and clicks).
  uint64_t characterIndexForPoint(const Point& point) const;
  // The rectangle of the text of |range|'s first line, in the view's own coordinates.
  Rect firstRectForCharacterRange(Range range) const;

 private:
  friend class TextViewWidget;
  TextViewWidget* widget() const;
  // Puts the text storage into the toolkit's document, its colours resolved in the view's
  // palette.
  void ApplyText();
  // The mouse asks for |proposed|; the delegate decides.
  void ProposeSelection(Range proposed);

  AttributedString text_;
  TextViewDelegate* delegate_ = nullptr;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_TEXT_VIEW_H_
