// The trust anchors of code-signature checks.
//
// They come from the build setting KELVO_CODE_SIGNING_ANCHORS when it names a PEM file, else
// from "code_signing_anchors.pem" in the Resources of the bundle holding the running
// executable; never from the code being checked, a switch or the environment. Tests replace
// them with ScopedCodeSigningAnchorsForTesting.
#ifndef PLATFORM_SECURITY_CODESIGN_CODE_SIGNING_ANCHORS_H_
#define PLATFORM_SECURITY_CODESIGN_CODE_SIGNING_ANCHORS_H_

#include <filesystem>
#include <memory>

#include <openssl/x509_vfy.h>

namespace security {

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using ScopedX509Store = std::unique_ptr<X509_STORE, X509StoreDeleter>;

inline constexpr char kCodeSigningAnchorsResource[] = "code_signing_anchors.pem";

// A store holding the anchors; empty (nothing is anchored) when none can be read.
ScopedX509Store LoadCodeSigningAnchors();

// Makes the anchors those of the PEM file at |path| while it lives (tests only).
class ScopedCodeSigningAnchorsForTesting {
 public:
  explicit ScopedCodeSigningAnchorsForTesting(std::filesystem::path path);
  ScopedCodeSigningAnchorsForTesting(const ScopedCodeSigningAnchorsForTesting&) = delete;
  ScopedCodeSigningAnchorsForTesting& operator=(const ScopedCodeSigningAnchorsForTesting&) =
      delete;
  ~ScopedCodeSigningAnchorsForTesting();
};

}  // namespace security

#endif  // PLATFORM_SECURITY_CODESIGN_CODE_SIGNING_ANCHORS_H_
