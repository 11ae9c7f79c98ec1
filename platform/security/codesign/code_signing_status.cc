/*
 * Maps code-signing statuses to fixed sentences for log lines. A status not in the switch falls
 * back to a generic sentence carrying its number: -1 gives "... (OSStatus error -1.)".
 */
#include "platform/security/codesign/code_signing_status.h"

namespace security {

std::string CodeSigningStatusDescription(OSStatus status) {
  switch (status) {
    case errSecSuccess:
      return "No error.";
    case errSecCSReqFailed:
      return "The code failed to satisfy the specified code requirement.";
    case errSecCSReqInvalid:
      return "The code requirement is invalid.";
    case errSecCSBadResource:
      return "A sealed resource is missing, added or modified.";
    case errSecCSSignatureFailed:
      return "The signature is invalid: the code or its signature has been modified.";
    case errSecCSUnsigned:
      return "The code object is not signed at all.";
    case errSecCSStaticCodeNotFound:
      return "No code was found at the path.";
  }
  return "The operation couldn't be completed. (OSStatus error " + std::to_string(status) + ".)";
}

}  // namespace security
