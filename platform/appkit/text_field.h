// TextField: a label of plain or attributed text, on one line or wrapped at words.
#ifndef PLATFORM_APPKIT_TEXT_FIELD_H_
#define PLATFORM_APPKIT_TEXT_FIELD_H_

#include <string>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/control.h"
#include "platform/appkit/style.h"

namespace appkit {

class LabelWidget;

enum class TextAlignment { kLeft, kCenter, kRight };

class TextField : public Control {
 public:
  explicit TextField(const Rect& frame);

  std::string stringValue() const override;
  void setStringValue(const std::string& value) override;
  const AttributedString& attributedStringValue() const { return text_; }
  void setAttributedStringValue(const AttributedString& value);
  // The colour of text no attribute colours; the label colour (which follows the appearance)
  // until set.
  Color textColor() const;
  void setTextColor(const Color& color);
  void setAlignment(TextAlignment alignment);
  // Whether the text wraps at words inside the frame (else one line, cut at the edge).
  bool wraps() const { return wraps_; }
  void setWraps(bool wraps);

 protected:
  Size fittingSize() const override;

 private:
  LabelWidget* label() const;

  AttributedString text_;
  bool wraps_ = false;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_TEXT_FIELD_H_
