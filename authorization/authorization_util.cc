/*
 * Asks the system authority for rights, runs a tool with them, learns the tool's process
 * identifier from the first line it prints, and can wait for that process. NewEmptyAuthorization
 * makes the reference that RequestRightsWithPrompt fills; RequestAdminAuthorization asks only for
 * the administrator right. RunPrivilegedToolAndWait builds on ExecuteWithPrivilegesAndGetPid: it
 * keeps the output pipe open, drains it, then waits on the parsed identifier. Every failure path
 * releases any reference it made, so a null result never leaves rights behind.
 */
#include "authorization/authorization_util.h"

#include <sys/wait.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/base/logging.h"
#include "platform/foundation/bundle.h"

namespace {

constexpr char kAdminRight[] = "system.privilege.admin";
constexpr char kIconKey[] = "icon";
constexpr char kPromptKey[] = "prompt";
constexpr char kIconResource[] = "product_logo_32";
constexpr char kIconType[] = "png";

std::string OSStatusText(const char* message, security::OSStatus status) {
  return security::OSStatusLogText(message, security::AuthorizationStatusDescription(status),
                                   status);
}

// The whole text is a decimal number in the signed 32-bit range, with an optional sign, and
// names a process: 0 and negative numbers would make waitpid wait for any child or for a
// whole process group instead of the tool.
std::optional<pid_t> ParsePid(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  // from_chars does not accept '+', so the sign is taken off here; the digit check that follows
  // also refuses "--5" or "+-5", which from_chars would otherwise read as -5 after the first sign.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits[0] < '0' || digits[0] > '9')
    return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Text that overflows int64_t fails here with an error; trailing text such as "42x" fails the
  // end check.
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  if (negative)
    value = -value;
  // "-0" becomes 0 and "99999999999" is above 2147483647, so both are refused; "+17" gives 17.
  if (value <= 0 || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace

security::AuthorizationRef NewEmptyAuthorization() {
  security::AuthorizationRef authorization = nullptr;
  security::OSStatus status =
      security::AuthorizationCreate(security::kAuthorizationFlagDefaults, &authorization);
  if (status != security::errAuthorizationSuccess) {
    LOG(ERROR) << OSStatusText("AuthorizationCreate", status);
    // The reference may have been filled even though the call failed, so it is released before
    // null is returned.
    if (authorization)
      ReleaseAuthorization(authorization);
    return nullptr;
  }
  return authorization;
}

security::AuthorizationRef RequestRightsWithPrompt(
    const std::vector<security::AuthorizationItem>& rights,
    const std::optional<std::string>& prompt, security::AuthorizationFlags extra_flags) {
  security::AuthorizationRef authorization = NewEmptyAuthorization();
  if (!authorization)
    return nullptr;
  std::string icon = foundation::Bundle::mainBundle()->pathForResource(kIconResource, kIconType);
  std::vector<security::AuthorizationItem> environment = {
      {kIconKey, icon.empty() ? std::nullopt : std::optional<std::string>(icon), 0},
      {kPromptKey, prompt, 0},
  };
  security::AuthorizationFlags flags = extra_flags |
                                       security::kAuthorizationFlagInteractionAllowed |
                                       security::kAuthorizationFlagExtendRights |
                                       security::kAuthorizationFlagPreAuthorize;
  security::OSStatus status =
      security::AuthorizationCopyRights(authorization, rights, environment, flags);
  if (status == security::errAuthorizationSuccess)
    return authorization;
  // A cancel by the user is an expected answer and is not logged; every other refusal is.
  if (status != security::errAuthorizationCanceled)
    LOG(ERROR) << OSStatusText("AuthorizationCopyRights", status);
  // The caller gets null on failure, so the reference must be released here or its rights would
  // outlive the call.
  ReleaseAuthorization(authorization);
  return nullptr;
}

security::AuthorizationRef RequestAdminAuthorization(const std::optional<std::string>& prompt) {
  return RequestRightsWithPrompt({{kAdminRight, std::nullopt, 0}}, prompt, 0);
}

security::OSStatus ExecuteWithPrivilegesAndGetPid(security::AuthorizationRef authorization,
                                                  const std::string& tool,
                                                  security::AuthorizationFlags options,
                                                  const std::vector<std::string>& arguments,
                                                  FILE** pipe, pid_t* pid) {
  FILE* local_pipe = nullptr;
  // When the caller passes no pipe, a local one is used so the first line can still be read; it is
  // closed below.
  FILE** pipe_place = pipe ? pipe : &local_pipe;
  security::OSStatus status = security::AuthorizationExecuteWithPrivileges(
      authorization, tool, options, arguments, pipe_place);
  if (status != security::errAuthorizationSuccess)
    return status;

  pid_t found = -1;
  char* line = nullptr;
  size_t capacity = 0;
  // getline also returns a last line that has no newline, so "printf %s $$" still yields the
  // identifier.
  ssize_t length = getline(&line, &capacity, *pipe_place);
  if (length <= 0) {
    LOG(ERROR) << "ExecuteWithPrivilegesAndGetPid: no line";
  } else {
    std::string text(line, static_cast<size_t>(length));
    // The read length is above 0 on this path, so back() is safe; the newline is dropped before
    // parsing.
    if (text.back() == '\n')
      text.pop_back();
    if (std::optional<pid_t> number = ParsePid(text))
      found = *number;
    else
      LOG(ERROR) << "ExecuteWithPrivilegesAndGetPid: funny line: " << text;
  }
  // getline may allocate even when it reads nothing, so the buffer is freed on both paths.
  free(line);

  if (!pipe)
    fclose(local_pipe);
  if (pid)
    *pid = found;
  // The tool did start, so success is returned even when the identifier stays -1.
  return security::errAuthorizationSuccess;
}

security::OSStatus RunPrivilegedToolAndWait(security::AuthorizationRef authorization,
                                            const std::string& tool,
                                            security::AuthorizationFlags options,
                                            const std::vector<std::string>& arguments,
                                            FILE** pipe, int* exit_status) {
  FILE* local_pipe = nullptr;
  pid_t pid = -1;
  // A local pipe is always passed, so the pipe stays open for draining even when the caller wants
  // none.
  security::OSStatus status = ExecuteWithPrivilegesAndGetPid(authorization, tool, options,
                                                             arguments, &local_pipe, &pid);
  if (status != security::errAuthorizationSuccess)
    return status;
  // The rest of the tool's output is drained to its end before the wait, so that a tool that
  // writes more cannot block on a full pipe while we wait for it.
  if (!pipe && pid != -1) {
    char buffer[4096];
    while (fread(buffer, 1, sizeof(buffer), local_pipe) > 0) {
    }
  }
  if (pipe)
    *pipe = local_pipe;
  else
    fclose(local_pipe);

  int local_status = 0;
  int* status_place = exit_status ? exit_status : &local_status;
  if (pid == -1) {
    *status_place = -1;
    return security::errAuthorizationSuccess;
  }
  int wait_status = 0;
  pid_t waited;
  do {
    // A signal during the wait makes waitpid return -1 with EINTR; the loop waits again instead of
    // reporting a failure.
    waited = waitpid(pid, &wait_status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == pid) {
    *status_place = wait_status;
  } else {
    int error = errno;
    LOG(ERROR) << "waitpid: " << strerror(error) << " (" << error << ")";
    *status_place = -1;
  }
  return security::errAuthorizationSuccess;
}

// The status of the free is ignored; the destroy-rights flag revokes the rights along with the
// reference.
void ReleaseAuthorization(security::AuthorizationRef authorization) {
  (void)security::AuthorizationFree(authorization, security::kAuthorizationFlagDestroyRights);
}
