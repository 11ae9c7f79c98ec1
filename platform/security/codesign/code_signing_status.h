// Statuses of static code checks, with the numbers callers and log lines show, and our own
// description of each.
#ifndef PLATFORM_SECURITY_CODESIGN_CODE_SIGNING_STATUS_H_
#define PLATFORM_SECURITY_CODESIGN_CODE_SIGNING_STATUS_H_

#include <string>

#include "platform/security/os_status.h"

namespace security {

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSReqInvalid = -67052;
inline constexpr OSStatus errSecCSBadResource = -67054;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;

// Validity-check flags.
inline constexpr unsigned kSecCSDefaultFlags = 0;
inline constexpr unsigned kSecCSCheckAllArchitectures = 1;
inline constexpr unsigned kSecCSDoNotValidateExecutable = 2;
inline constexpr unsigned kSecCSDoNotValidateResources = 4;

// A sentence describing |status| for log lines.
std::string CodeSigningStatusDescription(OSStatus status);

}  // namespace security

#endif  // PLATFORM_SECURITY_CODESIGN_CODE_SIGNING_STATUS_H_
