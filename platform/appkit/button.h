// Button: a push button, a check box, an on/off disclosure triangle or a borderless label that
// acts as a button. Titles are plain text ("&" shows as itself); a check box's title may be
// attributed (a bold prefix) and wrap at words. A disclosure triangle shows no title, but a
// screen reader reads it. A push button whose key equivalent is Return is the window's default
// button.
#ifndef PLATFORM_APPKIT_BUTTON_H_
#define PLATFORM_APPKIT_BUTTON_H_

#include <cstdint>
#include <string>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/control.h"

namespace appkit {

enum class ButtonType { kPush, kSwitch, kDisclosure, kLabel };

// Button states.
inline constexpr int64_t kControlStateValueOff = 0;
inline constexpr int64_t kControlStateValueOn = 1;

class Button : public Control {
 public:
  Button(const Rect& frame, ButtonType type);

  ButtonType buttonType() const { return type_; }
  const std::string& title() const { return title_.string(); }
  void setTitle(const std::string& title);
  const AttributedString& attributedTitle() const { return title_; }
  void setAttributedTitle(const AttributedString& title);
  // On (1) or off (0); a push or label button is always off.
  int64_t state() const;
  void setState(int64_t state);
  int64_t integerValue() const override { return state(); }
  void setIntegerValue(int64_t value) override { setState(value); }
  std::string stringValue() const override { return std::to_string(state()); }
  // Whether a check box's title wraps at words (its last line is not cut short).
  void setWraps(bool wraps);

  const std::string& keyEquivalent() const { return key_equivalent_; }
  // Only "\r" (Return), on a push button.
  void setKeyEquivalent(const std::string& key);

  // Presses the button as a click does: toggles an on/off button, then sends the action.
  void performClick(Object* sender);

 protected:
  Size fittingSize() const override;

 private:
  void ApplyTitle();

  ButtonType type_;
  AttributedString title_;
  std::string key_equivalent_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_BUTTON_H_
