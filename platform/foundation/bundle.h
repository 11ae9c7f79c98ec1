// Bundles: a directory "Name.app" holding Contents/Info.plist (the information property list),
// Contents/MacOS/ (executables) and Contents/Resources/.
//
// The information property list is read once, when the bundle is opened, by the rule below for
// files read for their contents; a bundle without one (or with one that is refused or cannot be
// parsed) has an empty dictionary, as a plain directory does.
//
// Localized texts come from the strings tables of the English localization, the one an English
// system picks: Contents/Resources/en.lproj/<table>.strings, else the same file in English.lproj
// or Base.lproj. Each table is read once, on its first lookup, from any thread.
//
// Files read for their contents (the information property list, strings tables, documents) must
// lie inside the bundle once links are resolved, and are read no further than a bound (1 MiB):
// whoever can write into the bundle must neither have a process of root read a file elsewhere
// nor make it hold a huge one.
#ifndef PLATFORM_FOUNDATION_BUNDLE_H_
#define PLATFORM_FOUNDATION_BUNDLE_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/property_list.h"
#include "platform/foundation/strings_file.h"

namespace foundation {

class Bundle {
 public:
  // What readContainedFile found.
  enum class ContainedFile {
    kRead,      // |contents| holds the file
    kUnusable,  // missing, unreadable or not a regular file, as for any read
    kRefused,   // outside the bundle, or larger than the bound; an ERROR says which
  };

  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // The bundle of the directory at |path|; null when |path| is not a directory.
  static std::unique_ptr<Bundle> bundleWithPath(const std::string& path);
  // The bundle of the running executable: the "X.app" that holds it as Contents/MacOS/exe, else
  // the executable's directory. Lives for the whole process.
  static const Bundle* mainBundle();
  // The bundle path for the executable at |executable_path|, by the rule of mainBundle().
  static std::string BundlePathForExecutable(const std::string& executable_path);

  const std::string& bundlePath() const { return path_; }
  const PlistDictionary& infoDictionary() const { return info_; }
  // The information-property-list value of |key|, or null.
  const PlistValue* objectForInfoDictionaryKey(const std::string& key) const;
  // "CFBundleIdentifier" when it is a text, else empty.
  std::string bundleIdentifier() const;
  // Contents/MacOS/<CFBundleExecutable> when it exists, else empty.
  std::string executablePath() const;
  // Contents/MacOS/<name> when it exists, else empty.
  std::string pathForAuxiliaryExecutable(const std::string& name) const;
  // Contents/Resources/<name>.<type> when it exists, else empty.
  std::string pathForResource(const std::string& name, const std::string& type) const;
  // Reads the regular file at |path| when, links resolved, it lies inside this bundle and holds
  // at most |max_bytes|; nothing past the bound is read.
  ContainedFile readContainedFile(const std::string& path, size_t max_bytes,
                                  std::string* contents) const;
  // The text of |key| in the strings table |table| ("Localizable" when empty); |value| when the
  // table has no such key, or |key| itself when |value| is empty too. A table file that cannot
  // be parsed, or that readContainedFile refuses, counts as empty and is logged once.
  std::string localizedStringForKey(const std::string& key, const std::string& value,
                                    const std::string& table) const;

 private:
  Bundle(std::string path, PlistDictionary info);

  // The table named |table|, read on first use; call with tables_lock_ held.
  const StringsTable& StringsTableNamed(const std::string& table) const;

  std::string path_;
  PlistDictionary info_;
  mutable std::mutex tables_lock_;
  mutable std::map<std::string, StringsTable> tables_;  // Guarded by tables_lock_.
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_BUNDLE_H_
