// Text fields drawn as plain text with attribute ranges, on the toolkit's label so that a
// screen reader reads them as labels with their text.
#include "platform/appkit/text_field.h"

#include <QLabel>
#include <QPainter>

#include <cmath>

#include "platform/appkit/qt_conversions.h"

namespace appkit {
namespace {

// Space between the frame's left and right edges and the text, as labels have it.
constexpr int kHorizontalInset = 2;

}  // namespace

// The label's own text is the plain string, for the accessibility bridge; the field paints
// the attributed one.
class LabelWidget : public QLabel {
 public:
  explicit LabelWidget(const TextField* field) : field_(field) { setTextFormat(Qt::PlainText); }

  Color color = Color::labelColor();
  Qt::Alignment alignment = Qt::AlignLeft;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    AttributedTextPainter::Paint(&painter, rect().adjusted(kHorizontalInset, 0, -kHorizontalInset, 0),
                                 field_->attributedStringValue(), font(), palette(),
                                 ToQColor(color, palette()), field_->wraps(), alignment);
  }

 private:
  const TextField* field_;
};

TextField::TextField(const Rect& frame) : Control(frame, new LabelWidget(this)) {}

LabelWidget* TextField::label() const { return static_cast<LabelWidget*>(qtWidget()); }

std::string TextField::stringValue() const { return text_.string(); }

void TextField::setStringValue(const std::string& value) {
  setAttributedStringValue(AttributedString(value));
}

void TextField::setAttributedStringValue(const AttributedString& value) {
  text_ = value;
  label()->setText(ToQString(value.string()));
  label()->update();
}

Color TextField::textColor() const { return label()->color; }

void TextField::setTextColor(const Color& color) {
  label()->color = color;
  label()->update();
}

void TextField::setAlignment(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::kLeft:
      label()->alignment = Qt::AlignLeft;
      break;
    case TextAlignment::kCenter:
      label()->alignment = Qt::AlignHCenter;
      break;
    case TextAlignment::kRight:
      label()->alignment = Qt::AlignRight;
      break;
  }
  label()->update();
}

void TextField::setWraps(bool wraps) {
  wraps_ = wraps;
  label()->update();
}

Size TextField::fittingSize() const {
  const int width = wraps_ ? static_cast<int>(frame().size.width) - 2 * kHorizontalInset : -1;
  const QSize size = AttributedTextPainter::Measure(text_, label()->font(), width);
  return Size{wraps_ ? frame().size.width : static_cast<double>(size.width() + 2 * kHorizontalInset),
              static_cast<double>(size.height())};
}

}  // namespace appkit
