// Administrator rights and the privileged run of a tool that names its own process identifier
// on the first line of its standard output. Plain functions without state; a reference handed
// out is the caller's, to be released with ReleaseAuthorization.
#ifndef AUTHORIZATION_AUTHORIZATION_UTIL_H_
#define AUTHORIZATION_AUTHORIZATION_UTIL_H_

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/authorization/authorization.h"

// A reference without rights, or null.
security::AuthorizationRef NewEmptyAuthorization();

// A reference holding |rights|, asked for with the installer's icon and |prompt|; null when
// refused or cancelled.
security::AuthorizationRef RequestRightsWithPrompt(
    const std::vector<security::AuthorizationItem>& rights,
    const std::optional<std::string>& prompt, security::AuthorizationFlags extra_flags);

// A reference holding the administrator right, or null.
security::AuthorizationRef RequestAdminAuthorization(const std::optional<std::string>& prompt);

// Starts |tool| with the rights and reads its process identifier from its first output line
// (-1 when there is none or it is not a number).
security::OSStatus ExecuteWithPrivilegesAndGetPid(security::AuthorizationRef authorization,
                                                  const std::string& tool,
                                                  security::AuthorizationFlags options,
                                                  const std::vector<std::string>& arguments,
                                                  FILE** pipe, pid_t* pid);

// Starts |tool| as above and waits for it; |exit_status| gets its raw wait status, -1 when its
// process identifier was not learned or the wait failed. 0 when the tool was started.
security::OSStatus RunPrivilegedToolAndWait(security::AuthorizationRef authorization,
                                            const std::string& tool,
                                            security::AuthorizationFlags options,
                                            const std::vector<std::string>& arguments,
                                            FILE** pipe, int* exit_status);

// Frees |authorization| and revokes its rights.
void ReleaseAuthorization(security::AuthorizationRef authorization);

#endif  // AUTHORIZATION_AUTHORIZATION_UTIL_H_
