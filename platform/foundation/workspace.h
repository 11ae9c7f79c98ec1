// The workspace: what the desktop knows about files and applications. A file package is a
// directory with a bundle extension (".app", ".bundle", ".framework", ".plugin"), shown to the
// user as one file. Applications are the ".app" bundles at the top of the applications folders;
// opening a URL in one starts its main executable with the URL as its one argument, and a URL for
// which the named application is not installed goes to xdg-open, the desktop's own opener.
// Programs are started from an argument vector, never through a shell, in a session of their
// own, and not waited for: the workspace cannot tell whether the URL was shown.
#ifndef PLATFORM_FOUNDATION_WORKSPACE_H_
#define PLATFORM_FOUNDATION_WORKSPACE_H_

#include <string>

namespace foundation {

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
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_WORKSPACE_H_
