// A small bundle for signature and copy tests: an information property list, an executable,
// a resource, a helper file and a symbolic link, laid out as Name.app/Contents/...
#ifndef TESTING_SIGNING_TEST_BUNDLE_H_
#define TESTING_SIGNING_TEST_BUNDLE_H_

#include <filesystem>

namespace signing {

// Creates the bundle at |bundle| (its parent must exist); false when a file cannot be written.
[[nodiscard]] bool CreateTestBundle(const std::filesystem::path& bundle);

}  // namespace signing

#endif  // TESTING_SIGNING_TEST_BUNDLE_H_
