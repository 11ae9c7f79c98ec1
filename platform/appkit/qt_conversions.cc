// The layer's values in the toolkit's terms.
#include "platform/appkit/qt_conversions.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace appkit {
namespace {

// Lays |text| out in |layout|, wrapped at |width| (unbounded when negative); the height used.
double LayOut(QTextLayout* layout, double width, bool wrap) {
  // Lines are stacked downward from y = 0, each placed under the one before, so the returned
  // height is the sum of the line heights: three lines of 16 pixels give 48.
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->beginLayout();
  double y = 0;
  for (;;) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    // The width bounds lines only when wrapping and non-negative; with NoWrap, each paragraph
    // stays on one line however long it is.
    if (wrap && width >= 0) line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  return y;
}

}  // namespace

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

std::string FromQString(const QString& text) { return text.toStdString(); }

QString EscapedMnemonic(const std::string& text) {
  QString escaped = ToQString(text);
  // Each ampersand is doubled, so "Save & Quit" becomes "Save && Quit", which the toolkit shows as
  // a single "&" with no shortcut letter.
  escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
  return escaped;
}

QColor ToQColor(const Color& color, const QPalette& palette) {
  // Only kLabel is looked up in the palette; kNone falls through to the colour's own stored
  // components.
  switch (color.system) {
    case SystemColor::kLabel:
      return palette.color(QPalette::WindowText);
    case SystemColor::kNone:
      break;
  }
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

// Uses the application's palette, so a label colour follows the application's appearance rather
// than a widget's.
QColor ToQColor(const Color& color) { return ToQColor(color, QGuiApplication::palette()); }

Color FromQColor(const QColor& color) {
  return Color{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

QFont ToQFont(const Font& font) {
  // A point of the layer's callers is one pixel at the normal scale, as on their platform.
  QFont qfont;
  // The size is rounded to the nearest whole pixel and is never below 1: 12.6 becomes 13, and 0.3
  // rounds to 0 and is raised to 1.
  qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSize))));
  qfont.setBold(font.bold);
  return qfont;
}

QPalette PaletteFor(const Appearance& appearance) {
  // Every text colour reads at 4.5:1 or more on the colours it is drawn on (the window, a
  // button, the selection), and the lines of unticked boxes at 3:1 or more on the window; the
  // dark window is dark enough for the link colour of the terms text.
  QPalette palette;
  // The light palette returns early and leaves Light and Dark at a default palette's values; only
  // the dark one sets those two roles.
  if (!appearance.isDark()) {
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 216));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    palette.setColor(QPalette::Text, QColor(0, 0, 0, 216));
    palette.setColor(QPalette::Button, QColor(250, 250, 250));
    palette.setColor(QPalette::ButtonText, QColor(0, 0, 0, 216));
    palette.setColor(QPalette::Highlight, QColor(0, 100, 220));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Mid, QColor(190, 190, 190));
    return palette;
  }
  palette.setColor(QPalette::Window, QColor(20, 20, 22));
  palette.setColor(QPalette::WindowText, QColor(255, 255, 255, 216));
  palette.setColor(QPalette::Base, QColor(30, 30, 32));
  palette.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
  palette.setColor(QPalette::Text, QColor(255, 255, 255, 216));
  palette.setColor(QPalette::Button, QColor(78, 78, 82));
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(0, 100, 220));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Mid, QColor(80, 80, 84));
  palette.setColor(QPalette::Light, QColor(110, 110, 114));
  palette.setColor(QPalette::Dark, QColor(12, 12, 14));
  return palette;
}

QRect ToQRect(const Rect& rect) {
  // The edges are rounded one by one and the size is taken from them, so rectangles sharing an
  // edge stay flush: x 0.4 and width 10.2 give left 0 and right lround(10.6) = 11, so width 11.
  const int left = static_cast<int>(std::lround(rect.minX()));
  const int top = static_cast<int>(std::lround(rect.minY()));
  const int right = static_cast<int>(std::lround(rect.maxX()));
  const int bottom = static_cast<int>(std::lround(rect.maxY()));
  return QRect(left, top, right - left, bottom - top);
}

QList<QTextLayout::FormatRange> FormatRanges(const AttributedString& text, const QFont& base,
                                             const QPalette& palette) {
  QList<QTextLayout::FormatRange> ranges;
  for (const AttributedString::Run& run : text.runs()) {
    QTextLayout::FormatRange range;
    range.start = static_cast<int>(run.range.location);
    range.length = static_cast<int>(run.range.length);
    // A run sets only the attributes it carries; anything it leaves unset comes from the base font
    // and the painter's pen.
    if (run.foreground) range.format.setForeground(ToQColor(*run.foreground, palette));
    if (run.underline) range.format.setFontUnderline(true);
    if (run.font) {
      QFont font = ToQFont(*run.font);
      // The run's font keeps the control's font families, so a run changes only size and weight.
      font.setFamilies(base.families());
      range.format.setFont(font);
    }
    ranges.push_back(range);
  }
  return ranges;
}

// static
QSize AttributedTextPainter::Measure(const AttributedString& text, const QFont& font, int width) {
  QTextLayout layout(ToQString(text.string()), font);
  // A default palette is enough here, because colours do not change the measured size.
  layout.setFormats(FormatRanges(text, font, QPalette()));
  const double height = LayOut(&layout, width, width >= 0);
  double used = 0;
  // The size is the widest line's natural text width, not the wrap width, so short text wrapped at
  // 300 can measure narrower than 300.
  for (int i = 0; i < layout.lineCount(); ++i) used = std::max(used, layout.lineAt(i).naturalTextWidth());
  // The height is never less than one line of the font, so an empty text still measures one line
  // high.
  const int min_height = QFontMetrics(font).height();
  return QSize(static_cast<int>(std::ceil(used)),
               std::max(min_height, static_cast<int>(std::ceil(height))));
}

// static
void AttributedTextPainter::Paint(QPainter* painter, const QRect& rect,
                                  const AttributedString& text, const QFont& font,
                                  const QPalette& palette, const QColor& color, bool wrap,
                                  Qt::Alignment alignment) {
  QTextLayout layout(ToQString(text.string()), font);
  layout.setFormats(FormatRanges(text, font, palette));
  // The rectangle's height plays no part in the layout; lines past its bottom are cut off by the
  // clip set below.
  LayOut(&layout, rect.width(), wrap);
  painter->save();
  painter->setPen(color);
  painter->setClipRect(rect);
  // Each line keeps the y that LayOut gave it and gets a new x. When both AlignHCenter and
  // AlignRight are set, the right-alignment test comes second and wins.
  for (int i = 0; i < layout.lineCount(); ++i) {
    QTextLine line = layout.lineAt(i);
    double x = 0;
    if (alignment & Qt::AlignHCenter) x = (rect.width() - line.naturalTextWidth()) / 2;
    if (alignment & Qt::AlignRight) x = rect.width() - line.naturalTextWidth();
    line.setPosition(QPointF(x, line.y()));
  }
  // Lines are drawn relative to the rectangle's top-left corner; restore then undoes the pen and
  // the clip.
  layout.draw(painter, rect.topLeft());
  painter->restore();
}

}  // namespace appkit
