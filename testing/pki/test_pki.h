// A throw-away public-key infrastructure for tests: a root CA, a server certificate for every
// vendor host (plus "localhost" and 127.0.0.1), a second one that the CA has revoked, and OCSP
// answers signed by the root for both. Everything is generated fresh with OpenSSL; no key
// material exists outside the directory it is written to. The root PEM works as SSL_CERT_FILE.
// The OCSP answers are valid for a week from creation, so a directory cannot be reused for long.
#ifndef TESTING_PKI_TEST_PKI_H_
#define TESTING_PKI_TEST_PKI_H_

#include <filesystem>
#include <memory>
#include <string>

namespace testing {

class TestPki {
 public:
  // A leaf certificate with its key and the two OCSP answers the root can give about it.
  struct Leaf {
    std::filesystem::path cert_pem;  // the leaf followed by the root, as a server presents it
    std::filesystem::path key_pem;
    std::filesystem::path ocsp_good_der;
    std::filesystem::path ocsp_revoked_der;
    std::string ocsp_good;  // DER bytes of the files above
    std::string ocsp_revoked;
  };

  // The process's PKI, made on first use in a temporary directory removed at exit. Its OCSP
  // responder URL names a loopback port that no one listens on until a FakeVendorServer is
  // started with `ocsp_responder` set.
  static const TestPki& Get();

  // Writes a new PKI into `dir` (created if missing); the certificates' OCSP responder URL is
  // http://127.0.0.1:`ocsp_port`/ocsp. Returns null, logging why, when anything fails.
  static std::unique_ptr<TestPki> Create(const std::filesystem::path& dir, int ocsp_port);

  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The directory that holds every file.
  const std::filesystem::path& dir() const { return dir_; }
  // The root certificate alone (usable as SSL_CERT_FILE or curl's --cacert).
  const std::filesystem::path& root_pem() const { return root_pem_; }
  // The certificate for the vendor hosts, in good standing.
  const Leaf& server() const { return server_; }
  // A certificate for the same hosts that the root has revoked.
  const Leaf& revoked() const { return revoked_; }
  // The port of the responder URL in both leaves.
  int ocsp_port() const { return ocsp_port_; }
  // The responder's true answer to a DER OCSP request: good for server(), revoked for
  // revoked(); an "unauthorized" answer for anything else or for bytes that do not parse.
  std::string AnswerOcspRequest(const std::string& request_der) const;

 private:
  TestPki() = default;

  std::filesystem::path dir_;
  std::filesystem::path root_pem_;
  Leaf server_;
  Leaf revoked_;
  int ocsp_port_ = 0;
  std::string server_serial_;  // hex, to match OCSP requests
  std::string revoked_serial_;
};

}  // namespace testing

#endif  // TESTING_PKI_TEST_PKI_H_
