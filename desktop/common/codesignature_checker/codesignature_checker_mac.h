// Checks of code on disk: whether it is validly signed by the vendor's Developer ID, and
// whether it carries a signature at all. Plain functions without state.
#ifndef DESKTOP_COMMON_CODESIGNATURE_CHECKER_CODESIGNATURE_CHECKER_MAC_H_
#define DESKTOP_COMMON_CODESIGNATURE_CHECKER_CODESIGNATURE_CHECKER_MAC_H_

#include <string>

namespace codesignature_checker {

// The requirement kinds IsSignatureValid accepts.
enum RequirementKind { kVendorRequirement = 0 };

// The vendor's Developer ID requirement, naming the build's team identifier.
std::string VendorRequirementText();

// True when the code at |path| is intact and satisfies the requirement of |kind|; logs why not.
bool IsSignatureValid(const std::string& path, int kind);

// True when the bundle at |path| carries a valid signature of its resource manifest that
// satisfies the requirement of |kind|; logs why not. Its resources are not compared with the
// manifest: this is for a copy that checks each file against the manifest as it writes it.
bool IsManifestSignatureValid(const std::string& path, int kind);

// False (|is_signed| untouched) when there is no code at |path|; otherwise true, with
// |*is_signed| telling whether the code carries a signature, valid or not.
bool IsCodeSigned(const std::string& path, bool* is_signed);

}  // namespace codesignature_checker

#endif  // DESKTOP_COMMON_CODESIGNATURE_CHECKER_CODESIGNATURE_CHECKER_MAC_H_
