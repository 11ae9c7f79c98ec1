// The workspace: what the desktop knows about files and applications. A file package is a
// directory with a bundle extension (".app", ".bundle", ".framework", ".plugin"), shown to the
// user as one file. Applications are the ".app" bundles at the top of the applications folders;
// opening a URL in one starts its main executable with the URL as its one argument, and a URL for
// which the named application is not installed goes to xdg-open, the desktop's own opener.
// Programs are started from an argument vector, never through a shell, in a session of their
// own, and not waited for: the workspace cannot tell whether the URL was shown.
//
// Opening an application works away from the caller, on the workspace's own queue (one worker
// thread, joined at exit), where its completion runs too. An application already running from
// that bundle is brought forward instead of being started a second time; otherwise its main
// executable is started without arguments. There is no window server here that could ask the
// user anything, so promptsUserIfNeeded never leads to a prompt.
#ifndef PLATFORM_FOUNDATION_WORKSPACE_H_
#define PLATFORM_FOUNDATION_WORKSPACE_H_

#include <string>

#include "platform/base/callback.h"
#include "platform/foundation/error.h"

namespace foundation {

// Domain and codes of a failed application opening.
inline constexpr char kOSStatusErrorDomain[] = "NSOSStatusErrorDomain";
inline constexpr int kLSUnknownErr = -10810;
inline constexpr int kLSApplicationNotFoundErr = -10814;
inline constexpr int kLSNoExecutableErr = -10827;

// How openApplicationAtURL opens an application. Both flags start on, as on the platform.
class WorkspaceOpenConfiguration {
 public:
  // Whether the application is brought to the front.
  void setActivates(bool activates) { activates_ = activates; }
  bool activates() const { return activates_; }
  // Whether the user may be asked for what the opening needs.
  void setPromptsUserIfNeeded(bool prompts) { promptsUserIfNeeded_ = prompts; }
  bool promptsUserIfNeeded() const { return promptsUserIfNeeded_; }

 private:
  bool activates_ = true;
  bool promptsUserIfNeeded_ = true;
};

class Workspace {
 public:
  Workspace() = delete;

  // Whether |path| is a directory with a bundle extension (symbolic links followed).
  static bool isFilePackageAtPath(const std::string& path);
  // The application bundle with |bundle_identifier| in the user's applications folder, else in
  // the local one; empty when there is none.
  static std::string URLForApplicationWithBundleIdentifier(const std::string& bundle_identifier);
  // Opens |url| with the application of |bundle_identifier|, or with xdg-open when that
  // application is not installed. False when |url| is not a valid URL or no program started.
  [[nodiscard]] static bool openURLWithApplication(const std::string& url,
                                                   const std::string& bundle_identifier);
  // Opens the application bundle at |url| (a path, as the file URLs of this layer are) and
  // returns at once; |completion| later runs on the workspace's queue with null when the
  // application runs, else the error.
  static void openApplicationAtURL(const std::string& url,
                                   const WorkspaceOpenConfiguration& configuration,
                                   base::OnceCallback<void(ErrorRef)> completion);
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_WORKSPACE_H_
