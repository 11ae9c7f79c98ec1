// Controls: value, font, action and fitting size common to every kind.
#include "platform/appkit/control.h"

#include <QWidget>

#include <string>

#include "platform/appkit/qt_conversions.h"

namespace appkit {

// The widget takes the default-constructed Font at once, so it matches font() even if setFont is
// never called.
Control::Control(const Rect& frame, QWidget* widget) : View(frame, widget) {
  widget->setFont(ToQFont(font_));
}

std::string Control::stringValue() const { return string_value_; }

void Control::setStringValue(const std::string& value) { string_value_ = value; }

int64_t Control::integerValue() const {
  const std::string value = stringValue();
  char* end = nullptr;
  // strtoll reads a leading base-10 number after any spaces, so "42 apples" gives 42; with no
  // digits at the start, end stays at the start and the value is 0. A subclass's override of
  // stringValue feeds this too.
  const long long parsed = strtoll(value.c_str(), &end, 10);
  return end == value.c_str() ? 0 : parsed;
}

void Control::setIntegerValue(int64_t value) { setStringValue(std::to_string(value)); }

void Control::setFont(const Font& font) {
  font_ = font;
  qtWidget()->setFont(ToQFont(font));
  qtWidget()->update();
}

bool Control::isEnabled() const { return qtWidget()->isEnabled(); }

void Control::setEnabled(bool enabled) { qtWidget()->setEnabled(enabled); }

void Control::sendAction() {
  if (action_) action_(this);
}

void Control::sizeToFit() {
  // fittingSize is each subclass's own measure; setFrameSize leaves the origin where it is.
  const Size size = fittingSize();
  setFrameSize(size);
}

}  // namespace appkit
