// Makes code-signing certificates and signs bundles and single files the way the installer's
// signature checks expect, for tests and fixtures. Nothing it makes is meant to be kept: keys
// live in memory or in files the caller writes at build or test time.
//
// A pki has a root (the anchor to trust), a Developer-ID-like intermediate carrying the
// intermediate marker, and issues leaves; by default a leaf has the code-signing usage, the
// leaf marker and the team identifier as its organisational unit.
#ifndef TESTING_SIGNING_CODE_SIGNER_H_
#define TESTING_SIGNING_CODE_SIGNER_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace signing {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using ScopedKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using ScopedCertificate = std::unique_ptr<X509, CertificateDeleter>;

// A signer: its key, its certificate and the certificates above it but the root.
struct Identity {
  ScopedKey key;
  ScopedCertificate certificate;
  std::vector<ScopedCertificate> intermediates;

  // Writes the key, the certificate and the intermediates as one PEM file (mode 0600).
  [[nodiscard]] bool WritePem(const std::filesystem::path& path) const;
  // Reads a file written by WritePem.
  [[nodiscard]] bool ReadPem(const std::filesystem::path& path);
};

struct LeafOptions {
  std::string organizational_unit;
  bool code_signing_usage = true;
  bool leaf_marker = true;
  // An extra critical extension of this object identifier, when not empty.
  std::string extra_critical_oid;
};

class TestPki {
 public:
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  ~TestPki();

  // A new root and intermediate.
  static std::unique_ptr<TestPki> Create();

  // A leaf issued by the intermediate.
  Identity IssueLeaf(const LeafOptions& options) const;
  // Writes the root certificate as PEM, for use as the anchors.
  [[nodiscard]] bool WriteAnchors(const std::filesystem::path& path) const;

 private:
  TestPki();

  ScopedKey root_key_;
  ScopedCertificate root_;
  ScopedKey intermediate_key_;
  ScopedCertificate intermediate_;
};

// Signs the bundle at |bundle|: writes its resource manifest and the signature over it into
// Contents/_CodeSignature. A null |identity| makes an ad-hoc signature.
[[nodiscard]] bool SignBundle(const std::filesystem::path& bundle, const Identity* identity);

// Appends a signature of the file's bytes to the file at |file|; a null |identity|: ad hoc.
[[nodiscard]] bool SignFile(const std::filesystem::path& file, const Identity* identity);

}  // namespace signing

#endif  // TESTING_SIGNING_CODE_SIGNER_H_
