/*
 * Implements authorization references and privileged tool runs behind a replaceable Authority. A
 * reference only records whether rights were granted. AuthorizationCopyRights asks the current
 * authority and sets that record on success; AuthorizationExecuteWithPrivileges refuses to run
 * anything until then. The default authority grants to root, and to others when pkexec is
 * executable, leaving the real question to the run, which goes through pkexec.
 * LaunchWithOutputPipe starts the command with its output on a pipe and turns pkexec's refusal
 * statuses into error codes.
 */
#include "platform/security/authorization/authorization.h"

#include <unistd.h>

#include "platform/base/logging.h"
#include "platform/base/process.h"

namespace security {

struct AuthorizationOpaqueRef {
  bool granted = false;
};

namespace {

// pkexec's exit statuses when the user dismissed the dialog or was not authorised.
constexpr int kPkexecCancelled = 126;
constexpr int kPkexecDenied = 127;

// The effective uid is checked, so a setuid-root process counts as root.
bool IsRoot() {
  return geteuid() == 0;
}

// Root runs tools itself; anyone else asks polkit, at the run, through pkexec.
class SystemAuthority : public Authority {
 public:
  // Rights, environment and flags go unnamed and are unused. The answer depends only on the uid
  // and on pkexec being executable.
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
    // For a non-root caller, argv becomes pkexec, then the tool, then its arguments; for example
    // {"/usr/bin/pkexec", "/usr/sbin/t", "-x"}. Root gets {"/usr/sbin/t", "-x"}.
    if (!IsRoot())
      argv.push_back("/usr/bin/pkexec");
    argv.push_back(tool);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return LaunchWithOutputPipe(argv, !IsRoot(), output);
  }
};

// Returns a reference to the pointer so ScopedAuthorityForTesting can swap it. The system
// authority is static and lives for the whole process.
Authority*& CurrentAuthority() {
  static SystemAuthority system_authority;
  static Authority* authority = &system_authority;
  return authority;
}

}  // namespace

OSStatus LaunchWithOutputPipe(const std::vector<std::string>& argv, bool through_pkexec,
                              FILE** output) {
  // argv[0] is the program that is started.
  CHECK(!argv.empty());
  int read_fd = -1;
  int write_fd = -1;
  if (!base::CreatePipe(&read_fd, &write_fd))
    return errAuthorizationToolExecuteFailure;
  base::LaunchOptions options;
  options.stdout_fd = write_fd;
  // pkexec gives the tool a clean environment; a direct run gives it the same, so that nothing
  // the caller has in its environment changes what a privileged tool does.
  options.clear_environment = !through_pkexec;
  base::Process process = base::Process::Launch(argv, options);
  // The parent closes its write end right after launch, so reads see end of file once the child's
  // side closes. Left open, a read would never end.
  close(write_fd);
  if (!process.IsValid()) {
    close(read_fd);
    return errAuthorizationToolExecuteFailure;
  }
  // From here the stream owns read_fd, and fclose closes it.
  FILE* stream = fdopen(read_fd, "r");
  if (!stream) {
    close(read_fd);
    return errAuthorizationInternal;
  }
  if (through_pkexec) {
    // A refusal shows as an output that ends before its first byte; anything else is the
    // tool's own output and goes back to the stream.
    int first = fgetc(stream);
    // No output alone is no refusal; the exit status decides. For example, exit 127 with no output
    // gives denied, while exit 0 with no output gives success and an empty stream.
    if (first == EOF) {
      int exit_code = -1;
      if (process.WaitForExit(&exit_code) &&
          (exit_code == kPkexecCancelled || exit_code == kPkexecDenied)) {
        fclose(stream);
        return exit_code == kPkexecCancelled ? errAuthorizationCanceled : errAuthorizationDenied;
      }
      // Clears the end-of-file indicator set by fgetc, so the stream is handed over without it.
      clearerr(stream);
    } else {
      // The byte is pushed back, so the caller reads the tool's output from its first byte.
      ungetc(first, stream);
    }
  }
  // Without |output| the stream is closed here and the tool is not waited for.
  if (output)
    *output = stream;
  else
    fclose(stream);
  return errAuthorizationSuccess;
}

// The previous authority is saved for the destructor. Nested scopes therefore have to end in
// reverse order.
ScopedAuthorityForTesting::ScopedAuthorityForTesting(Authority* authority)
    : previous_(CurrentAuthority()) {
  CurrentAuthority() = authority;
}

ScopedAuthorityForTesting::~ScopedAuthorityForTesting() {
  CurrentAuthority() = previous_;
}

OSStatus AuthorizationCreate(AuthorizationFlags, AuthorizationRef* authorization) {
  // The reference is allocated with new; AuthorizationFree is what deletes it.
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

// Codes not listed, including other OS statuses, give "Unknown error."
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
