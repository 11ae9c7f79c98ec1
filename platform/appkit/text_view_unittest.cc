/*
 * Tests TextView through its toolkit widget. The fixture puts a 400×100 view in a titled window,
 * colours and underlines the "Licence Agreement" range as a link, and installs a delegate that
 * records every proposal. Mouse turns points in the view's coordinates (y up) into viewport
 * coordinates and sends the events straight to the viewport, so TextViewWidget's overrides run as
 * they would for a real mouse. The tests check what clicks and drags propose, that the delegate's
 * answer is what gets selected, that the link is painted in its colour with an underline, and that
 * text that looks like markup stays plain in a read-only view.
 */
#include "platform/appkit/text_view.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/window.h"

namespace appkit {
namespace {

constexpr char kText[] = "By installing you accept the Licence Agreement and the Privacy Statement.";
// These components (250, 30, 78) are what IsLinkColoured looks for in the grabbed picture.
const Color kLinkColor = Color::colorWithRGBA(250 / 255.0, 30 / 255.0, 78 / 255.0, 1);

// Accepts every proposal, so the selection follows the mouse; proposals lets the tests count how
// often the delegate was asked and with what.
class RecordingDelegate : public TextViewDelegate {
 public:
  Range textViewWillChangeSelectionFromCharacterRange(TextView*, Range, Range proposed) override {
    proposals.push_back(proposed);
    return proposed;
  }
  std::vector<Range> proposals;
};

class TextViewTest : public AppKitTest {
 protected:
  // The 420×120 window holds the 400×100 view at (10, 10).
  TextViewTest() : window_(MakeRect(100, 100, 420, 120), kWindowStyleMaskTitled) {
    view_ = static_cast<TextView*>(
        window_.contentView()->addSubview(std::make_unique<TextView>(MakeRect(10, 10, 400, 100))));
    AttributedString text(kText);
    // The link's range in kText, which the painting test and the mouse tests use as their target.
    link_ = text.rangeOfString("Licence Agreement");
    text.addForegroundColor(kLinkColor, link_);
    text.addUnderline(link_);
    view_->setAttributedString(text);
    // Set after the text, since setting the text proposes nothing to the delegate.
    view_->setDelegate(&delegate_);
    window_.makeKeyAndOrderFront(nullptr);
    // Shows the window and lets layout finish before any test measures rectangles or grabs pixels.
    ProcessEvents();
  }

  // A mouse event at |point| (the view's coordinates) sent to the text's viewport.
  void Mouse(QEvent::Type type, const Point& point, Qt::MouseButtons buttons) {
    QWidget* viewport = static_cast<QTextEdit*>(view_->qtWidget())->viewport();
    // The y flip matches TextView::characterIndexForPoint: in a view 100 high, a point at y = 30
    // becomes row 70 of the widget, which mapFrom then moves into the viewport.
    const QPoint local = viewport->mapFrom(
        view_->qtWidget(), QPoint(static_cast<int>(point.x),
                                  static_cast<int>(view_->frame().size.height - point.y)));
    // Press and release carry LeftButton as the event's button; a move carries NoButton there and
    // reports held buttons only in |buttons|, which mouseMoveEvent checks.
    QMouseEvent event(type, QPointF(local), viewport->mapToGlobal(QPointF(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    // Sent synchronously, so the delegate has been asked before Mouse returns.
    QApplication::sendEvent(viewport, &event);
  }

  Window window_;
  TextView* view_;
  Range link_;
  RecordingDelegate delegate_;
};

Point CentreOf(const Rect& rect) {
  return Point{rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
}

TEST_F(TextViewTest, AClickProposesAnEmptyRangeAtThePositionAndADragARange) {
  const Rect link_rect = view_->firstRectForCharacterRange(link_);
  // A positive width means the link starts and ends on one line, so its centre lies on its text.
  ASSERT_GT(link_rect.size.width, 0);
  Mouse(QEvent::MouseButtonPress, CentreOf(link_rect), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, CentreOf(link_rect), Qt::NoButton);
  // A release never proposes, so one click yields exactly one proposal: the press's empty range.
  ASSERT_EQ(delegate_.proposals.size(), 1u);
  EXPECT_EQ(delegate_.proposals[0].length, 0u);
  EXPECT_TRUE(link_.contains(delegate_.proposals[0].location)) << delegate_.proposals[0];

  // The same place again is asked again (a second click on a link opens it again).
  Mouse(QEvent::MouseButtonPress, CentreOf(link_rect), Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, CentreOf(link_rect), Qt::NoButton);
  ASSERT_EQ(delegate_.proposals.size(), 2u);

  delegate_.proposals.clear();
  // One point inside each edge keeps both ends within the link's first and last characters.
  const Point start{link_rect.minX() + 1, CentreOf(link_rect).y};
  const Point end{link_rect.maxX() - 1, CentreOf(link_rect).y};
  Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  Mouse(QEvent::MouseMove, end, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, end, Qt::NoButton);
  // The press proposes an empty range and the single move proposes the dragged range; the release
  // adds nothing.
  ASSERT_EQ(delegate_.proposals.size(), 2u);
  EXPECT_EQ(delegate_.proposals[0].length, 0u);
  // "Licence Agreement" has 17 characters, so a drag from one edge to the other covers more than
  // 10 of them.
  EXPECT_GT(delegate_.proposals[1].length, 10u);
  // RecordingDelegate returns what it was given, so the last proposal is what ends up selected.
  EXPECT_EQ(view_->selectedRange(), delegate_.proposals[1]);
}

TEST_F(TextViewTest, TheDelegateDecidesTheSelection) {
  // Answers with the old range every time, so no mouse action can change the selection.
  class Refusing : public TextViewDelegate {
    Range textViewWillChangeSelectionFromCharacterRange(TextView*, Range old_range, Range) override {
      return old_range;
    }
  } refusing;
  view_->setDelegate(&refusing);
  const Range before = view_->selectedRange();
  const Rect link_rect = view_->firstRectForCharacterRange(link_);
  Mouse(QEvent::MouseButtonPress, Point{link_rect.minX() + 1, CentreOf(link_rect).y}, Qt::LeftButton);
  Mouse(QEvent::MouseMove, Point{link_rect.maxX() - 1, CentreOf(link_rect).y}, Qt::LeftButton);
  EXPECT_EQ(view_->selectedRange(), before);
  // The view keeps only a raw pointer, and |refusing| goes away when the test ends.
  view_->setDelegate(nullptr);
}

bool IsLinkColoured(QRgb pixel) {
  // The tolerances allow for anti-aliased glyph edges blending the link colour with the
  // background.
  return std::abs(qRed(pixel) - 250) < 40 && std::abs(qGreen(pixel) - 30) < 50 &&
         std::abs(qBlue(pixel) - 78) < 50;
}

TEST_F(TextViewTest, ColouredAndUnderlinedRangesAreDrawnAsGiven) {
  const QImage picture = view_->qtWidget()->grab().toImage();
  // Renders the widget as it stands, without waiting for the screen to repaint.
  WritePicture(view_->qtWidget(), "text_view_link");
  const Rect link = view_->firstRectForCharacterRange(link_);
  const int left = static_cast<int>(link.minX());
  const int right = static_cast<int>(link.maxX());
  // The rectangle's y-up edges become top-down pixel rows: top = height − maxY, bottom = height −
  // minY.
  const int top = static_cast<int>(view_->frame().size.height - link.maxY());
  const int bottom = static_cast<int>(view_->frame().size.height - link.minY());
  int coloured = 0;
  int longest_row = 0;
  // The scan runs two rows past the bottom because the underline can sit on or just below the
  // line's lower edge, and it stops at the picture's edge.
  for (int y = top; y < bottom + 2 && y < picture.height(); ++y) {
    int row = 0;
    for (int x = left; x < right; ++x) {
      if (IsLinkColoured(picture.pixel(x, y))) {
        ++coloured;
        ++row;
      }
    }
    // The widest coloured row across the link's width is taken to be the underline; glyph rows
    // alone are broken up by the gaps between letters.
    longest_row = std::max(longest_row, row);
  }
  EXPECT_GT(coloured, 50) << "the link's glyphs are not in the link colour";
  // The underline: one row coloured across nearly the whole label.
  EXPECT_GT(longest_row, (right - left) * 8 / 10) << "no underline under the link";

  // Outside the link nothing is in that colour.
  const Rect before = view_->firstRectForCharacterRange(Range{0, 10});
  int stray = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = static_cast<int>(before.minX()); x < static_cast<int>(before.maxX()); ++x)
      stray += IsLinkColoured(picture.pixel(x, y)) ? 1 : 0;
  }
  EXPECT_EQ(stray, 0);
}

TEST_F(TextViewTest, TextIsPlainAndReadOnly) {
  // Text that looks like markup must come through unchanged, since ApplyText uses setPlainText.
  view_->setString("<b>bold?</b> & more");
  EXPECT_EQ(static_cast<QTextEdit*>(view_->qtWidget())->toPlainText().toStdString(),
            "<b>bold?</b> & more");
  // A new TextView is read-only until setEditable(true).
  EXPECT_FALSE(view_->isEditable());
  EXPECT_TRUE(static_cast<QTextEdit*>(view_->qtWidget())->isReadOnly());
}

}  // namespace
}  // namespace appkit
