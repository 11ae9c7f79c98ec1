// AttributedString: a text with attributes on ranges of it (foreground colour, single underline,
// font), as text fields, button titles and text views show it. Ranges count UTF-16 code units,
// as the text views' selections do. The text is always shown as plain text: nothing in it is
// markup.
#ifndef PLATFORM_APPKIT_ATTRIBUTED_STRING_H_
#define PLATFORM_APPKIT_ATTRIBUTED_STRING_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/style.h"

namespace appkit {

class AttributedString {
 public:
  // The attributes given to one range; unset ones are the control's own.
  struct Run {
    Range range;
    std::optional<Color> foreground;
    bool underline = false;
    std::optional<Font> font;
  };

  AttributedString() = default;
  explicit AttributedString(std::string text) : text_(std::move(text)) {}

  // The text, UTF-8.
  const std::string& string() const { return text_; }
  // The length in UTF-16 code units.
  uint64_t length() const;
  // The first occurrence of |needle| (UTF-16 units), or {kNotFound, 0}; an empty needle is not
  // found.
  Range rangeOfString(const std::string& needle) const;

  // Each clips |range| to the text; later runs win where they overlap earlier ones.
  void addForegroundColor(const Color& color, Range range);
  void addUnderline(Range range);
  void addFont(const Font& font, Range range);

  const std::vector<Run>& runs() const { return runs_; }

 private:
  void AddRun(Run run);

  std::string text_;
  std::vector<Run> runs_;
};

// The UTF-16 length of the UTF-8 |text| (invalid bytes count one unit each).
uint64_t Utf16Length(const std::string& text);

}  // namespace appkit

#endif  // PLATFORM_APPKIT_ATTRIBUTED_STRING_H_
