/*
 * Finds and loads the PEM file of code-signing trust anchors. AnchorsPath prefers a path set by
 * ScopedCodeSigningAnchorsForTesting, then the build setting, then the Resources folder of the
 * running executable's bundle. LoadCodeSigningAnchors reads that file into a new X509 store.
 */
#include "platform/security/codesign/code_signing_anchors.h"

#include <optional>

#include "build/build_settings.h"
#include "platform/base/logging.h"

namespace security {

namespace {

std::optional<std::filesystem::path>& AnchorsForTesting() {
  // One slot shared by the test scope's constructor and destructor. The constructor CHECKs that it
  // is empty, so such scopes cannot nest.
  static std::optional<std::filesystem::path> path;
  return path;
}

std::filesystem::path AnchorsPath() {
  if (AnchorsForTesting())
    return *AnchorsForTesting();
  constexpr char kBuildAnchors[] = KELVO_CODE_SIGNING_ANCHORS;
  if (kBuildAnchors[0] != '\0')
    return kBuildAnchors;
  // The executable lies in <bundle>/Contents/MacOS/.
  std::error_code error;
  // /proc/self/exe links to the running executable: <bundle>/Contents/MacOS/app gives
  // <bundle>/Contents/Resources/code_signing_anchors.pem.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return {};
  return executable.parent_path().parent_path() / "Resources" / kCodeSigningAnchorsResource;
}

}  // namespace

ScopedX509Store LoadCodeSigningAnchors() {
  ScopedX509Store store(X509_STORE_new());
  CHECK(store);
  std::filesystem::path path = AnchorsPath();
  if (!path.empty() && X509_STORE_load_file(store.get(), path.c_str()) != 1)
    VLOG(1) << "No code-signing anchors in " << path.string();
  return store;
}

ScopedCodeSigningAnchorsForTesting::ScopedCodeSigningAnchorsForTesting(
    std::filesystem::path path) {
  CHECK(!AnchorsForTesting());
  AnchorsForTesting() = std::move(path);
}

ScopedCodeSigningAnchorsForTesting::~ScopedCodeSigningAnchorsForTesting() {
  AnchorsForTesting().reset();
}

}  // namespace security
