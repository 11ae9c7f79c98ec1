/*
 * Checks the process's shared test PKI with OpenSSL directly. The fixture reads the root PEM,
 * expects exactly one certificate in it, and puts it into a fresh X509_STORE. That store is the
 * only trust anchor for the chain checks and the OCSP signature checks. The tests read the leaf
 * files back, parse the stored OCSP answers, and build a second PKI that the first root must not
 * trust.
 */
#include "testing/pki/test_pki.h"

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>

#include "build/build_settings.h"

namespace testing {
namespace {

// Certificates of a PEM file, in order; the caller frees them.
std::vector<X509*> ReadCertificates(const std::filesystem::path& path) {
  // PEM_read_X509 returns null both at the end and on a block it cannot parse, so a damaged file
  // yields only the certificates before the damage; a missing file yields an empty vector.
  std::vector<X509*> certificates;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return certificates;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) certificates.push_back(cert);
  std::fclose(f);
  return certificates;
}

class TestPkiTest : public Test {
 protected:
  void SetUp() override {
    roots_ = ReadCertificates(pki_.root_pem());
    ASSERT_EQ(roots_.size(), 1u);
    store_ = X509_STORE_new();
    // The store takes its own reference to the root, so TearDown frees both the store and the
    // vector's certificates.
    X509_STORE_add_cert(store_, roots_[0]);
  }
  void TearDown() override {
    X509_STORE_free(store_);
    for (X509* cert : roots_) X509_free(cert);
  }

  const TestPki& pki_ = TestPki::Get();
  std::vector<X509*> roots_;
  X509_STORE* store_ = nullptr;
};

TEST_F(TestPkiTest, LeavesChainToTheRootAndNameEveryVendorHost) {
  for (const TestPki::Leaf* leaf : {&pki_.server(), &pki_.revoked()}) {
    std::vector<X509*> chain = ReadCertificates(leaf->cert_pem);
    ASSERT_EQ(chain.size(), 2u);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // Only the leaf is passed, with no untrusted chain, so success shows that the leaf was issued
    // directly by the root in the store.
    X509_STORE_CTX_init(ctx, store_, chain[0], nullptr);
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    EXPECT_EQ(X509_verify_cert(ctx), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    for (const char* host : {KELVO_UPDATE_HOST, KELVO_CONFIG_HOST,
                             KELVO_ADDONS_HOST, KELVO_TELEMETRY_HOST, KELVO_WEB_HOST,
                             "localhost"}) {
      EXPECT_EQ(X509_check_host(chain[0], host, 0, 0, nullptr), 1) << host;
    }
    EXPECT_EQ(X509_check_ip_asc(chain[0], "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_host(chain[0], "evil.example", 0, 0, nullptr), 1);

    STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(chain[0]);
    ASSERT_EQ(sk_OPENSSL_STRING_num(urls), 1);
    EXPECT_EQ(std::string(sk_OPENSSL_STRING_value(urls, 0)),
              "http://127.0.0.1:" + std::to_string(pki_.ocsp_port()) + "/ocsp");
    X509_email_free(urls);
    for (X509* cert : chain) X509_free(cert);

    struct stat info;
    ASSERT_EQ(::stat(leaf->key_pem.c_str(), &info), 0);
    // Only the permission bits are compared: the private key must be readable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// The answers must verify against the root alone, name the leaf and say what they claim.
TEST_F(TestPkiTest, OcspAnswersAreSignedByTheRootAndTrue) {
  // Every leaf has both a good and a revoked answer; the expected status follows which answer is
  // used, not which leaf it is.
  struct Case {
    const TestPki::Leaf* leaf;
    bool revoked_answer;
    int status;
  } cases[] = {
      {&pki_.server(), false, V_OCSP_CERTSTATUS_GOOD},
      {&pki_.server(), true, V_OCSP_CERTSTATUS_REVOKED},
      {&pki_.revoked(), false, V_OCSP_CERTSTATUS_GOOD},
      {&pki_.revoked(), true, V_OCSP_CERTSTATUS_REVOKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf->cert_pem.string() + (c.revoked_answer ? " revoked" : " good"));
    const std::string& der = c.revoked_answer ? c.leaf->ocsp_revoked : c.leaf->ocsp_good;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(OCSP_response_status(response), OCSP_RESPONSE_STATUS_SUCCESSFUL);
    OCSP_BASICRESP* basic = OCSP_response_get1_basic(response);
    ASSERT_NE(basic, nullptr);
    // With flags 0 and no extra certificates, the signer must be found and trusted through a store
    // that holds only the root.
    EXPECT_EQ(OCSP_basic_verify(basic, nullptr, store_, 0), 1);

    std::vector<X509*> chain = ReadCertificates(c.leaf->cert_pem);
    // The ID hashes the issuer's name and key with SHA-1; OCSP_resp_find_status matches it against
    // the IDs in the answer's single responses.
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), chain[0], roots_[0]);
    int status = -1;
    int reason = -1;
    ASN1_GENERALIZEDTIME* this_update = nullptr;
    ASN1_GENERALIZEDTIME* next_update = nullptr;
    ASSERT_EQ(OCSP_resp_find_status(basic, id, &status, &reason, nullptr, &this_update,
                                    &next_update),
              1);
    EXPECT_EQ(status, c.status);
    // A leeway of 0 seconds, and -1 to skip the maximum-age check: thisUpdate must not lie in the
    // future and nextUpdate must not have passed.
    EXPECT_EQ(OCSP_check_validity(this_update, next_update, 0, -1), 1);
    OCSP_CERTID_free(id);
    for (X509* cert : chain) X509_free(cert);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
  }
}

TEST_F(TestPkiTest, CreateWritesAnIndependentPkiIntoADirectory) {
  // A subdirectory of the shared PKI's directory, so it is removed along with that directory; port
  // 4321 needs no listener because nothing is fetched.
  const std::filesystem::path dir = pki_.dir() / "other";
  std::unique_ptr<TestPki> other = TestPki::Create(dir, 4321);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->root_pem(), dir / "root.pem");
  EXPECT_TRUE(std::filesystem::exists(other->server().ocsp_good_der));
  // A leaf of the other PKI does not chain to this process's root.
  std::vector<X509*> chain = ReadCertificates(other->server().cert_pem);
  ASSERT_FALSE(chain.empty());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store_, chain[0], nullptr);
  EXPECT_NE(X509_verify_cert(ctx), 1);
  X509_STORE_CTX_free(ctx);
  for (X509* cert : chain) X509_free(cert);

  // Directories cannot be created under /proc, so Create must fail and return null.
  EXPECT_EQ(TestPki::Create("/proc/no/such/dir", 1), nullptr);
}

}  // namespace
}  // namespace testing
