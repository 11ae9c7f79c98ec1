// Buttons: push, check box (with an attributed, wrapping title), disclosure and label kinds.
#include "platform/appkit/button.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>

#include "platform/appkit/qt_conversions.h"

namespace appkit {
namespace {

// A check box that paints its own title: attributed, and wrapped at words when asked.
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
    AttributedTextPainter::Paint(&painter, text_rect, title, font(),
                                 palette().color(QPalette::WindowText), wraps, Qt::AlignLeft);
  }

  bool hitButton(const QPoint& point) const override { return rect().contains(point); }

 private:
  int IndicatorWidth() const {
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  }
};

QAbstractButton* MakeWidget(ButtonType type) {
  switch (type) {
    case ButtonType::kPush:
      return new QPushButton();
    case ButtonType::kSwitch:
      return new CheckBoxWidget();
    case ButtonType::kDisclosure: {
      auto* button = new QToolButton();
      button->setCheckable(true);
      button->setAutoRaise(true);
      button->setArrowType(Qt::RightArrow);
      QObject::connect(button, &QToolButton::toggled, button, [button](bool on) {
        button->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
      });
      return button;
    }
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
  if (type_ == ButtonType::kSwitch) {
    static_cast<CheckBoxWidget*>(button)->title = title_;
    button->update();
    return;
  }
  if (type_ == ButtonType::kDisclosure) return;  // The triangle has no title.
  button->setText(EscapedMnemonic(title_.string()));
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

void Button::performClick(Object*) { AsButton(qtWidget())->click(); }

Size Button::fittingSize() const {
  const QSize hint = qtWidget()->sizeHint();
  return Size{static_cast<double>(hint.width()), std::max(frame().size.height,
                                                          static_cast<double>(hint.height()))};
}

}  // namespace appkit
