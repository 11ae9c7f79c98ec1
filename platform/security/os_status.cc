/*
 * Appends the parts in order; ("Check failed", "bad", -1) gives "Check failed: bad (-1)".
 */
#include "platform/security/os_status.h"

namespace security {

std::string OSStatusLogText(std::string_view message, std::string_view description,
                            OSStatus status) {
  std::string text(message);
  text.append(": ").append(description).append(" (").append(std::to_string(status)).append(")");
  return text;
}

}  // namespace security
