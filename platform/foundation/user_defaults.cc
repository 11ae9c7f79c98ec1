/*
 * Maps defaults domain names to binary property-list files in the user's preferences folder, and
 * reads or replaces one domain as a whole. The folder's path, and whether it may be used, are
 * fixed once in the constructor. Both methods go through PathForDomain, which turns a name that is
 * not a plain file name into an empty path.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/foundation/search_paths.h"

namespace foundation {

namespace {

// A domain name becomes a file name: it may not reach out of the preferences folder.
bool IsPlainName(const std::string& name) {
  // Refuses the empty name, "." and "..", and any name with a "/" or a control character below
  // 0x20; for example, "a/../b" fails on its first "/".
  if (name.empty() || name == "." || name == "..")
    return false;
  for (char c : name) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20)
      return false;
  }
  return true;
}

}  // namespace

UserDefaults::UserDefaults()
    : preferences_dir_(HomeDirectory() + "/Library/Preferences"),
      usable_(MayWriteIntoUserFolder(preferences_dir_)) {}

std::string UserDefaults::PathForDomain(const std::string& name) const {
  if (!IsPlainName(name))
    return std::string();
  return preferences_dir_ + "/" + name + ".plist";
}

std::optional<PlistDictionary> UserDefaults::persistentDomainForName(const std::string& name,
                                                                     bool* unreadable) const {
  // This is set before any early return. A caller thus sees true for a refused folder and false
  // for a bad name or an absent file.
  if (unreadable)
    *unreadable = !usable_;
  if (!usable_)
    return std::nullopt;
  std::string path = PathForDomain(name);
  if (path.empty() || !base::PathExists(path))
    return std::nullopt;
  std::optional<PlistValue> value = ReadPropertyListFile(path);
  // A file that parses but whose top level is not a dictionary counts as unreadable, just like one
  // that does not parse.
  if (!value || !value->is_dictionary()) {
    if (unreadable)
      *unreadable = true;
    return std::nullopt;
  }
  return std::move(*value->GetIfDictionary());
}

bool UserDefaults::setPersistentDomain(const PlistDictionary& domain, const std::string& name) {
  std::string path = PathForDomain(name);
  // The name is checked and logged before usable_, so a bad name is reported even when the folder
  // is refused.
  if (path.empty()) {
    LOG(ERROR) << "Not a defaults domain name: " << name;
    return false;
  }
  if (!usable_)
    return false;
  // The folder may not exist yet for a new user. It is created with mode 0700 before the write.
  if (!base::CreateDirectories(preferences_dir_, 0700)) {
    LOG(ERROR) << "Cannot create " << preferences_dir_;
    return false;
  }
  return WriteBinaryPropertyListFile(PlistValue(domain), path);
}

}  // namespace foundation
