// AppearanceStyle: the toolkit style of every widget of the layer. It draws check boxes and
// radio buttons so that the box or circle stands out from the window in either appearance,
// ticked or not (the toolkit's own boxes vanish on a dark window), push buttons with the
// default one in the accent colour, and the keyboard focus as a ring around the control.
// Internal to the window layer.
#ifndef PLATFORM_APPKIT_APPEARANCE_STYLE_H_
#define PLATFORM_APPKIT_APPEARANCE_STYLE_H_

#include <QColor>
#include <QPalette>
#include <QProxyStyle>

namespace appkit {

class AppearanceStyle : public QProxyStyle {
 public:
  AppearanceStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

  // The colour of the lines of controls drawn on the window: text colour over the window's,
  // half-way between the two.
  static QColor ControlLineColor(const QPalette& palette);
  // The ring of a control with the keyboard focus, inside |rect|.
  static void PaintFocusRing(QPainter* painter, const QRectF& rect, const QPalette& palette,
                             bool round);

 private:
  static void PaintPushButton(const QStyleOption* option, QPainter* painter);
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_APPEARANCE_STYLE_H_
