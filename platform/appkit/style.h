// Colours, fonts and appearances of the window layer, as plain values.
#ifndef PLATFORM_APPKIT_STYLE_H_
#define PLATFORM_APPKIT_STYLE_H_

#include <optional>
#include <string>
#include <utility>

namespace appkit {

// The system colours whose value the appearance decides when the colour is drawn.
enum class SystemColor { kNone, kLabel };

// An sRGB colour, each component from 0 to 1, or a system colour that follows the appearance
// (its components then unused).
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  SystemColor system = SystemColor::kNone;

  static Color colorWithRGBA(double red, double green, double blue, double alpha) {
    return Color{red, green, blue, alpha};
  }
  static Color blackColor() { return Color{0, 0, 0, 1}; }
  // The colour of text that reads on the window's background: dark on the light appearance,
  // light on the dark one.
  static Color labelColor() { return Color{0, 0, 0, 1, SystemColor::kLabel}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// The system font at a size, regular or bold.
struct Font {
  double pointSize = 13;
  bool bold = false;

  static Font systemFontOfSize(double size) { return Font{size, false}; }
  static Font boldSystemFontOfSize(double size) { return Font{size, true}; }
  friend bool operator==(const Font&, const Font&) = default;
};

// A named appearance: "Aqua" (light) or "DarkAqua" (dark).
class Appearance {
 public:
  static constexpr char kAqua[] = "Aqua";
  static constexpr char kDarkAqua[] = "DarkAqua";

  // The appearance of |name|; none for a name the layer does not know.
  static std::optional<Appearance> appearanceNamed(const std::string& name);

  const std::string& name() const { return name_; }
  bool isDark() const { return dark_; }
  friend bool operator==(const Appearance&, const Appearance&) = default;

 private:
  Appearance(std::string name, bool dark) : name_(std::move(name)), dark_(dark) {}

  std::string name_;
  bool dark_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_STYLE_H_
