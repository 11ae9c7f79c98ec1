// The mouse's place, flipped to AppKit's screen coordinates.
#include "platform/appkit/event.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace appkit {

// static
Point Event::mouseLocation() {
  const QPoint position = QCursor::pos();
  QScreen* screen = QGuiApplication::primaryScreen();
  const double height = screen ? screen->geometry().height() : 0;
  return Point{static_cast<double>(position.x()), height - position.y()};
}

}  // namespace appkit
