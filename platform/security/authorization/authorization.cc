#include "platform/security/authorization/authorization.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/logging.h"

extern char** environ;

namespace security {

struct AuthorizationOpaqueRef {
  bool granted = false;
};

namespace {

// pkexec's exit statuses when the user dismissed the dialog or was not authorised.
constexpr int kPkexecCancelled = 126;
constexpr int kPkexecDenied = 127;

bool IsRoot() {
  return geteuid() == 0;
}

// Root runs tools itself; anyone else asks polkit, at the run, through pkexec.
class SystemAuthority : public Authority {
 public:
  OSStatus CopyRights(const std::vector<AuthorizationItem>&,
                      const std::vector<AuthorizationItem>&, AuthorizationFlags) override {
    if (IsRoot())
      return errAuthorizationSuccess;
    return access("/usr/bin/pkexec", X_OK) == 0 ? errAuthorizationSuccess
                                                 : errAuthorizationDenied;
  }

  OSStatus ExecuteWithPrivileges(const std::string& tool,
                                 const std::vector<std::string>& arguments,
                                 FILE** output) override {
    std::vector<std::string> argv;
    if (!IsRoot())
      argv.push_back("/usr/bin/pkexec");
    argv.push_back(tool);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return LaunchWithOutputPipe(argv, !IsRoot(), output);
  }
};

Authority*& CurrentAuthority() {
  static SystemAuthority system_authority;
  static Authority* authority = &system_authority;
  return authority;
}

}  // namespace

OSStatus LaunchWithOutputPipe(const std::vector<std::string>& argv, bool refusal_statuses,
                              FILE** output) {
  CHECK(!argv.empty());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return errAuthorizationToolExecuteFailure;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return errAuthorizationToolExecuteFailure;
  }
  FILE* stream = fdopen(fds[0], "r");
  if (!stream) {
    close(fds[0]);
    return errAuthorizationInternal;
  }
  if (refusal_statuses) {
    // A refusal shows as an output that ends before its first byte; anything else is the
    // tool's own output and goes back to the stream.
    int first = fgetc(stream);
    if (first == EOF) {
      int status = 0;
      pid_t waited;
      do {
        waited = waitpid(child, &status, 0);
      } while (waited < 0 && errno == EINTR);
      if (waited == child && WIFEXITED(status) &&
          (WEXITSTATUS(status) == kPkexecCancelled || WEXITSTATUS(status) == kPkexecDenied)) {
        fclose(stream);
        return WEXITSTATUS(status) == kPkexecCancelled ? errAuthorizationCanceled
                                                        : errAuthorizationDenied;
      }
      clearerr(stream);
    } else {
      ungetc(first, stream);
    }
  }
  if (output)
    *output = stream;
  else
    fclose(stream);
  return errAuthorizationSuccess;
}

ScopedAuthorityForTesting::ScopedAuthorityForTesting(Authority* authority)
    : previous_(CurrentAuthority()) {
  CurrentAuthority() = authority;
}

ScopedAuthorityForTesting::~ScopedAuthorityForTesting() {
  CurrentAuthority() = previous_;
}

OSStatus AuthorizationCreate(AuthorizationFlags, AuthorizationRef* authorization) {
  if (!authorization)
    return errAuthorizationInvalidRef;
  *authorization = new AuthorizationOpaqueRef;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization,
                                 const std::vector<AuthorizationItem>& rights,
                                 const std::vector<AuthorizationItem>& environment,
                                 AuthorizationFlags flags) {
  if (!authorization)
    return errAuthorizationInvalidRef;
  OSStatus status = CurrentAuthority()->CopyRights(rights, environment, flags);
  if (status == errAuthorizationSuccess)
    authorization->granted = true;
  return status;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization,
                                            const std::string& tool, AuthorizationFlags,
                                            const std::vector<std::string>& arguments,
                                            FILE** output) {
  if (!authorization)
    return errAuthorizationInvalidRef;
  if (!authorization->granted)
    return errAuthorizationDenied;
  return CurrentAuthority()->ExecuteWithPrivileges(tool, arguments, output);
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
  if (!authorization)
    return errAuthorizationInvalidRef;
  delete authorization;
  return errAuthorizationSuccess;
}

std::string AuthorizationStatusDescription(OSStatus status) {
  switch (status) {
    case errAuthorizationSuccess:
      return "No error.";
    case errAuthorizationInvalidRef:
      return "The authorization reference is invalid.";
    case errAuthorizationDenied:
      return "The authorization was denied.";
    case errAuthorizationCanceled:
      return "The authorization was canceled by the user.";
    case errAuthorizationInternal:
      return "An unrecognized internal error occurred.";
    case errAuthorizationToolExecuteFailure:
      return "The specified program could not be executed.";
    default:
      return "Unknown error.";
  }
}

}  // namespace security
