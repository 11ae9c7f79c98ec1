/*
 * Builds a minimal bundle under bundle/Contents: a property list, two shell-script executables,
 * one resource and a relative symbolic link to it, stopping at the first write that fails.
 */
#include "testing/signing/test_bundle.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/base/file_util.h"

namespace signing {

bool CreateTestBundle(const std::filesystem::path& bundle) {
  const std::filesystem::path contents = bundle / "Contents";
  if (!base::CreateDirectories(contents / "MacOS") ||
      !base::CreateDirectories(contents / "Resources") ||
      !base::WriteFile(contents / "Info.plist",
                       "<?xml version=\"1.0\"?><plist><dict></dict></plist>\n") ||
      !base::WriteFile(contents / "MacOS" / "Kelvo", "#!/bin/sh\nexit 0\n") ||
      !base::WriteFile(contents / "MacOS" / "kelvo_updateinstaller", "#!/bin/sh\nexit 0\n") ||
      !base::WriteFile(contents / "Resources" / "strings.txt", "hello\n")) {
    return false;
  }
  // The executable bits are set after writing so that the two scripts can be run.
  chmod((contents / "MacOS" / "Kelvo").c_str(), 0755);
  chmod((contents / "MacOS" / "kelvo_updateinstaller").c_str(), 0755);
  std::error_code error;
  // The link target is relative, so it resolves inside Contents wherever the bundle is copied; a
  // link that already exists makes this fail.
  std::filesystem::create_symlink("Resources/strings.txt", contents / "strings", error);
  return !error;
}

}  // namespace signing
