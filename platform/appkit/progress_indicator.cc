// Progress indicators painted by the layer, so their animation can be frozen for pictures, and
// read by a screen reader through an accessible interface of their own: a bar with its value,
// or a busy indicator.
#include "platform/appkit/progress_indicator.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/appkit/qt_conversions.h"

namespace appkit {
namespace {

// The number of ticks around the spinner, and also the period of phase_ in the tick-age formula.
constexpr int kSpinnerTicks = 12;
// The timer interval: each timeout counts one step and, unless animations are frozen, advances the
// phase by one.
constexpr int kAnimationIntervalMillis = 60;
// The height of the bar's track in pixels; it is also the corner diameter of the rounded track and
// fill.
constexpr int kBarThickness = 6;

// Shared by every indicator. While it is set the timers still tick and count steps, but phase_
// stops, so each paint draws the same picture.
bool g_animations_frozen = false;

}  // namespace

// A determinate bar is a progress bar with its value; a spinner or an indeterminate bar is a
// busy one, without a value.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  // The role is always ProgressBar; the busy and value behaviour depends on the indicator's style,
  // read on each query.
  ProgressAccessible(QWidget* widget, const ProgressIndicator* indicator)
      : QAccessibleWidget(widget, QAccessible::ProgressBar), indicator_(indicator) {}

  static QAccessibleInterface* Factory(const QString& class_name, QObject* object);

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Busy only for a spinner or an indeterminate bar that is animating; a determinate bar is
    // never busy.
    state.busy = !HasValue() && indicator_->isAnimating();
    // A spinner that does not spin is not drawn.
    if (indicator_->style() == ProgressIndicatorStyle::kSpinning && !indicator_->isAnimating())
      state.invisible = true;
    return state;
  }

  QString text(QAccessible::Text type) const override {
    // The percentage is rounded: with min 0, max 200 and value 50, Percent gives 25, so the text
    // is "25%".
    if (type == QAccessible::Value && HasValue()) return QString::number(Percent()) + "%";
    return QAccessibleWidget::text(type);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // Busy indicators offer no value interface at all, so a screen reader finds no value to read
    // for them.
    if (type == QAccessible::ValueInterface && HasValue())
      return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override { return indicator_->doubleValue(); }
  // The user does not set a progress.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return indicator_->maxValue(); }
  QVariant minimumValue() const override { return indicator_->minValue(); }
  // Zero step size, matching setCurrentValue, which ignores what it is given.
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  bool HasValue() const {
    return indicator_->style() == ProgressIndicatorStyle::kBar && !indicator_->isIndeterminate();
  }
  int Percent() const {
    const double span = indicator_->maxValue() - indicator_->minValue();
    // A span of zero or less (max not above min) reads as 0%.
    return span > 0 ? static_cast<int>(std::lround(
                          100 * (indicator_->doubleValue() - indicator_->minValue()) / span))
                    : 0;
  }

  const ProgressIndicator* indicator_;
};

class ProgressWidget : public QWidget {
 public:
  explicit ProgressWidget(const ProgressIndicator* indicator) : indicator_(indicator) {
    // Once for each application: the toolkit forgets its factories when one ends.
    QAccessible::installFactory(&ProgressAccessible::Factory);
    // The timer only runs between SetAnimating(true) and SetAnimating(false).
    timer_.setInterval(kAnimationIntervalMillis);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      // steps_ counts every timeout, frozen or not, so tests can see the timer run while the
      // picture stays fixed.
      ++steps_;
      if (!g_animations_frozen) ++phase_;
      update();
    });
  }

  void SetAnimating(bool animating) {
    if (animating) {
      timer_.start();
    } else {
      timer_.stop();
    }
    // Repainting on stop is what makes a stopped spinner vanish, since PaintSpinner then draws
    // nothing.
    update();
  }

  int steps() const { return steps_; }
  const ProgressIndicator* indicator() const { return indicator_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (indicator_->style() == ProgressIndicatorStyle::kSpinning) {
      PaintSpinner(&painter);
    } else {
      PaintBar(&painter);
    }
  }

 private:
  void PaintSpinner(QPainter* painter) {
    // A spinner that is not animating is not shown, as the platform's default has it.
    if (!indicator_->isAnimating()) return;
    // The shorter side sets the size, so the spinner stays round in a wide or tall frame. The
    // ticks run from 45% of the radius to its edge.
    const double side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double outer = side / 2;
    const double inner = outer * 0.45;
    QColor tick = palette().color(QPalette::WindowText);
    QPen pen;
    // The pen is a twelfth of the side, but never thinner than 1.5.
    pen.setWidthF(std::max(1.5, side / 12));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpinnerTicks; ++i) {
      // The leading tick is the darkest; the others fade behind it.
      const int age = ((i - phase_) % kSpinnerTicks + kSpinnerTicks) % kSpinnerTicks;
      tick.setAlphaF(static_cast<float>(1.0 - 0.75 * age / kSpinnerTicks));
      pen.setColor(tick);
      painter->setPen(pen);
      // Tick 0 points straight up, since direction is (sin, -cos) with y growing downward; tick 3
      // points left.
      const double angle = -2 * M_PI * i / kSpinnerTicks;
      const QPointF direction(std::sin(angle), -std::cos(angle));
      // The outer end is pulled in by half the pen width, so the round cap stays inside the
      // widget.
      painter->drawLine(centre + direction * inner, centre + direction * (outer - pen.widthF() / 2));
    }
  }

  void PaintBar(QPainter* painter) {
    // The half-pixel left offset and the width minus one keep the antialiased edges on whole
    // pixels; the track is centred vertically.
    const QRectF track(0.5, (height() - kBarThickness) / 2.0, width() - 1.0, kBarThickness);
    QColor groove = palette().color(QPalette::WindowText);
    groove.setAlphaF(0.12f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(groove);
    painter->drawRoundedRect(track, kBarThickness / 2.0, kBarThickness / 2.0);
    painter->setBrush(palette().color(QPalette::Highlight));
    if (!indicator_->isIndeterminate()) {
      const double span = indicator_->maxValue() - indicator_->minValue();
      const double fraction =
          span > 0 ? (indicator_->doubleValue() - indicator_->minValue()) / span : 0;
      QRectF filled = track;
      filled.setWidth(track.width() * std::clamp(fraction, 0.0, 1.0));
      // A fill of zero width is skipped, so nothing at all is drawn at the minimum.
      if (filled.width() > 0) painter->drawRoundedRect(filled, kBarThickness / 2.0, kBarThickness / 2.0);
      return;
    }
    // A stripe of a quarter of the track travelling across it.
    const double stripe = track.width() / 4;
    const double travel = track.width() + stripe;
    // Each step moves the stripe by width/40, starting fully off the left end. On a 200-wide track
    // the stripe is 50 wide and the travel is 250, so one pass takes 50 steps, which is 3 seconds
    // at 60 ms a step.
    const double offset = std::fmod(phase_ * track.width() / 40.0, travel) - stripe;
    painter->save();
    QPainterPath clip;
    clip.addRoundedRect(track, kBarThickness / 2.0, kBarThickness / 2.0);
    // Clipping to the rounded track keeps the stripe from drawing past its ends as it enters and
    // leaves.
    painter->setClipPath(clip);
    painter->drawRect(QRectF(track.left() + offset, track.top(), stripe, track.height()));
    painter->restore();
  }

  const ProgressIndicator* indicator_;
  QTimer timer_;
  int phase_ = 0;
  int steps_ = 0;
};

// static
QAccessibleInterface* ProgressAccessible::Factory(const QString&, QObject* object) {
  // The factory is asked about every widget, so it answers only for progress widgets and returns
  // null for all others.
  auto* widget = dynamic_cast<ProgressWidget*>(object);
  return widget ? new ProgressAccessible(widget, widget->indicator()) : nullptr;
}

// The widget keeps |this| and reads the indicator's state only when it paints or is queried.
ProgressIndicator::ProgressIndicator(const Rect& frame)
    : Control(frame, new ProgressWidget(this)) {}

ProgressIndicator::~ProgressIndicator() = default;

ProgressWidget* ProgressIndicator::widget() const {
  // The static cast holds because the constructor always passes a ProgressWidget.
  return static_cast<ProgressWidget*>(qtWidget());
}

void ProgressIndicator::setStyle(ProgressIndicatorStyle style) {
  style_ = style;
  widget()->update();
}

void ProgressIndicator::setIndeterminate(bool indeterminate) {
  indeterminate_ = indeterminate;
  widget()->update();
}

void ProgressIndicator::setMinValue(double value) {
  // Re-clamps the current value to the new range: raising min to 10 while the value is 5 makes the
  // value 10.
  min_ = value;
  setDoubleValue(value_);
}

void ProgressIndicator::setMaxValue(double value) {
  max_ = value;
  setDoubleValue(value_);
}

void ProgressIndicator::setDoubleValue(double value) {
  // The upper bound max(min_, max_) keeps clamp's bounds in order. When max is below min, every
  // value becomes min.
  const double clamped = std::clamp(value, min_, std::max(min_, max_));
  const bool changed = clamped != value_;
  value_ = clamped;
  widget()->update();
  // A value-change event is sent only when the clamped value really changed and accessibility is
  // active.
  if (changed && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(widget(), value_);
    QAccessible::updateAccessibility(&event);
  }
}

void ProgressIndicator::startAnimation(Object*) { SetAnimating(true); }

void ProgressIndicator::stopAnimation(Object*) { SetAnimating(false); }

void ProgressIndicator::SetAnimating(bool animating) {
  const bool changed = animating != animating_;
  animating_ = animating;
  widget()->SetAnimating(animating);
  // Both busy and invisible are reported, because state() derives both from whether the indicator
  // is animating.
  if (changed && QAccessible::isActive()) {
    QAccessible::State states;
    states.busy = true;
    states.invisible = true;
    QAccessibleStateChangeEvent event(widget(), states);
    QAccessible::updateAccessibility(&event);
  }
}

void ProgressIndicator::setAppearance(const std::optional<Appearance>& appearance) {
  appearance_ = appearance;
  // Without an appearance the widget gets a default palette, and the attribute is then cleared
  // below.
  widget()->setPalette(appearance ? PaletteFor(*appearance) : QPalette());
  // Without an appearance of its own it follows the application's palette again.
  if (!appearance) widget()->setAttribute(Qt::WA_SetPalette, false);
  widget()->update();
}

// Counts timer ticks, including those while animations are frozen.
int ProgressIndicator::animationStepsForTesting() const { return widget()->steps(); }

// static
void ProgressIndicator::SetAnimationsFrozenForTesting(bool frozen) { g_animations_frozen = frozen; }

// There is no intrinsic size: the fitting size is whatever the frame already is.
Size ProgressIndicator::fittingSize() const { return frame().size; }

}  // namespace appkit
