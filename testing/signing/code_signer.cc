/*
 * Builds a two-level certificate authority in memory with OpenSSL and uses it to make CMS
 * signatures. A self-signed P-256 root signs an intermediate that carries a critical marker
 * extension, and the intermediate signs leaves shaped by LeafOptions. An Identity holds a leaf's
 * key, certificate and intermediates, and can be saved to and loaded from one PEM file. SignBundle
 * signs a bundle's serialized resource manifest, and SignFile signs a file's own bytes; both give
 * a detached CMS signature, or a bare digest when there is no identity. Failures while building
 * keys or certificates abort through CHECK, while file and signing failures return false.
 */
#include "testing/signing/code_signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/security/codesign/appended_signature.h"
#include "platform/security/codesign/code_resources.h"

namespace signing {

namespace {

// The two marker object identifiers, each added as a critical extension: the first to the
// intermediate, the second to leaves unless LeafOptions turns it off.
constexpr char kIntermediateMarker[] = "1.2.840.113635.100.6.2.6";
constexpr char kLeafMarker[] = "1.2.840.113635.100.6.1.13";

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsDeleter {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using ScopedBio = std::unique_ptr<BIO, BioDeleter>;
using ScopedCms = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;

// Every key is a freshly generated P-256 EC key; a generation failure aborts through CHECK instead
// of returning null.
ScopedKey NewKey() {
  ScopedKey key(EVP_EC_gen("P-256"));
  CHECK(key);
  return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The context names the issuer, so values such as authorityKeyIdentifier "keyid" are taken from
  // the issuer's subject key identifier; for the root, issuer and subject are the same
  // certificate.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  CHECK(extension);
  CHECK(X509_add_ext(certificate, extension, -1) == 1);
  X509_EXTENSION_free(extension);
}

// A marker extension: an object identifier with an ASN.1 NULL as its value.
void AddMarker(X509* certificate, const char* oid, bool critical) {
  ASN1_OBJECT* object = OBJ_txt2obj(oid, /*no_name=*/1);
  CHECK(object);
  static const unsigned char kNull[] = {0x05, 0x00};
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  CHECK(ASN1_OCTET_STRING_set(data, kNull, sizeof(kNull)) == 1);
  X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, object, critical, data);
  CHECK(extension);
  // X509_EXTENSION_create_by_OBJ and X509_add_ext each copy their input, so the local object,
  // octet string and extension are all freed after adding.
  CHECK(X509_add_ext(certificate, extension, -1) == 1);
  X509_EXTENSION_free(extension);
  ASN1_OCTET_STRING_free(data);
  ASN1_OBJECT_free(object);
}

// A certificate for |key| named |subject|; self-signed when |issuer| is null.
ScopedCertificate NewCertificate(EVP_PKEY* key, X509_NAME* subject, X509* issuer) {
  ScopedCertificate certificate(X509_new());
  CHECK(certificate);
  X509_set_version(certificate.get(), X509_VERSION_3);
  unsigned char serial[16];
  CHECK(RAND_bytes(serial, sizeof(serial)) == 1);
  // Clearing the top bit keeps the 16 random bytes a positive integer whose DER encoding needs no
  // leading zero byte, so the serial stays at 16 octets.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Valid from one day before now until 30 days ahead, so a verifier whose clock runs slightly
  // behind still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
  X509_set_subject_name(certificate.get(), subject);
  X509_set_issuer_name(certificate.get(),
                       issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(certificate.get(), key);
  return certificate;
}

void Sign(X509* certificate, EVP_PKEY* issuer_key) {
  CHECK(X509_sign(certificate, issuer_key, EVP_sha256()) > 0);
}

// The name has a CN, an optional OU and a fixed O; an empty organizational_unit leaves the OU out
// entirely, and the caller frees the returned name.
X509_NAME* NewName(const char* common_name, const std::string& organizational_unit) {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  if (!organizational_unit.empty()) {
    X509_NAME_add_entry_by_txt(
        name, "OU", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(organizational_unit.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Kelvo Test"), -1, -1, 0);
  return name;
}

bool WriteWholeFile(const std::filesystem::path& path, std::string_view data, bool append) {
  std::ofstream stream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  stream.write(data.data(), static_cast<std::streamsize>(data.size()));
  stream.close();
  return stream.good();
}

// The DER signature of |content|.
bool MakeSignature(std::string_view content, const Identity* identity, std::string* der) {
  ScopedBio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  CHECK(data);
  ScopedCms cms;
  if (identity) {
    // CMS_sign adds the signer certificate itself; the stack supplies the intermediates so a
    // verifier holding only the root can build the chain. The stack only borrows its pointers, so
    // only the stack is freed.
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (const ScopedCertificate& certificate : identity->intermediates)
      sk_X509_push(chain, certificate.get());
    cms.reset(CMS_sign(identity->certificate.get(), identity->key.get(), chain, data.get(),
                       CMS_BINARY | CMS_DETACHED));
    sk_X509_free(chain);
  } else {
    // Without an identity, the ad-hoc form is a CMS digested-data structure: a SHA-256 hash with
    // no signer.
    cms.reset(CMS_digest_create(data.get(), EVP_sha256(), CMS_BINARY | CMS_DETACHED));
  }
  if (!cms)
    return false;
  unsigned char* out = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &out);
  if (length <= 0)
    return false;
  der->assign(reinterpret_cast<char*>(out), length);
  OPENSSL_free(out);
  return true;
}

}  // namespace

bool Identity::WritePem(const std::filesystem::path& path) const {
  // The file is created first with mode 0600 and O_NOFOLLOW, which refuses a symbolic link at the
  // path; BIO_new_file then reopens and truncates that same file, so a newly created file has its
  // mode before any key bytes are written.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  close(fd);
  ScopedBio bio(BIO_new_file(path.c_str(), "w"));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1 ||
      PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
    return false;
  }
  for (const ScopedCertificate& intermediate : intermediates) {
    if (PEM_write_bio_X509(bio.get(), intermediate.get()) != 1)
      return false;
  }
  return BIO_flush(bio.get()) == 1;
}

bool Identity::ReadPem(const std::filesystem::path& path) {
  ScopedBio bio(BIO_new_file(path.c_str(), "r"));
  if (!bio)
    return false;
  key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // The key must come first and the leaf second; every later certificate becomes an intermediate,
  // the order WritePem uses.
  certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  intermediates.clear();
  while (X509* intermediate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    intermediates.emplace_back(intermediate);
  // The loop ends on a failed read that leaves an error on OpenSSL's queue; clearing it stops that
  // expected end-of-input error from appearing in later error reports.
  ERR_clear_error();
  return key && certificate;
}

TestPki::TestPki() = default;
TestPki::~TestPki() = default;

std::unique_ptr<TestPki> TestPki::Create() {
  std::unique_ptr<TestPki> pki(new TestPki());
  pki->root_key_ = NewKey();
  X509_NAME* root_name = NewName("Kelvo Test Code Signing Root", "");
  pki->root_ = NewCertificate(pki->root_key_.get(), root_name, nullptr);
  X509_NAME_free(root_name);
  AddExtension(pki->root_.get(), pki->root_.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(pki->root_.get(), pki->root_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(pki->root_.get(), pki->root_.get(), NID_subject_key_identifier, "hash");
  Sign(pki->root_.get(), pki->root_key_.get());

  pki->intermediate_key_ = NewKey();
  X509_NAME* name = NewName("Developer ID Certification Authority (test)", "");
  pki->intermediate_ =
      NewCertificate(pki->intermediate_key_.get(), name, pki->root_.get());
  X509_NAME_free(name);
  X509* intermediate = pki->intermediate_.get();
  // pathlen:0 lets the intermediate issue end-entity certificates only, never another CA.
  AddExtension(intermediate, pki->root_.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(intermediate, pki->root_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(intermediate, pki->root_.get(), NID_subject_key_identifier, "hash");
  AddExtension(intermediate, pki->root_.get(), NID_authority_key_identifier, "keyid");
  AddMarker(intermediate, kIntermediateMarker, /*critical=*/true);
  Sign(intermediate, pki->root_key_.get());
  return pki;
}

Identity TestPki::IssueLeaf(const LeafOptions& options) const {
  Identity identity;
  identity.key = NewKey();
  std::string common_name = "Developer ID Application: Kelvo Test (" +
                            options.organizational_unit + ")";
  X509_NAME* name = NewName(common_name.c_str(), options.organizational_unit);
  identity.certificate = NewCertificate(identity.key.get(), name, intermediate_.get());
  X509_NAME_free(name);
  X509* leaf = identity.certificate.get();
  AddExtension(leaf, intermediate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf, intermediate_.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(leaf, intermediate_.get(), NID_authority_key_identifier, "keyid");
  AddExtension(leaf, intermediate_.get(), NID_ext_key_usage,
               options.code_signing_usage ? "critical,codeSigning" : "critical,emailProtection");
  if (options.leaf_marker)
    AddMarker(leaf, kLeafMarker, /*critical=*/true);
  if (!options.extra_critical_oid.empty())
    AddMarker(leaf, options.extra_critical_oid.c_str(), /*critical=*/true);
  Sign(leaf, intermediate_key_.get());
  // The pki keeps its own reference to the intermediate; up_ref gives the Identity's unique_ptr a
  // second reference to release, so each side frees the certificate independently.
  X509_up_ref(intermediate_.get());
  identity.intermediates.emplace_back(intermediate_.get());
  return identity;
}

bool TestPki::WriteAnchors(const std::filesystem::path& path) const {
  ScopedBio bio(BIO_new_file(path.c_str(), "w"));
  return bio && PEM_write_bio_X509(bio.get(), root_.get()) == 1 && BIO_flush(bio.get()) == 1;
}

bool SignBundle(const std::filesystem::path& bundle, const Identity* identity) {
  std::error_code error;
  // Any earlier signature folder is deleted before the bundle is scanned; error stays clear when
  // there was nothing to remove.
  std::filesystem::remove_all(bundle / security::kCodeSignatureFolder, error);
  security::ResourceManifest manifest;
  if (error || !security::ScanBundleResources(bundle, &manifest))
    return false;
  std::string manifest_text = security::SerializeResourceManifest(manifest);
  std::string signature;
  if (!MakeSignature(manifest_text, identity, &signature))
    return false;
  // The folder is recreated only once the signature exists; the manifest is written before the
  // signature, and each replaces any file already there.
  std::filesystem::create_directories(bundle / security::kCodeSignatureFolder, error);
  return !error && WriteWholeFile(bundle / security::kCodeResourcesPath, manifest_text, false) &&
         WriteWholeFile(bundle / security::kCodeSignaturePath, signature, false);
}

bool SignFile(const std::filesystem::path& file, const Identity* identity) {
  std::string content;
  std::string signature;
  // The signature covers the bytes as they were read, before anything is appended; the trailer,
  // built from the signature's length, follows the signature, so signing a file twice appends a
  // second signature that covers the first.
  if (!base::ReadFileToString(file, &content) || !MakeSignature(content, identity, &signature))
    return false;
  return WriteWholeFile(file, signature + security::AppendedSignatureTrailer(signature.size()),
                        true);
}

}  // namespace signing
