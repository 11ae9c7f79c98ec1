/*
 * Checks the signature of code on disk: for a bundle, its signature file over its resource
 * manifest; for a single file, the appended signature over the bytes before it. CheckValidity
 * reads both parts and hands them to CheckSignature, which parses the DER CMS structure and
 * verifies either the digest or the single signer's signature. For signed data, VerifySignerChain
 * then builds the signer's chain to the code-signing anchors, letting the two marker extensions
 * through even when they are critical. The resulting SignatureCheck keeps the chain's certificates
 * alive until the requirement is judged. For bundles, the files the signed manifest lists are
 * compared with the bundle unless the flags skip that step.
 */
#include "platform/security/codesign/static_code.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/security/codesign/appended_signature.h"
#include "platform/security/codesign/code_resources.h"
#include "platform/security/codesign/code_signing_anchors.h"
#include "platform/security/codesign/requirement.h"

namespace security {

namespace {

// The Developer ID markers of the intermediate and of the leaf: allowed even when critical.
constexpr const char* kMarkerOids[] = {"1.2.840.113635.100.6.2.6",
                                       "1.2.840.113635.100.6.1.13"};

// These deleters let each unique_ptr free its OpenSSL object on every early return of the checks
// below.
struct CmsDeleter {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct StoreContextDeleter {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct CertificateStackDeleter {
  // pop_free releases every certificate in the stack as well as the stack, which suits the get1
  // calls that hand over references.
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using ScopedCms = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;
using ScopedBio = std::unique_ptr<BIO, BioDeleter>;
using ScopedCertificates = std::unique_ptr<STACK_OF(X509), CertificateStackDeleter>;

// Reads a file of the signature folder, which is read whole: a regular file of at most
// |max_size| bytes.
bool ReadSignatureFile(const std::filesystem::path& path, uint64_t max_size,
                       std::string* contents) {
  // lstat does not follow links, so a symbolic link fails S_ISREG and is refused. The size is
  // checked before reading, so an oversized file is never loaded.
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<uint64_t>(info.st_size) <= max_size &&
         base::ReadFileToString(path, contents);
}

bool IsMarker(const ASN1_OBJECT* object) {
  // With no_name set, OBJ_obj2txt gives the dotted numeric form. A longer OID is cut to 79
  // characters and so cannot equal either marker.
  char text[80];
  if (OBJ_obj2txt(text, sizeof(text), object, /*no_name=*/1) <= 0)
    return false;
  for (const char* marker : kMarkerOids) {
    if (std::string_view(text) == marker)
      return true;
  }
  return false;
}

// OpenSSL refuses any critical extension it does not know; the two markers are ours to judge.
int AllowMarkerExtensions(int ok, X509_STORE_CTX* context) {
  // The callback runs for each problem OpenSSL finds. Successes and any error other than an
  // unhandled critical extension keep OpenSSL's verdict.
  if (ok || X509_STORE_CTX_get_error(context) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION)
    return ok;
  X509* certificate = X509_STORE_CTX_get_current_cert(context);
  // Every extension of the current certificate is rescanned. A single critical extension that
  // OpenSSL does not support and that is not a marker keeps the refusal. For example, a leaf with
  // the leaf marker and the critical OID 1.3.6.1.4.1.99999.1 returns 0 here.
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    if (X509_EXTENSION_get_critical(extension) && !X509_supported_extension(extension) &&
        !IsMarker(X509_EXTENSION_get_object(extension))) {
      return 0;
    }
  }
  // Resetting the error and returning 1 lets verification go on as if the markers were understood.
  X509_STORE_CTX_set_error(context, X509_V_OK);
  return 1;
}

// Verifies the chain of |signer| up to the anchors. |chain| gets the chain built, leaf first,
// even when it does not verify, so that clauses about its certificates can still be judged.
bool VerifySignerChain(X509* signer, STACK_OF(X509) * untrusted, std::vector<X509*>* chain,
                       ScopedCertificates* chain_owner) {
  ScopedX509Store anchors = LoadCodeSigningAnchors();
  std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
  CHECK(context);
  // If init fails, the function returns before |chain| is filled, so it stays empty and the
  // requirement judges no certificates.
  if (X509_STORE_CTX_init(context.get(), anchors.get(), signer, untrusted) != 1)
    return false;
  // Code-signing certificates are not for any purpose OpenSSL knows; the usage is checked below.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  X509_STORE_CTX_set_verify_cb(context.get(), AllowMarkerExtensions);
  // The verdict is kept aside, because the chain is taken whether or not it verified.
  bool verified = X509_verify_cert(context.get()) == 1;
  // get1 hands over references, so |chain_owner| owns the certificates and |chain| only borrows
  // pointers that are valid while it lives.
  chain_owner->reset(X509_STORE_CTX_get1_chain(context.get()));
  if (*chain_owner) {
    for (int i = 0; i < sk_X509_num(chain_owner->get()); ++i)
      chain->push_back(sk_X509_value(chain_owner->get(), i));
  }
  // When no chain was built, the signer alone stands as the leaf.
  if (chain->empty())
    chain->push_back(signer);
  // X509_get_extended_key_usage reports every usage when the extension is absent, so the
  // EXFLAG_XKUSAGE test is what refuses a leaf with no extended key usage at all.
  return verified && (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) != 0 &&
         (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0;
}

// The outcome of reading a signature: its structure, and for signed data the signer's chain.
struct SignatureCheck {
  // An ad-hoc or structure-only check leaves |anchored| false and |chain| empty, so any
  // requirement about the signer then fails.
  OSStatus status = errSecSuccess;
  bool anchored = false;
  std::vector<X509*> chain;
  // The certificates that |chain| points to are owned by |chain_owner| and |certificates|, so
  // these must outlive every use of |chain|.
  ScopedCertificates chain_owner;
  ScopedCertificates certificates;
};

// Checks |signature| over |content|; when |verify_content| is false only its structure.
void CheckSignature(std::string_view signature, std::string_view content, bool verify_content,
                    const Requirement* requirement, SignatureCheck* check) {
  const unsigned char* der = reinterpret_cast<const unsigned char*>(signature.data());
  ScopedCms cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signature.size())));
  // d2i advances |der|, and the check requires it to land exactly at the end. Bytes trailing the
  // DER structure fail the signature.
  if (!cms || der != reinterpret_cast<const unsigned char*>(signature.data() + signature.size())) {
    check->status = errSecCSSignatureFailed;
    return;
  }
  int type = OBJ_obj2nid(CMS_get0_type(cms.get()));
  if (type != NID_pkcs7_signed && type != NID_pkcs7_digest) {
    check->status = errSecCSSignatureFailed;
    return;
  }
  ScopedBio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  CHECK(data);
  // A digested (ad-hoc) signature has no signer. Its content is checked only when asked, and the
  // check returns with no chain.
  if (type == NID_pkcs7_digest) {
    if (verify_content && CMS_digest_verify(cms.get(), data.get(), nullptr, CMS_BINARY) != 1)
      check->status = errSecCSSignatureFailed;
    return;
  }
  STACK_OF(CMS_SignerInfo)* signer_infos = CMS_get0_SignerInfos(cms.get());
  // Exactly one signer is accepted; none or several fail the signature.
  if (sk_CMS_SignerInfo_num(signer_infos) != 1) {
    check->status = errSecCSSignatureFailed;
    return;
  }
  // With nothing to verify and no requirement to judge, the structure alone has passed.
  if (!verify_content && !requirement)
    return;
  // The signature is checked against the signer's certificate, but the chain is left to
  // VerifySignerChain, which applies the marker rule. Once reached, the content is verified even
  // if only a requirement asked for it.
  if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    check->status = errSecCSSignatureFailed;
    return;
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  // get0_signers returns a new stack without new references, so only the stack is freed here.
  X509* signer = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (!signer) {
    check->status = errSecCSSignatureFailed;
    return;
  }
  // The structure's certificates serve as untrusted intermediates and keep the signer alive after
  // |cms| is freed.
  check->certificates.reset(CMS_get1_certs(cms.get()));
  check->anchored =
      VerifySignerChain(signer, check->certificates.get(), &check->chain, &check->chain_owner);
}

}  // namespace

StaticCode::StaticCode(std::filesystem::path path, bool is_bundle)
    : path_(std::move(path)), is_bundle_(is_bundle) {}

StaticCode::~StaticCode() = default;

std::unique_ptr<StaticCode> StaticCode::CreateWithPath(const std::filesystem::path& path,
                                                       OSStatus* status) {
  struct stat info;
  // stat follows links. Anything but a directory or regular file, such as a device, is no code. A
  // directory becomes a bundle.
  if (stat(path.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
    *status = errSecCSStaticCodeNotFound;
    return nullptr;
  }
  *status = errSecSuccess;
  return std::unique_ptr<StaticCode>(new StaticCode(path, S_ISDIR(info.st_mode)));
}

OSStatus StaticCode::CheckValidity(unsigned flags, const Requirement* requirement) const {
  std::string signature_bytes;
  std::string file_bytes;
  std::string_view signature;
  std::string_view content;
  bool verify_content;
  if (is_bundle_) {
    std::error_code error;
    // A signature file that is absent, or whose presence cannot be told, means unsigned rather
    // than failed.
    if (!std::filesystem::exists(path_ / kCodeSignaturePath, error))
      return errSecCSUnsigned;
    // Both files are read whole under their size caps. Either one missing, not regular or too
    // large fails the signature.
    if (!ReadSignatureFile(path_ / kCodeSignaturePath, kMaxSignatureSize, &signature_bytes) ||
        !ReadSignatureFile(path_ / kCodeResourcesPath, kMaxManifestSize, &file_bytes)) {
      return errSecCSSignatureFailed;
    }
    signature = signature_bytes;
    content = file_bytes;
    // The manifest is the signed content; the resources it lists are checked after it.
    verify_content = true;
  } else {
    if (!base::ReadFileToString(path_, &file_bytes))
      return errSecCSSignatureFailed;
    switch (SplitAppendedSignature(file_bytes, &content, &signature)) {
      case AppendedSignature::kNone:
        return errSecCSUnsigned;
      case AppendedSignature::kMalformed:
        return errSecCSSignatureFailed;
      case AppendedSignature::kFound:
        break;
    }
    // For a single file, the flag can limit the check to the signature's structure; a requirement
    // still forces the signer's check.
    verify_content = !(flags & kSecCSDoNotValidateExecutable);
  }
  SignatureCheck check;
  CheckSignature(signature, content, verify_content, requirement, &check);
  // Failed OpenSSL calls leave errors queued on the thread, and clearing them keeps stale errors
  // from reaching later calls.
  ERR_clear_error();
  if (check.status != errSecSuccess)
    return check.status;
  if (is_bundle_ && !(flags & kSecCSDoNotValidateResources)) {
    ResourceManifest signed_manifest;
    // |content| is the manifest bytes that the signature just covered, so only a signed manifest
    // drives the comparison.
    if (!ParseResourceManifest(content, &signed_manifest))
      return errSecCSSignatureFailed;
    if (!BundleMatchesResourceManifest(path_, signed_manifest, /*written_digests=*/nullptr))
      return errSecCSBadResource;
  }
  // The requirement is judged last, so signature and resource failures take precedence over it.
  if (requirement && !requirement->IsSatisfiedBy(check.chain, check.anchored))
    return errSecCSReqFailed;
  return errSecSuccess;
}

}  // namespace security
