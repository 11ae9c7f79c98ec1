// Buttons: push, check box (with an attributed, wrapping title), disclosure and label kinds.
#include "platform/appkit/button.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>

#include "platform/appkit/appearance_style.h"
#include "platform/appkit/qt_conversions.h"
#include "platform/base/logging.h"

namespace appkit {
namespace {

// The only key equivalent a button takes: Return, which makes it the window's default button.
constexpr char kReturnKeyEquivalent[] = "\r";
// The side of the disclosure triangle.
constexpr double kTriangleSide = 9;

// A check box that paints its own title: attributed, and wrapped at words when asked. Its
// toolkit text is the plain title, for the accessibility bridge.
class CheckBoxWidget : public QCheckBox {
 public:
  AttributedString title;
  bool wraps = false;

  QSize sizeHint() const override {
    const int indicator = IndicatorWidth();
    const QSize text = AttributedTextPainter::Measure(title, font(), wraps ? width() - indicator : -1);
    return QSize(indicator + text.width() + 2, std::max(text.height(), 16));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    // The box stands beside the title's first line, however many lines the title wraps to.
    option.rect = QRect(1, 0, width() - 1, QFontMetrics(font()).height() + 2);
    painter.drawControl(QStyle::CE_CheckBox, option);
    const QRect text_rect = rect().adjusted(IndicatorWidth(), 0, 0, 0);
    AttributedTextPainter::Paint(&painter, text_rect, title, font(), palette(),
                                 palette().color(QPalette::WindowText), wraps, Qt::AlignLeft);
  }

  bool hitButton(const QPoint& point) const override { return rect().contains(point); }

 private:
  int IndicatorWidth() const {
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  }
};

// The disclosure triangle: one control that points right when closed and down when open, with
// no panel behind it in either state. Its toolkit text is its title, which it does not show.
class DisclosureWidget : public QToolButton {
 public:
  DisclosureWidget() {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
  }

  QSize sizeHint() const override { return QSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double half = kTriangleSide / 2;
    // Pointing right; open, it turns a quarter clockwise to point down.
    QPolygonF triangle;
    triangle << QPointF(-half * 0.75, -half) << QPointF(half * 0.85, 0)
             << QPointF(-half * 0.75, half);
    painter.translate(centre);
    if (isChecked()) painter.rotate(90);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::WindowText));
    painter.drawPolygon(triangle);
    painter.resetTransform();
    if (hasFocus()) AppearanceStyle::PaintFocusRing(&painter, QRectF(rect()), palette(), false);
  }
};

QAbstractButton* MakeWidget(ButtonType type) {
  switch (type) {
    case ButtonType::kPush:
      return new QPushButton();
    case ButtonType::kSwitch:
      return new CheckBoxWidget();
    case ButtonType::kDisclosure:
      return new DisclosureWidget();
    case ButtonType::kLabel: {
      auto* button = new QPushButton();
      button->setFlat(true);
      button->setStyleSheet("QPushButton { border: none; padding: 0px; text-align: left; }");
      return button;
    }
  }
  return nullptr;
}

QAbstractButton* AsButton(QWidget* widget) { return static_cast<QAbstractButton*>(widget); }

}  // namespace

Button::Button(const Rect& frame, ButtonType type) : Control(frame, MakeWidget(type)), type_(type) {
  QAbstractButton* button = AsButton(qtWidget());
  QObject::connect(button, &QAbstractButton::clicked, button, [this] { sendAction(); });
}

void Button::setTitle(const std::string& title) { setAttributedTitle(AttributedString(title)); }

void Button::setAttributedTitle(const AttributedString& title) {
  title_ = title;
  ApplyTitle();
}

void Button::ApplyTitle() {
  QAbstractButton* button = AsButton(qtWidget());
  if (type_ == ButtonType::kSwitch) static_cast<CheckBoxWidget*>(button)->title = title_;
  button->setText(EscapedMnemonic(title_.string()));
  button->update();
}

int64_t Button::state() const {
  return AsButton(qtWidget())->isChecked() ? kControlStateValueOn : kControlStateValueOff;
}

void Button::setState(int64_t state) {
  QAbstractButton* button = AsButton(qtWidget());
  if (button->isCheckable()) button->setChecked(state != kControlStateValueOff);
}

void Button::setWraps(bool wraps) {
  if (type_ != ButtonType::kSwitch) return;
  static_cast<CheckBoxWidget*>(qtWidget())->wraps = wraps;
  qtWidget()->update();
}

void Button::setKeyEquivalent(const std::string& key) {
  CHECK(key == kReturnKeyEquivalent && type_ == ButtonType::kPush)
      << "Only a push button takes a key equivalent, Return";
  auto* button = static_cast<QPushButton*>(qtWidget());
  button->setDefault(true);
  // Return and the keypad's Enter press the button wherever the focus is in its window, while
  // the button is shown and enabled (the toolkit's shortcuts of a hidden widget sleep).
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, button);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
      if (button->isEnabled()) button->click();
    });
  }
  key_equivalent_ = key;
}

void Button::performClick(Object*) { AsButton(qtWidget())->click(); }

Size Button::fittingSize() const {
  const QSize hint = qtWidget()->sizeHint();
  return Size{static_cast<double>(hint.width()), std::max(frame().size.height,
                                                          static_cast<double>(hint.height()))};
}

}  // namespace appkit
