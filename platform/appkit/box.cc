// Separator boxes: one line across the middle of the frame.
#include "platform/appkit/box.h"

#include <QPainter>
#include <QWidget>

namespace appkit {
namespace {

class SeparatorWidget : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.18f);
    painter.fillRect(QRect(0, height() / 2, width(), 1), line);
  }
};

}  // namespace

Box::Box(const Rect& frame) : View(frame, new SeparatorWidget()) {}

}  // namespace appkit
