// Control: a view the user acts on, which sends its action, holds a value and can size itself
// to its content.
#ifndef PLATFORM_APPKIT_CONTROL_H_
#define PLATFORM_APPKIT_CONTROL_H_

#include <cstdint>
#include <string>

#include "platform/appkit/object.h"
#include "platform/appkit/style.h"
#include "platform/appkit/view.h"

namespace appkit {

class Control : public View {
 public:
  virtual std::string stringValue() const;
  virtual void setStringValue(const std::string& value);
  virtual int64_t integerValue() const;
  virtual void setIntegerValue(int64_t value);

  const Font& font() const { return font_; }
  void setFont(const Font& font);
  bool isEnabled() const;
  void setEnabled(bool enabled);

  // What the control sends when the user acts on it.
  void setAction(Action action) { action_ = std::move(action); }
  // Sends the action, with the control as the sender, as the user's act does.
  void sendAction();

  // Sizes the control to its content, keeping its origin.
  void sizeToFit();

 protected:
  Control(const Rect& frame, QWidget* widget);
  // The size the content needs.
  virtual Size fittingSize() const = 0;

 private:
  Action action_;
  Font font_;
  std::string string_value_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_CONTROL_H_
