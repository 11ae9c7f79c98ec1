// Progress indicators painted by the layer, so their animation can be frozen for pictures.
#include "platform/appkit/progress_indicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/appkit/qt_conversions.h"

namespace appkit {
namespace {

constexpr int kSpinnerTicks = 12;
constexpr int kAnimationIntervalMillis = 60;
constexpr int kBarThickness = 6;

bool g_animations_frozen = false;

}  // namespace

class ProgressWidget : public QWidget {
 public:
  explicit ProgressWidget(const ProgressIndicator* indicator) : indicator_(indicator) {
    timer_.setInterval(kAnimationIntervalMillis);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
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
    update();
  }

  int steps() const { return steps_; }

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
    const double side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double outer = side / 2;
    const double inner = outer * 0.45;
    QColor tick = palette().color(QPalette::WindowText);
    QPen pen;
    pen.setWidthF(std::max(1.5, side / 12));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpinnerTicks; ++i) {
      // The leading tick is the darkest; the others fade behind it.
      const int age = ((i - phase_) % kSpinnerTicks + kSpinnerTicks) % kSpinnerTicks;
      tick.setAlphaF(static_cast<float>(1.0 - 0.75 * age / kSpinnerTicks));
      pen.setColor(tick);
      painter->setPen(pen);
      const double angle = -2 * M_PI * i / kSpinnerTicks;
      const QPointF direction(std::sin(angle), -std::cos(angle));
      painter->drawLine(centre + direction * inner, centre + direction * (outer - pen.widthF() / 2));
    }
  }

  void PaintBar(QPainter* painter) {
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
      if (filled.width() > 0) painter->drawRoundedRect(filled, kBarThickness / 2.0, kBarThickness / 2.0);
      return;
    }
    // A stripe of a quarter of the track travelling across it.
    const double stripe = track.width() / 4;
    const double travel = track.width() + stripe;
    const double offset = std::fmod(phase_ * track.width() / 40.0, travel) - stripe;
    painter->save();
    QPainterPath clip;
    clip.addRoundedRect(track, kBarThickness / 2.0, kBarThickness / 2.0);
    painter->setClipPath(clip);
    painter->drawRect(QRectF(track.left() + offset, track.top(), stripe, track.height()));
    painter->restore();
  }

  const ProgressIndicator* indicator_;
  QTimer timer_;
  int phase_ = 0;
  int steps_ = 0;
};

ProgressIndicator::ProgressIndicator(const Rect& frame)
    : Control(frame, new ProgressWidget(this)) {}

ProgressIndicator::~ProgressIndicator() = default;

ProgressWidget* ProgressIndicator::widget() const {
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
  min_ = value;
  setDoubleValue(value_);
}

void ProgressIndicator::setMaxValue(double value) {
  max_ = value;
  setDoubleValue(value_);
}

void ProgressIndicator::setDoubleValue(double value) {
  value_ = std::clamp(value, min_, std::max(min_, max_));
  widget()->update();
}

void ProgressIndicator::startAnimation(Object*) {
  animating_ = true;
  widget()->SetAnimating(true);
}

void ProgressIndicator::stopAnimation(Object*) {
  animating_ = false;
  widget()->SetAnimating(false);
}

void ProgressIndicator::setAppearance(const std::optional<Appearance>& appearance) {
  appearance_ = appearance;
  widget()->setPalette(appearance ? PaletteFor(*appearance) : QPalette());
  // Without an appearance of its own it follows the application's palette again.
  if (!appearance) widget()->setAttribute(Qt::WA_SetPalette, false);
  widget()->update();
}

int ProgressIndicator::animationStepsForTesting() const { return widget()->steps(); }

// static
void ProgressIndicator::SetAnimationsFrozenForTesting(bool frozen) { g_animations_frozen = frozen; }

Size ProgressIndicator::fittingSize() const { return frame().size; }

}  // namespace appkit
