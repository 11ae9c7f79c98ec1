// Generation of the test PKI with libcrypto: P-256 keys, X.509 v3 certificates, OCSP answers.
#include "testing/pki/test_pki.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "build/build_settings.h"
#include "platform/base/logging.h"

namespace testing {

namespace {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Seconds in a day, for the validity offsets below.
constexpr long kDay = 24 * 3600;

// Builds one extension from OpenSSL's config-style text such as "critical,CA:TRUE"; the issuer and
// subject set in the context let "hash" and "keyid:always" find their keys.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) {
    LOG(ERROR) << "test pki: bad extension " << OBJ_nid2sn(nid) << " " << value;
    return false;
  }
  // The extension is freed whether or not adding it worked.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Signs a certificate for `key` by `issuer_key` (and `issuer`, or itself when null).
X509Ptr MakeCertificate(EVP_PKEY* key, const std::string& common_name, long serial,
                        X509* issuer, EVP_PKEY* issuer_key,
                        const std::vector<std::pair<int, std::string>>& extensions) {
  X509Ptr cert(X509_new());
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one day before now until 30 days after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * kDay);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kelvo test rig"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Without an issuer the certificate names itself as issuer and uses itself for extensions, so it
  // is self-signed when issuer_key is its own key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);
  for (const auto& [nid, value] : extensions) {
    // A single bad extension discards the whole certificate.
    if (!AddExtension(cert.get(), signer, nid, value)) return nullptr;
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// EVP_EC_gen gives null on failure, which Create checks for every key.
KeyPtr MakeKey() { return KeyPtr(EVP_EC_gen("P-256")); }

bool WriteFile(const std::filesystem::path& path, const std::string& bytes, bool secret) {
  // Keys are never readable by others, not even for a moment.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) return false;
  size_t written = 0;
  // write may take fewer bytes than asked, so it loops; a zero or failed write stops the loop and
  // the size check then reports failure.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && written == bytes.size();
}

std::string CertPem(X509* cert) {
  // The PEM text is written into a memory BIO and copied into the string before the BIO is freed.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

// The serial of a leaf and the serial in an OCSP request go through this same conversion, so equal
// serials give equal text.
std::string SerialHex(const ASN1_INTEGER* serial) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out(hex);
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

std::string ResponseDer(OCSP_RESPONSE* response) {
  unsigned char* der = nullptr;
  // Given a pointer to null, i2d allocates the buffer; a failed encoding gives "", which callers
  // take as failure.
  int len = i2d_OCSP_RESPONSE(response, &der);
  if (len <= 0) return std::string();
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// A successful OCSP answer about `leaf`, signed by the root itself.
std::string MakeOcspAnswer(X509* leaf, X509* root, EVP_PKEY* root_key, bool revoked) {
  // The ID names the leaf by its serial and its issuer by hashes of the root's name and key.
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), leaf, root);
  OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
  // thisUpdate is an hour ago and nextUpdate seven days ahead; a revoked answer dates the
  // revocation two hours ago, before thisUpdate.
  ASN1_TIME* this_update = X509_gmtime_adj(nullptr, -3600);
  ASN1_TIME* next_update = X509_gmtime_adj(nullptr, 7 * kDay);
  ASN1_TIME* revoked_at = X509_gmtime_adj(nullptr, -2 * 3600);
  std::string der;
  if (OCSP_basic_add1_status(basic, id,
                             revoked ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_GOOD,
                             revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                             revoked ? revoked_at : nullptr, this_update, next_update) &&
      OCSP_basic_sign(basic, root, root_key, EVP_sha256(), nullptr, 0) == 1) {
    OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    der = ResponseDer(response);
    OCSP_RESPONSE_free(response);
  }
  // These objects are freed on both paths, whether or not signing worked.
  ASN1_TIME_free(revoked_at);
  ASN1_TIME_free(next_update);
  ASN1_TIME_free(this_update);
  OCSP_BASICRESP_free(basic);
  OCSP_CERTID_free(id);
  return der;
}

// A loopback port free at this moment; nothing keeps it reserved afterwards.
int PickFreePort() {
  // Binding port 0 lets the kernel choose a port, which getsockname reads back; 0 is returned when
  // any step fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Never deleted, so RemoveProcessDir can still read it when it runs at exit.
std::filesystem::path* g_process_dir = nullptr;

void RemoveProcessDir() {
  std::error_code ec;
  // Errors go into ec, so removal at exit never throws and a failure is ignored.
  std::filesystem::remove_all(*g_process_dir, ec);
}

}  // namespace

// static
const TestPki& TestPki::Get() {
  // Built once on first use; a function-local static is initialised once even with concurrent
  // callers, and the object is never freed.
  static const TestPki* pki = [] {
    // mkdtemp fills in the trailing XXXXXX in place, so tmpl then names the created directory.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-pki-XXXXXX").string();
    CHECK(::mkdtemp(tmpl.data()) != nullptr) << "test pki: no temporary directory";
    g_process_dir = new std::filesystem::path(tmpl);
    std::atexit(RemoveProcessDir);
    // This port is written into the leaves' OCSP address, so an OCSP responder for these
    // certificates has to listen on it.
    std::unique_ptr<TestPki> made = Create(*g_process_dir, PickFreePort());
    CHECK(made) << "test pki: generation failed";
    return made.release();
  }();
  return *pki;
}

// static
std::unique_ptr<TestPki> TestPki::Create(const std::filesystem::path& dir, int ocsp_port) {
  std::error_code ec;
  // Also succeeds when dir already exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    LOG(ERROR) << "test pki: cannot create " << dir << ": " << ec.message();
    return nullptr;
  }
  KeyPtr root_key = MakeKey();
  KeyPtr server_key = MakeKey();
  KeyPtr revoked_key = MakeKey();
  if (!root_key || !server_key || !revoked_key) return nullptr;

  // The root signs itself (null issuer, its own key) with serial 1; the two leaves get serials 2
  // and 3.
  X509Ptr root = MakeCertificate(root_key.get(), "Kelvo Test Root", 1, nullptr, root_key.get(),
                                 {{NID_basic_constraints, "critical,CA:TRUE"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature"},
                                  {NID_subject_key_identifier, "hash"}});
  if (!root) return nullptr;

  std::string sans;
  for (const char* host : {KELVO_UPDATE_HOST, KELVO_CONFIG_HOST,
                           KELVO_ADDONS_HOST, KELVO_TELEMETRY_HOST, KELVO_WEB_HOST, "localhost"}) {
    sans += std::string("DNS:") + host + ",";
  }
  sans += "IP:127.0.0.1";
  const std::string aia =
      "OCSP;URI:http://127.0.0.1:" + std::to_string(ocsp_port) + "/ocsp";
  // A lambda, so each leaf gets a fresh copy of the same extension list.
  auto leaf_extensions = [&] {
    return std::vector<std::pair<int, std::string>>{
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, sans},
        {NID_info_access, aia},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"}};
  };
  X509Ptr server = MakeCertificate(server_key.get(), KELVO_UPDATE_HOST, 2, root.get(),
                                   root_key.get(), leaf_extensions());
  // The revoked leaf has the same name and extensions as the server leaf; only its key, serial and
  // OCSP answers differ.
  X509Ptr revoked = MakeCertificate(revoked_key.get(), KELVO_UPDATE_HOST, 3, root.get(),
                                    root_key.get(), leaf_extensions());
  if (!server || !revoked) return nullptr;

  std::unique_ptr<TestPki> pki(new TestPki());
  pki->dir_ = dir;
  pki->ocsp_port_ = ocsp_port;
  pki->root_pem_ = dir / "root.pem";
  pki->server_serial_ = SerialHex(X509_get0_serialNumber(server.get()));
  pki->revoked_serial_ = SerialHex(X509_get0_serialNumber(revoked.get()));
  const std::string root_pem = CertPem(root.get());
  // ok collects the result of every write and answer below; once it is false, the later writes are
  // skipped by short-circuiting.
  bool ok = WriteFile(pki->root_pem_, root_pem, false);

  auto fill = [&](Leaf& leaf, const std::string& name, X509* cert, EVP_PKEY* key) {
    // For "server" this gives server.pem, server.key, server-ocsp-good.der and
    // server-ocsp-revoked.der.
    leaf.cert_pem = dir / (name + ".pem");
    leaf.key_pem = dir / (name + ".key");
    leaf.ocsp_good_der = dir / (name + "-ocsp-good.der");
    leaf.ocsp_revoked_der = dir / (name + "-ocsp-revoked.der");
    // Each leaf gets both a good and a revoked answer, kept in memory and written to disk.
    leaf.ocsp_good = MakeOcspAnswer(cert, root.get(), root_key.get(), false);
    leaf.ocsp_revoked = MakeOcspAnswer(cert, root.get(), root_key.get(), true);
    ok = ok && !leaf.ocsp_good.empty() && !leaf.ocsp_revoked.empty() &&
         WriteFile(leaf.cert_pem, CertPem(cert) + root_pem, false) &&
         WriteFile(leaf.key_pem, KeyPem(key), true) &&
         WriteFile(leaf.ocsp_good_der, leaf.ocsp_good, false) &&
         WriteFile(leaf.ocsp_revoked_der, leaf.ocsp_revoked, false);
  };
  fill(pki->server_, "server", server.get(), server_key.get());
  fill(pki->revoked_, "revoked", revoked.get(), revoked_key.get());
  // Files written before the failure stay in dir.
  if (!ok) {
    LOG(ERROR) << "test pki: cannot write the files in " << dir;
    return nullptr;
  }
  return pki;
}

// Picks the answer by serial alone: the server leaf gets its good answer and the revoked leaf its
// revoked one; unparsable requests, requests without exactly one query, and unknown serials get an
// unauthorized refusal.
std::string TestPki::AnswerOcspRequest(const std::string& request_der) const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(request_der.data());
  // d2i moves p past what it read; on failure request is null, which OCSP_REQUEST_free accepts.
  OCSP_REQUEST* request = d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(request_der.size()));
  std::string answer;
  if (request && OCSP_request_onereq_count(request) == 1) {
    OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(request, 0));
    ASN1_INTEGER* serial = nullptr;
    if (OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, id) == 1 && serial) {
      const std::string hex = SerialHex(serial);
      if (hex == server_serial_) answer = server_.ocsp_good;
      if (hex == revoked_serial_) answer = revoked_.ocsp_revoked;
    }
  }
  OCSP_REQUEST_free(request);
  if (answer.empty()) {
    // An unauthorized response carries no basic response, so none is passed.
    OCSP_RESPONSE* refusal = OCSP_response_create(OCSP_RESPONSE_STATUS_UNAUTHORIZED, nullptr);
    answer = ResponseDer(refusal);
    OCSP_RESPONSE_free(refusal);
  }
  return answer;
}

}  // namespace testing
