// Authorization: references that hold rights, the request for rights and the run of a tool with
// them.
//
// On this system a process that runs as root holds every right, and its tools run as root
// directly. Otherwise a tool's privileged run goes through pkexec, which asks the user; its
// refusal is reported as errAuthorizationCanceled (dialog dismissed) or errAuthorizationDenied,
// never as a run of the tool. Tests replace the authority that decides and runs.
#ifndef PLATFORM_SECURITY_AUTHORIZATION_AUTHORIZATION_H_
#define PLATFORM_SECURITY_AUTHORIZATION_AUTHORIZATION_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/os_status.h"

namespace security {

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;

using AuthorizationFlags = uint32_t;
inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1 << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1 << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagPartialRights = 1 << 2;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1 << 3;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 1 << 4;

// One right or one environment entry: a name, an optional value (its length is its size) and
// flags.
struct AuthorizationItem {
  std::string name;
  std::optional<std::string> value;
  uint32_t flags = 0;
};

// An authorization reference; opaque to its users.
struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

// Who grants rights and runs tools with them.
class Authority {
 public:
  virtual ~Authority() = default;
  // Grants |rights| (0) or answers why not.
  virtual OSStatus CopyRights(const std::vector<AuthorizationItem>& rights,
                              const std::vector<AuthorizationItem>& environment,
                              AuthorizationFlags flags) = 0;
  // Starts |tool| with |arguments| and the rights; |output| gets the read end of its standard
  // output.
  virtual OSStatus ExecuteWithPrivileges(const std::string& tool,
                                         const std::vector<std::string>& arguments,
                                         FILE** output) = 0;
};

// Starts |argv| (argv[0] a path) with standard input from /dev/null and its standard output on
// a pipe whose read end goes to |output|; errAuthorizationToolExecuteFailure when it cannot.
// With |through_pkexec| |argv| runs pkexec: when it ends without a byte of output and its exit
// status is one of pkexec's refusals (126 cancelled, 127 denied), the refusal is the result
// instead. Without it |argv| is the tool itself, started with an empty environment as pkexec
// would start it.
OSStatus LaunchWithOutputPipe(const std::vector<std::string>& argv, bool through_pkexec,
                              FILE** output);

// Replaces the process's authority while it lives (tests).
class ScopedAuthorityForTesting {
 public:
  explicit ScopedAuthorityForTesting(Authority* authority);
  ScopedAuthorityForTesting(const ScopedAuthorityForTesting&) = delete;
  ScopedAuthorityForTesting& operator=(const ScopedAuthorityForTesting&) = delete;
  ~ScopedAuthorityForTesting();

 private:
  Authority* previous_;
};

// A new reference without rights in |authorization|.
OSStatus AuthorizationCreate(AuthorizationFlags flags, AuthorizationRef* authorization);
// Asks for |rights| with the environment's icon and prompt.
OSStatus AuthorizationCopyRights(AuthorizationRef authorization,
                                 const std::vector<AuthorizationItem>& rights,
                                 const std::vector<AuthorizationItem>& environment,
                                 AuthorizationFlags flags);
// Runs |tool| with the rights of |authorization|; |output|, when given, gets its standard
// output, else the output is closed.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization,
                                            const std::string& tool, AuthorizationFlags options,
                                            const std::vector<std::string>& arguments,
                                            FILE** output);
// Frees |authorization|.
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// A description of |status|, for the log's OS-status form.
std::string AuthorizationStatusDescription(OSStatus status);

}  // namespace security

#endif  // PLATFORM_SECURITY_AUTHORIZATION_AUTHORIZATION_H_
