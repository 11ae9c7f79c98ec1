// Text views on the toolkit's text editor, read-only by default, with the selection decided by
// the delegate. The text goes in as plain text with character formats, never as markup.
#include "platform/appkit/text_view.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>

#include "platform/appkit/qt_conversions.h"

namespace appkit {

// The editor that draws a TextView. It keeps a pointer back to its view and sends every mouse
// selection through TextView::ProposeSelection, so the editor never selects on its own.
class TextViewWidget : public QTextEdit {
 public:
  explicit TextViewWidget(TextView* view) : view_(view) {
    // Read-only and selectable by mouse is the state that setEditable(false) also sets.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    // Wrapping at the widget's width with no horizontal bar is the state that
    // setHasHorizontalScroller(false) also sets.
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the widget paints a background, so the superview shows through
    // behind the text.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
  }

  // The character position under |point| (viewport coordinates).
  uint64_t PositionAt(const QPoint& point) const {
    // These are the same document positions that ApplyText uses for runs and setSelectedRange uses
    // for ranges.
    return static_cast<uint64_t>(cursorForPosition(point).position());
  }

 protected:
  // The mouse selects only through the delegate: press proposes the empty range at the clicked
  // position, a drag the range from the press to the mouse.
  void mousePressEvent(QMouseEvent* event) override {
    // The base class is never called, so the editor cannot place a cursor or select on its own;
    // buttons other than the left one do nothing.
    if (event->button() != Qt::LeftButton) return;
    anchor_ = PositionAt(event->position().toPoint());
    dragging_ = true;
    // Every press proposes, even at the same place as the last press, so a repeated click on a
    // link reaches the delegate again.
    view_->ProposeSelection(Range{anchor_, 0});
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves are ignored unless a left-button drag started here.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    const uint64_t position = PositionAt(event->position().toPoint());
    // The location is the smaller end and the length is the distance, computed so that uint64_t
    // cannot wrap: with anchor 40, a mouse at 30 gives {30, 10} and a mouse at 45 gives {40, 5}.
    const Range proposed{std::min(anchor_, position),
                         anchor_ > position ? anchor_ - position : position - anchor_};
    // Moves within one character give the same range, and the delegate is not asked again.
    if (proposed == last_proposed_) return;
    last_proposed_ = proposed;
    view_->ProposeSelection(proposed);
  }

  void mouseReleaseEvent(QMouseEvent*) override {
    dragging_ = false;
    // Forgetting the last proposal makes the next drag's first range reach the delegate even if it
    // equals the previous drag's last one.
    last_proposed_ = Range{kNotFound, 0};
  }

  // A double click counts as one more press: it proposes an empty range again and never the
  // editor's word selection.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

  // System colours in the text follow the appearance: the text is formatted again in the new
  // palette.
  void changeEvent(QEvent* event) override {
    // On a palette change the runs are formatted again, so ToQColor resolves their colours in the
    // new palette.
    QTextEdit::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    // setPlainText in ApplyText resets the cursor, so the selection is saved first and restored
    // afterwards, without asking the delegate.
    const Range selection = view_->selectedRange();
    view_->ApplyText();
    view_->setSelectedRange(selection);
  }

 private:
  TextView* view_;
  uint64_t anchor_ = 0;
  bool dragging_ = false;
  Range last_proposed_{kNotFound, 0};
};

// Text outside any run takes this widget font, and runs override only the font properties they
// specify.
TextView::TextView(const Rect& frame) : View(frame, new TextViewWidget(this)) {
  qtWidget()->setFont(ToQFont(Font()));
}

TextViewWidget* TextView::widget() const { return static_cast<TextViewWidget*>(qtWidget()); }

void TextView::setString(const std::string& text) { setAttributedString(AttributedString(text)); }

void TextView::setAttributedString(const AttributedString& text) {
  // text_ is stored first because ApplyText and the test grabs read from it.
  text_ = text;
  ApplyText();
}

void TextView::ApplyText() {
  const AttributedString& text = text_;
  QTextDocument* document = widget()->document();
  // Plain text, so tags in the string are never parsed as markup.
  document->setPlainText(ToQString(text.string()));
  QTextCursor cursor(document);
  // Each run selects [location, end) and merges a format holding only the attributes that run has.
  // Overlapping runs combine, and a later run wins any property that both set.
  for (const AttributedString::Run& run : text.runs()) {
    cursor.setPosition(static_cast<int>(run.range.location));
    cursor.setPosition(static_cast<int>(run.range.end()), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    if (run.foreground) format.setForeground(ToQColor(*run.foreground, widget()->palette()));
    if (run.underline) {
      format.setFontUnderline(true);
      format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    }
    // FontPropertiesSpecifiedOnly applies only what the run's font sets, so, for example, a run
    // that gives only a weight keeps the widget's family and size.
    if (run.font) format.setFont(ToQFont(*run.font), QTextCharFormat::FontPropertiesSpecifiedOnly);
    cursor.mergeCharFormat(format);
  }
}

bool TextView::isEditable() const { return !widget()->isReadOnly(); }

void TextView::setEditable(bool editable) {
  // Both settings change together: editable allows key editing through TextEditorInteraction,
  // while mouse selection stays in TextViewWidget's overrides either way.
  widget()->setReadOnly(!editable);
  widget()->setTextInteractionFlags(editable ? Qt::TextEditorInteraction
                                             : Qt::TextSelectableByMouse);
}

void TextView::setHasHorizontalScroller(bool has) {
  // With a horizontal scroller, lines stay unwrapped and the bar appears only when needed; without
  // one, lines wrap at the widget's width and no bar is shown.
  widget()->setLineWrapMode(has ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
  widget()->setHorizontalScrollBarPolicy(has ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TextView::setHasVerticalScroller(bool has) {
  widget()->setVerticalScrollBarPolicy(has ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

Range TextView::selectedRange() const {
  // selectionStart is never after selectionEnd, so the length cannot go negative; with nothing
  // selected the result is {cursor position, 0}.
  const QTextCursor cursor = widget()->textCursor();
  return Range{static_cast<uint64_t>(cursor.selectionStart()),
               static_cast<uint64_t>(cursor.selectionEnd() - cursor.selectionStart())};
}

void TextView::setSelectedRange(Range range) {
  // characterCount includes the document's closing paragraph separator, so the last position a
  // cursor can take is one less.
  const int end = widget()->document()->characterCount() - 1;
  QTextCursor cursor(widget()->document());
  // Both ends are clamped: with 74 characters, end is 74 and the range {70, 10} selects 70 to 74.
  // The anchor goes at the location, so the cursor ends up at the range's end.
  cursor.setPosition(std::min(static_cast<int>(range.location), end));
  cursor.setPosition(std::min(static_cast<int>(range.end()), end), QTextCursor::KeepAnchor);
  widget()->setTextCursor(cursor);
}

void TextView::ProposeSelection(Range proposed) {
  const Range old_range = selectedRange();
  // The delegate sees the current selection and the proposal; with no delegate the proposal is
  // taken as is. Either way setSelectedRange clamps the result.
  const Range chosen =
      delegate_ ? delegate_->textViewWillChangeSelectionFromCharacterRange(this, old_range, proposed)
                : proposed;
  setSelectedRange(chosen);
}

uint64_t TextView::characterIndexForPoint(const Point& point) const {
  // The view's coordinates have y up from the bottom; the viewport's go down from the top.
  const QPoint flipped(static_cast<int>(point.x), static_cast<int>(frame().size.height - point.y));
  return widget()->PositionAt(widget()->viewport()->mapFrom(widget(), flipped));
}

Rect TextView::firstRectForCharacterRange(Range range) const {
  QTextCursor start(widget()->document());
  start.setPosition(static_cast<int>(range.location));
  QTextCursor end(widget()->document());
  end.setPosition(static_cast<int>(range.end()));
  // cursorRect gives caret rectangles in viewport coordinates, one at each end of the range.
  const QRect first = widget()->cursorRect(start);
  QRect last = widget()->cursorRect(end);
  // If the range goes on to a later line, the first line's part is taken to end at the viewport's
  // right edge.
  if (last.top() != first.top()) last = QRect(widget()->viewport()->width(), first.top(), 0, 0);
  const QPoint top_left = widget()->viewport()->mapTo(widget(), first.topLeft());
  const double width = last.left() - first.left();
  // The top-left point is flipped to y up: in a view 100 high, a line at top 20 that is 16 high
  // gets y = 100 − 20 − 16 = 64.
  return MakeRect(top_left.x(), frame().size.height - top_left.y() - first.height(), width,
                  first.height());
}

}  // namespace appkit
