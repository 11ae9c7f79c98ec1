// Code on disk as signature checks see it: a bundle (a directory, signed through
// Contents/_CodeSignature) or a single file (signed by an appended signature).
//
// A signature is a DER CMS structure over the bundle's resource manifest or the file's own
// bytes: signed data carrying the signer's chain, or digested data for an ad-hoc signature,
// which names no signer and so satisfies no requirement about one.
#ifndef PLATFORM_SECURITY_CODESIGN_STATIC_CODE_H_
#define PLATFORM_SECURITY_CODESIGN_STATIC_CODE_H_

#include <filesystem>
#include <memory>

#include "platform/security/codesign/code_signing_status.h"

namespace security {

class Requirement;

class StaticCode {
 public:
  StaticCode(const StaticCode&) = delete;
  StaticCode& operator=(const StaticCode&) = delete;
  ~StaticCode();

  // The code at |path| (a directory or a regular file), or null with |*status| set when there
  // is none.
  static std::unique_ptr<StaticCode> CreateWithPath(const std::filesystem::path& path,
                                                    OSStatus* status);

  // Checks the signature and, unless |flags| exclude them, the signed bytes or resources, then
  // |requirement| when given. errSecSuccess when everything holds.
  OSStatus CheckValidity(unsigned flags, const Requirement* requirement) const;

 private:
  StaticCode(std::filesystem::path path, bool is_bundle);

  std::filesystem::path path_;
  bool is_bundle_;
};

}  // namespace security

#endif  // PLATFORM_SECURITY_CODESIGN_STATIC_CODE_H_
