/*
 * Builds a static-code object for a path on disk and a requirement made of a fixed prefix plus the
 * build's team identifier, then asks the security layer whether the code satisfies it.
 * IsSignatureValid and IsManifestSignatureValid share one path through CheckValidity and differ
 * only in the flags they pass. IsCodeSigned creates only the static code and treats any status
 * other than the unsigned one as signed. Each failure is logged as one error line carrying the
 * message, the status description and the numeric status; nothing is kept between calls.
 */
#include "desktop/common/codesignature_checker/codesignature_checker_mac.h"

#include <memory>
#include <string_view>

#include "build/build_settings.h"
#include "platform/base/logging.h"
#include "platform/security/codesign/code_signing_status.h"
#include "platform/security/codesign/requirement.h"
#include "platform/security/codesign/static_code.h"

namespace codesignature_checker {

namespace {

// The tests search the log for these texts followed by the path, so changing them breaks those
// assertions.
constexpr char kCantCreateStaticCode[] = "Can't create static code for path ";
constexpr char kCantCreateRequirement[] = "Can't create requirement";
constexpr char kSignatureInvalid[] = "Signature invalid: ";

// VendorRequirementText appends the quoted team identifier to this prefix; the unit test compares
// the whole text literally, so both must change together.
constexpr char kVendorRequirementPrefix[] =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
    "leaf[subject.OU] = ";
// Stops the build unless the team identifier macro expands to exactly ten characters, so a build
// with an empty identifier never reaches the requirement text.
static_assert(std::string_view(KELVO_TEAM_IDENTIFIER).size() == 10,
              "the team identifier has ten characters");

// The OS-status form of a log line.
std::string WithStatus(const std::string& message, security::OSStatus status) {
  return security::OSStatusLogText(message, security::CodeSigningStatusDescription(status),
                                   status);
}

std::unique_ptr<security::StaticCode> CreateStaticCode(const std::string& path) {
  security::OSStatus status = security::errSecSuccess;
  std::unique_ptr<security::StaticCode> code =
      security::StaticCode::CreateWithPath(path, &status);
  // The status decides, not the pointer, so an object that came back together with an error status
  // is dropped.
  if (status != security::errSecSuccess) {
    LOG(ERROR) << WithStatus(kCantCreateStaticCode + path, status);
    return nullptr;
  }
  return code;
}

// The requirement is parsed from text on every call; the parser hands back no status, so the log
// line names the invalid-requirement status instead.
std::unique_ptr<security::Requirement> CreateVendorRequirement() {
  std::unique_ptr<security::Requirement> requirement =
      security::Requirement::CreateWithString(VendorRequirementText());
  if (!requirement)
    LOG(ERROR) << WithStatus(kCantCreateRequirement, security::errSecCSReqInvalid);
  return requirement;
}

// The validity check of the code at |path| with |flags| against the requirement of |kind|.
bool CheckValidity(const std::string& path, int kind, unsigned flags) {
  // Only kVendorRequirement exists; any other kind stops the process before the path is touched,
  // which the death test relies on.
  CHECK(kind == kVendorRequirement) << "unknown requirement kind " << kind;
  std::unique_ptr<security::StaticCode> code = CreateStaticCode(path);
  // Both are created before the null test, so each failure logs its own line, the static code's
  // first.
  std::unique_ptr<security::Requirement> requirement = CreateVendorRequirement();
  if (!code || !requirement)
    return false;
  security::OSStatus status = code->CheckValidity(flags, requirement.get());
  // Success logs nothing, which the tests check by comparing the captured log with an empty
  // string.
  if (status != security::errSecSuccess)
    LOG(ERROR) << WithStatus(kSignatureInvalid + path, status);
  return status == security::errSecSuccess;
}

}  // namespace

std::string VendorRequirementText() {
  // The closing quote joins the macro by literal concatenation; an identifier ABCDE12345 yields
  // `... leaf[subject.OU] = "ABCDE12345"`.
  return std::string(kVendorRequirementPrefix) + "\"" KELVO_TEAM_IDENTIFIER "\"";
}

bool IsSignatureValid(const std::string& path, int kind) {
  return CheckValidity(path, kind, security::kSecCSCheckAllArchitectures);
}

bool IsManifestSignatureValid(const std::string& path, int kind) {
  return CheckValidity(path, kind,
                       security::kSecCSCheckAllArchitectures |
                           security::kSecCSDoNotValidateResources);
}

bool IsCodeSigned(const std::string& path, bool* is_signed) {
  std::unique_ptr<security::StaticCode> code = CreateStaticCode(path);
  if (!code)
    return false;
  // No requirement and both skip flags, so this only looks for a signature; any status other than
  // unsigned, including a broken or foreign signature, sets *is_signed to true.
  security::OSStatus status = code->CheckValidity(
      security::kSecCSDoNotValidateExecutable | security::kSecCSDoNotValidateResources,
      nullptr);
  *is_signed = status != security::errSecCSUnsigned;
  // True whenever the static code exists, even when the check above failed.
  return true;
}

}  // namespace codesignature_checker
