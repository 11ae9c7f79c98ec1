// Bundles: a directory "Name.app" holding Contents/Info.plist (the information property list),
// Contents/MacOS/ (executables) and Contents/Resources/.
//
// The information property list is read once, when the bundle is opened; a bundle without one
// (or with one that cannot be parsed) has an empty dictionary, as a plain directory does.
#ifndef PLATFORM_FOUNDATION_BUNDLE_H_
#define PLATFORM_FOUNDATION_BUNDLE_H_

#include <memory>
#include <string>

#include "platform/foundation/property_list.h"

namespace foundation {

class Bundle {
 public:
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

 private:
  Bundle(std::string path, PlistDictionary info);

  std::string path_;
  PlistDictionary info_;
};

}  // namespace foundation

#endif  // PLATFORM_FOUNDATION_BUNDLE_H_
