// Check boxes and radio buttons drawn by the layer over the toolkit's own style.
#include "platform/appkit/appearance_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace appkit {
namespace {

// A box of 14 pixels with room for the focus ring around it.
constexpr int kIndicatorSide = 18;
// Stroke width of the outline of a check box or radio button.
constexpr double kLineWidth = 1.5;
// The face of a push button inside its frame, leaving room for the focus ring.
constexpr int kFaceInset = 3;
// Pen width of the focus ring. Insets of half this width keep the stroke inside the given
// rectangle.
constexpr double kFocusRingWidth = 2;

// |top| painted over |bottom| with |top|'s own alpha.
QColor Over(const QColor& top, const QColor& bottom) {
  // The result is opaque. For example, black at alpha 0.5 over white gives 0.5 grey on each
  // channel.
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Linear blend that ignores alpha. A weight of 1 gives a, and 0 gives b.
QColor Mix(const QColor& a, const QColor& b, double weight_of_a) {
  const double w = weight_of_a;
  return QColor::fromRgbF(static_cast<float>(a.redF() * w + b.redF() * (1 - w)),
                          static_cast<float>(a.greenF() * w + b.greenF() * (1 - w)),
                          static_cast<float>(a.blueF() * w + b.blueF() * (1 - w)));
}

}  // namespace

// The proxy draws everything it does not override through the Fusion style.
AppearanceStyle::AppearanceStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

int AppearanceStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
  switch (metric) {
    // Check boxes and radio buttons share one square of kIndicatorSide, so their labels line up.
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
      return kIndicatorSide;
    case PM_ButtonMargin:
      // Room for the focus ring around a button's face, which a title sized to fit must leave.
      return QProxyStyle::pixelMetric(metric, option, widget) + 2 * kFaceInset;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

// static
QColor AppearanceStyle::ControlLineColor(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  // The text colour is first flattened onto the window, then weighted 0.55 against it. For
  // example, opaque white text on a 0.2 grey window gives 0.55 * 1 + 0.45 * 0.2 = 0.64 grey.
  return Mix(Over(palette.color(QPalette::WindowText), window), window, 0.55);
}

// static
void AppearanceStyle::PaintFocusRing(QPainter* painter, const QRectF& rect,
                                     const QPalette& palette, bool round) {
  // save and restore keep the pen, brush and hints of the caller's painter unchanged.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPen pen(palette.color(QPalette::Highlight), kFocusRingWidth);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  const QRectF ring = rect.adjusted(kFocusRingWidth / 2, kFocusRingWidth / 2,
                                    -kFocusRingWidth / 2, -kFocusRingWidth / 2);
  if (round) {
    painter->drawEllipse(ring);
  } else {
    painter->drawRoundedRect(ring, 4, 4);
  }
  painter->restore();
}

void AppearanceStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
  // Every push button panel is painted by PaintPushButton, and the base style never draws it.
  if (element == PE_PanelButtonCommand) {
    PaintPushButton(option, painter);
    return;
  }
  if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const bool radio = element == PE_IndicatorRadioButton;
  const bool on = option->state & State_On;
  const bool mixed = option->state & State_NoChange;
  const QPalette& palette = option->palette;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // A disabled control is drawn at half opacity. restore below resets that opacity before the
  // focus ring.
  if (!(option->state & State_Enabled)) painter->setOpacity(0.5);
  const double side = std::min(option->rect.width(), option->rect.height());
  // Centres a square in the option rect. For example, a 30x18 rect gives side 18 and an x offset
  // of 6.
  const QRectF outer(option->rect.x() + (option->rect.width() - side) / 2,
                     option->rect.y() + (option->rect.height() - side) / 2, side, side);
  // Room for the focus ring around the box.
  const QRectF box = outer.adjusted(2, 2, -2, -2);
  // Half the line width inward, 0.75, keeps the whole 1.5 pixel stroke inside the box.
  const QRectF line = box.adjusted(kLineWidth / 2, kLineWidth / 2, -kLineWidth / 2, -kLineWidth / 2);
  const QColor accent = palette.color(QPalette::Highlight);
  painter->setPen(QPen(on || mixed ? accent : ControlLineColor(palette), kLineWidth));
  painter->setBrush(on || mixed ? accent : palette.color(QPalette::Base));
  if (radio) {
    painter->drawEllipse(line);
  } else {
    painter->drawRoundedRect(line, 3, 3);
  }
  const QColor mark = palette.color(QPalette::HighlightedText);
  if (radio && on) {
    // The dot is 36% of the box. With an 18 pixel indicator the box is 14, so the dot is about 5
    // pixels across.
    const double dot = box.width() * 0.36;
    painter->setPen(Qt::NoPen);
    painter->setBrush(mark);
    painter->drawEllipse(box.center(), dot / 2, dot / 2);
  } else if (!radio && (on || mixed)) {
    // The mark scales with the box but never falls below 1.5. A 14 pixel box gives a 2 pixel pen.
    QPen pen(mark, std::max(1.5, box.width() / 7));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const double w = box.width();
    const QPointF o = box.topLeft();
    // The mixed state draws a horizontal dash instead of the tick.
    if (mixed) {
      painter->drawLine(o + QPointF(w * 0.28, w * 0.5), o + QPointF(w * 0.72, w * 0.5));
    } else {
      QPainterPath tick;
      tick.moveTo(o + QPointF(w * 0.26, w * 0.52));
      tick.lineTo(o + QPointF(w * 0.43, w * 0.69));
      tick.lineTo(o + QPointF(w * 0.74, w * 0.32));
      painter->drawPath(tick);
    }
  }
  painter->restore();
  // Drawn after restore, so the ring is not dimmed by the disabled opacity, and drawn on outer,
  // not on box.
  if (option->state & State_HasFocus) PaintFocusRing(painter, outer, palette, radio);
}

void AppearanceStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  // qstyleoption_cast returns null for options that are not button options, so the features check
  // only runs on a real button option.
  if (element == CE_PushButtonLabel && button &&
      (button->features & QStyleOptionButton::DefaultButton)) {
    // The default button's title in the colour that reads on the accent.
    QStyleOptionButton title = *button;
    // Only this copy's palette changes; the caller's option stays as it was.
    title.palette.setColor(QPalette::ButtonText, option->palette.color(QPalette::HighlightedText));
    QProxyStyle::drawControl(element, &title, painter, widget);
    return;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

// static
void AppearanceStyle::PaintPushButton(const QStyleOption* option, QPainter* painter) {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  const bool preferred = button && (button->features & QStyleOptionButton::DefaultButton);
  const QPalette& palette = option->palette;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (!(option->state & State_Enabled)) painter->setOpacity(0.5);
  // The face inside the room of the focus ring; the default button in the accent colour.
  const QRectF face =
      QRectF(option->rect).adjusted(kFaceInset, kFaceInset, -kFaceInset, -kFaceInset);
  QColor fill = preferred ? palette.color(QPalette::Highlight) : palette.color(QPalette::Button);
  // darker(125) divides the brightness by 1.25 while the button is pressed or on.
  if (option->state & (State_Sunken | State_On)) fill = fill.darker(125);
  // The default button's outline is its fill made 20% lighter, so it has no grey edge on the
  // accent.
  painter->setPen(QPen(preferred ? fill.lighter(120) : ControlLineColor(palette), 1));
  painter->setBrush(fill);
  // The half-pixel inset centres the 1 pixel outline on whole pixels so it draws sharp.
  painter->drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter->restore();
  if (option->state & State_HasFocus) {
    QPalette ring = palette;
    // Around the accent-coloured default button the ring stands apart in a lighter tone.
    ring.setColor(QPalette::Highlight, palette.color(QPalette::Highlight).lighter(160));
    // The ring is painted on the full rect, outside the inset face, after restore, so it is not
    // dimmed.
    PaintFocusRing(painter, QRectF(option->rect), ring, false);
  }
}

}  // namespace appkit
