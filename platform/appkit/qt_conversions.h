// Conversions between the layer's plain values and the toolkit's, and the one way texts are
// painted (plain text with attribute ranges, never markup). Internal to the window layer.
#ifndef PLATFORM_APPKIT_QT_CONVERSIONS_H_
#define PLATFORM_APPKIT_QT_CONVERSIONS_H_

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QTextLayout>

#include <string>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/style.h"

namespace appkit {

QString ToQString(const std::string& text);
std::string FromQString(const QString& text);
// A title for a toolkit button or menu: "&" is shown as itself, never as a shortcut mark.
QString EscapedMnemonic(const std::string& text);
// A system colour takes its value from |palette| (the drawing widget's, the application's by
// default), so that it follows the appearance.
QColor ToQColor(const Color& color, const QPalette& palette);
QColor ToQColor(const Color& color);
Color FromQColor(const QColor& color);
QFont ToQFont(const Font& font);
QPalette PaletteFor(const Appearance& appearance);
QRect ToQRect(const Rect& rect);
// The format ranges of |text|'s runs over |base| (the control's own font), their colours
// resolved in |palette|.
QList<QTextLayout::FormatRange> FormatRanges(const AttributedString& text, const QFont& base,
                                             const QPalette& palette);

// Lays out and paints an attributed text in a rectangle: one line, or wrapped at words.
class AttributedTextPainter {
 public:
  // The size the text needs: one line when |width| is negative, else wrapped at |width|.
  static QSize Measure(const AttributedString& text, const QFont& font, int width);
  // Paints |text| in |rect| with |color| where no run sets one, system colours resolved in
  // |palette|; |alignment| is horizontal.
  static void Paint(QPainter* painter, const QRect& rect, const AttributedString& text,
                    const QFont& font, const QPalette& palette, const QColor& color, bool wrap,
                    Qt::Alignment alignment);
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_QT_CONVERSIONS_H_
