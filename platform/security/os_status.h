// The status type of the security stand-ins and the one form in which a failed status reaches
// a log line: "<message>: <description> (<status>)". Each stand-in describes its own statuses.
#ifndef PLATFORM_SECURITY_OS_STATUS_H_
#define PLATFORM_SECURITY_OS_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace security {

using OSStatus = int32_t;

// |message|, ": ", |description| of |status|, " (", |status|, ")".
std::string OSStatusLogText(std::string_view message, std::string_view description,
                            OSStatus status);

}  // namespace security

#endif  // PLATFORM_SECURITY_OS_STATUS_H_
