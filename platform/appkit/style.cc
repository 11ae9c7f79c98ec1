// The appearances the layer knows.
#include "platform/appkit/style.h"

namespace appkit {

// static
std::optional<Appearance> Appearance::appearanceNamed(const std::string& name) {
  if (name == kAqua) return Appearance(name, false);
  if (name == kDarkAqua) return Appearance(name, true);
  return std::nullopt;
}

}  // namespace appkit
